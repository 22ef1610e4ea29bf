// Decoding through the library: every format the player lists, played into
// the WAV sink and compared with the ffmpeg program's own decode; and bad
// input, which must fail or end, never hang or crash.
#include "audio_api/audio_library.h"
#include "tests/support/child_test.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_recorder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::test;

namespace {

using CreateFn = HSTREAM(BOOL, const void*, QWORD, QWORD, DWORD);

struct EndWaiter {
    std::mutex m;
    std::condition_variable cv;
    int ends = 0;
    static void proc(HSYNC, DWORD, DWORD, void* user) {
        auto* self = static_cast<EndWaiter*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->ends;
        self->cv.notify_all();
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, [&] { return ends > 0; });
    }
};

// One BASS_Init..BASS_Free with the WAV sink at `wav`.
struct WavSession {
    explicit WavSession(const std::string& name) : wav(scratchPath(name)) {
        setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
        ok = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    }
    ~WavSession() { finish(); }
    void finish() {
        if (ok) BASS_Free();
        ok = false;
    }
    std::string wav;
    bool ok = false;
};

// Plays `path` to its end through the WAV sink; returns the sink's samples
// (stereo, 44.1 kHz). Fails the test when the stream does not open or end.
std::vector<float> playThrough(const std::string& path, CreateFn* create, const std::string& wavName) {
    WavSession session(wavName);
    EXPECT_TRUE(session.ok);
    HSTREAM h = create(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    EXPECT_NE(h, 0u) << path << " error " << BASS_ErrorGetCode();
    if (h == 0) return {};
    EndWaiter end;
    EXPECT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndWaiter::proc, &end), 0u);
    EXPECT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(end.wait(std::chrono::seconds(60))) << path << ": no end";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    session.finish();
    return decodeWithFfmpeg(session.wav, 44100, 2);
}

struct FormatCase {
    const char* name;
    std::string file;  // generated under scratch, or a corpus path
    int rate = 44100;
    int channels = 2;
    std::vector<std::string> codecArgs = {};
    bool exact = true;  // sample for sample equal at vol 1 pan 0
    CreateFn* create = &BASS_StreamCreateFile;
    bool corpus = false;
    // Frames the file plays when its container says where it ends (an MP4
    // edit list: not the AAC encoder's padding, which ffmpeg decodes).
    std::size_t plays = 0;
};

TEST(DecoderTest, EveryFormatPlaysAsFfmpegDecodesIt) {
    std::vector<FormatCase> cases = {
        {"mp3", "tone.mp3"},
        {"mp2", "tone.mp2"},
        {"mp1 name", "tone.mp1"},
        {"mpa", "tone.mpa"},
        {"mpg", "tone.mpg"},
        {"m2a", "tone.m2a"},
        {"aac m4a", "tone.m4a", 44100, 2, {}, true, &BASS_StreamCreateFile, false, 44100},
        {"alac m4a", "alac.m4a", 44100, 2, {"-c:a", "alac"}},
        {"vorbis", "tone.ogg"},
        // Opus runs at 48 kHz only: resampled.
        {"opus", "tone.opus", 48000, 2, {}, false, &BASS_OPUS_StreamCreateFile},
        {"flac", "tone.flac", 44100, 2, {}, true, &BASS_FLAC_StreamCreateFile},
        {"wavpack", "tone.wv", 44100, 2, {}, true, &BASS_WV_StreamCreateFile},
        {"wav", "tone.wav"},
        {"aiff", "tone.aiff"},
        {"aif", "tone.aif"},
        {"flac at 48 kHz", "tone48.flac", 48000, 2, {}, false},
        {"mono flac", "mono.flac", 44100, 1},
        // Any creation function takes any format.
        {"mp3 through the APE call", "any.mp3", 44100, 2, {}, true, &BASS_APE_StreamCreateFile},
        {"ape 3.99", corpusPath("taglib/mac-399.ape"), 44100, 2, {}, true, &BASS_APE_StreamCreateFile, true},
        {"ape 3.99 with ID3v2", corpusPath("taglib/mac-399-id3v2.ape"), 44100, 2, {}, true,
         &BASS_APE_StreamCreateFile, true},
        {"ape 3.99 with APE tag", corpusPath("taglib/mac-399-tagged.ape"), 44100, 2, {}, true,
         &BASS_APE_StreamCreateFile, true},
        {"musepack", corpusPath("taglib/click.mpc"), 44100, 2, {}, true, &BASS_StreamCreateFile, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.file;
        if (!c.corpus) {
            path = scratchPath(c.file);
            ASSERT_TRUE(makeTone(path, 1.0, 440.0, c.rate, c.channels, c.codecArgs)) << path;
        } else if (!std::filesystem::exists(path)) {
            continue;  // that sibling is not in this corpus
        }
        std::vector<float> reference = decodeWithFfmpeg(path, 44100, c.channels == 1 ? 1 : 2);
        ASSERT_FALSE(reference.empty());
        if (c.plays > 0) {
            ASSERT_GE(reference.size(), c.plays * 2);
            reference.resize(c.plays * 2);
        }
        const std::vector<float> played = playThrough(path, c.create, "format" + std::to_string(index++) + ".wav");
        ASSERT_FALSE(played.empty());
        const std::size_t refFrames = c.channels == 1 ? reference.size() : reference.size() / 2;
        const std::size_t playedFrames = played.size() / 2;
        // The sink pads the last block with silence (at most 256 frames).
        const double slack = c.exact ? 0.0 : 0.005 * 44100;
        EXPECT_GE(static_cast<double>(playedFrames), static_cast<double>(refFrames) - slack);
        EXPECT_LE(static_cast<double>(playedFrames), static_cast<double>(refFrames) + 256 + slack);
        const std::size_t common = std::min(refFrames, playedFrames);
        std::size_t mismatches = 0, firstMismatch = 0;
        double squaredError = 0;
        for (std::size_t i = 0; i < common; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const float want = c.channels == 1 ? reference[i] : reference[2 * i + static_cast<std::size_t>(ch)];
                const float got = played[2 * i + static_cast<std::size_t>(ch)];
                squaredError += (want - got) * (want - got);
                if (want != got && mismatches++ == 0) firstMismatch = i;
            }
        }
        if (c.exact)
            EXPECT_EQ(mismatches, 0u) << "first at frame " << firstMismatch;
        else
            EXPECT_LT(std::sqrt(squaredError / static_cast<double>(2 * common)), 0.01);
        for (std::size_t i = common; i < playedFrames; ++i) {
            ASSERT_EQ(played[2 * i], 0.0f) << "padding at " << i;
        }
    }
}

enum class Outcome { Fails, PlaysThenEnds, FailsOrEnds };

TEST(DecoderTest, BadInputFailsOrEndsWithoutHanging) {
    const std::string dir = scratchPath("a-directory.mp3");
    std::filesystem::create_directory(dir);
    const std::string fifo = scratchPath("fifo.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = scratchPath("empty.mp3");
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string text = scratchPath("text.mp3");
    ASSERT_TRUE(writeFile(text, "This is not audio at all.\nJust some words in a file.\n"));
    const std::string mp3 = scratchPath("whole.mp3");
    const std::string flac = scratchPath("whole.flac");
    ASSERT_TRUE(makeTone(mp3, 2.0));
    ASSERT_TRUE(makeTone(flac, 2.0));
    const std::string mp3Bytes = readFile(mp3);
    const std::string flacBytes = readFile(flac);
    const std::string cutMp3 = scratchPath("cut.mp3");
    const std::string cutFlac = scratchPath("cut.flac");
    const std::string headerOnlyFlac = scratchPath("header.flac");
    ASSERT_TRUE(writeFile(cutMp3, mp3Bytes.substr(0, mp3Bytes.size() / 2)));
    ASSERT_TRUE(writeFile(cutFlac, flacBytes.substr(0, flacBytes.size() / 2)));
    ASSERT_TRUE(writeFile(headerOnlyFlac, flacBytes.substr(0, 60)));
    // A file whose name reads as FFmpeg protocol syntax is just a file.
    const std::string protocolName = scratchPath("concat:" + mp3 + "|x.mp3");

    struct BadCase {
        std::string path;
        Outcome outcome;
    };
    std::vector<BadCase> cases = {
        {scratchPath("missing.mp3"), Outcome::Fails},
        {dir, Outcome::Fails},
        {fifo, Outcome::Fails},
        {"/dev/zero", Outcome::Fails},
        {empty, Outcome::Fails},
        {text, Outcome::Fails},
        {headerOnlyFlac, Outcome::Fails},
        {protocolName, Outcome::Fails},
        {cutMp3, Outcome::PlaysThenEnds},
        {cutFlac, Outcome::PlaysThenEnds},
    };
    for (const char* name : {"garbage.mp3", "infloop.m4a", "infloop.mpc", "infloop.wav", "infloop.wv",
                             "excessive_alloc.aif", "excessive_alloc.mp3", "segfault.aif", "segfault.mpc",
                             "segfault.oga", "segfault.wav", "segfault2.mpc", "zerodiv.ape", "zerodiv.mpc",
                             "longloop.ape", "mac-396.ape", "mac-390-hdr.ape", "zero-length-mdat.m4a", "invalid-frames1.mp3", "empty.ogg",
                             "empty.wav", "empty.aiff", "no-extension", "unsupported-extension.xx"}) {
        cases.push_back({corpusPath(std::string("taglib/") + name), Outcome::FailsOrEnds});
    }

    WavSession session("bad.wav");
    ASSERT_TRUE(session.ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        HSTREAM h = BASS_StreamCreateFile(0, c.path.c_str(), 0, 0, BASS_ASYNCFILE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.outcome == Outcome::Fails) {
            EXPECT_EQ(h, 0u);
            EXPECT_TRUE(BASS_ErrorGetCode() == BASS_ERROR_FILEOPEN || BASS_ErrorGetCode() == BASS_ERROR_FORMAT)
                << BASS_ErrorGetCode();
            continue;
        }
        if (c.outcome == Outcome::PlaysThenEnds) {
            EXPECT_NE(h, 0u);
        }
        if (h == 0) continue;
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
    session.finish();
}

// A 16-bit mono PCM WAV file of `frames` samples at `rate` Hz, written by hand
// because the header is what is under test: ffmpeg refuses to make such rates.
std::string lowRateWav(int rate, std::uint32_t frames) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i)
        data += le(static_cast<std::uint32_t>(static_cast<std::int16_t>(8000.0 * std::sin(0.1 * i))) & 0xffff, 2);
    const auto r = static_cast<std::uint32_t>(rate);
    std::string fmt = le(1, 2) + le(1, 2) + le(r, 4) + le(r * 2, 4) + le(2, 2) + le(16, 2);
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A header may claim any rate. At 1 Hz each packet of samples resamples to
// tens of millions of frames: the stream must still open at once, in bounded
// memory, and play what the header says.
TEST(DecoderTest, AVeryLowSourceRateIsResampledInBoundedPieces) {
    for (int rate : {1, 3}) {
        SCOPED_TRACE(rate);
        constexpr std::uint32_t kFrames = 100000;
        const std::string path = scratchPath("rate" + std::to_string(rate) + ".wav");
        ASSERT_TRUE(writeFile(path, lowRateWav(rate, kFrames)));
        WavSession session("low-rate.wav");
        ASSERT_TRUE(session.ok);
        const long rssBefore = peakRssKb();
        const auto start = std::chrono::steady_clock::now();
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_LT(peakRssKb() - rssBefore, 256L * 1024);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        const QWORD expected = static_cast<QWORD>(kFrames) * 44100 / static_cast<QWORD>(rate) * 8;
        const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        EXPECT_NEAR(static_cast<double>(length), static_cast<double>(expected), 44100.0 * 8);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}

// A WAV file of one second of 16-bit stereo tone whose RIFF INFO list claims
// 4 GB and its title 200 MB (under FFmpeg's limit on one allocation, which
// it would make room for and clear), after the audio data or before it.
std::string wavClaimingMore(bool listBeforeData) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    std::string data;
    for (int i = 0; i < 44100; ++i) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::int16_t>(3000.0 * std::sin(0.0627 * i))) & 0xffff;
        data += le(v, 2) + le(v, 2);
    }
    const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) +
                            le(16, 2);
    const std::string audio = "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
    const std::string list = "LIST" + le(0xFFFFFFF0u, 4) + "INFO" + "INAM" + le(200u << 20, 4) + "A title";
    const std::string body = "WAVE" + fmt + (listBeforeData ? list + audio : audio + list);
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// Run alone in a child process (below), so that its peak resident set is
// what this test made it.
TEST(DecoderTest, DISABLED_ChunksThatClaimMoreThanTheFileHoldsCostNoMemory) {
    const std::string after = scratchPath("claims-after.wav");
    const std::string before = scratchPath("claims-before.wav");
    ASSERT_TRUE(writeFile(after, wavClaimingMore(false)));
    ASSERT_TRUE(writeFile(before, wavClaimingMore(true)));
    const std::string plain = scratchPath("plain.wav");
    ASSERT_TRUE(makeTone(plain, 0.5));
    WavSession session("claims-out.wav");
    ASSERT_TRUE(session.ok);
    // The decoding module in memory, and a file played, before the count.
    HSTREAM first = BASS_StreamCreateFile(0, plain.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(BASS_StreamFree(first));
    const long rssBefore = peakRssKb();

    // The audio before the chunk plays, all of it.
    HSTREAM h = BASS_StreamCreateFile(0, after.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 44100u * 8);
    EndWaiter end;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndWaiter::proc, &end), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(end.wait(std::chrono::seconds(30)));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 44100u * 8);
    EXPECT_TRUE(BASS_StreamFree(h));
    // With the chunk before the audio, the audio is out of reach (FFmpeg
    // would skip what the chunk claims): it does not play, and says so.
    EXPECT_EQ(BASS_StreamCreateFile(0, before.c_str(), 0, 0, BASS_ASYNCFILE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);

    EXPECT_LT(peakRssKb() - rssBefore, 32L * 1024) << "KiB more at the peak";
}

TEST(DecoderTest, ChunksThatClaimMoreThanTheFileHoldsCostNoMemory) {
    expectChildTestPasses("DecoderTest.DISABLED_ChunksThatClaimMoreThanTheFileHoldsCostNoMemory", {});
}

// The length is known when the stream opens and is the frames that play:
// an MP3's encoder delay and padding (its LAME tag) and an AAC file's
// priming and padding are not counted; the position never passes it.
TEST(DecoderTest, LengthIsWhatPlays) {
    constexpr QWORD kTwoSeconds = 2 * 44100 * 8;
    int index = 0;
    for (const char* name : {"length.mp3", "length.m4a", "length.flac", "length.ogg"}) {
        SCOPED_TRACE(name);
        const std::string path = scratchPath(name);
        ASSERT_TRUE(makeTone(path, 2.0));
        WavSession session("length" + std::to_string(index++) + ".wav");
        ASSERT_TRUE(session.ok);
        HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), kTwoSeconds);
        EndWaiter end;
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndWaiter::proc, &end), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(end.wait(std::chrono::seconds(30)));
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), kTwoSeconds);
        EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), kTwoSeconds);
        session.finish();
        const std::vector<float> played = decodeWithFfmpeg(session.wav, 44100, 2);
        // The sink pads the last block with silence (at most 256 frames).
        EXPECT_GE(played.size() * sizeof(float), kTwoSeconds);
        EXPECT_LT(played.size() * sizeof(float), kTwoSeconds + 256 * 8);
    }
}

// More than two channels are mixed down with a matrix scaled so that full
// scale on every channel stays within full scale, as ffmpeg mixes them with
// rematrix_maxval 1.
TEST(DecoderTest, ASurroundSourceMixedDownStaysWithinFullScale) {
    const std::string path = scratchPath("loud51.flac");
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=0.9*sin(2*PI*440*t):s=44100:d=1:c=5.1", "-c:a", "flac", path}),
              0);
    std::string bytes;
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "2", "-rematrix_maxval", "1",
                          "-f", "f32le", "-"},
                         &bytes),
              0);
    std::vector<float> reference(bytes.size() / sizeof(float));
    std::memcpy(reference.data(), bytes.data(), reference.size() * sizeof(float));
    const std::vector<float> played = playThrough(path, &BASS_FLAC_StreamCreateFile, "loud51.wav");
    ASSERT_GE(played.size(), reference.size());
    float peak = 0;
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        peak = std::max(peak, std::fabs(played[i]));
        worst = std::max(worst, static_cast<double>(std::fabs(played[i] - reference[i])));
    }
    EXPECT_LE(peak, 0.9f + 1e-5f);
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(worst, 1e-5);
}

// A file of `seconds` whose bytes from the middle on are overwritten with
// `length` bytes of noise (the same noise every run).
std::string damagedInTheMiddle(const std::string& name, double seconds, std::size_t length) {
    const std::string path = scratchPath(name);
    if (!makeTone(path, seconds)) return {};
    std::string bytes = readFile(path);
    std::uint32_t noise = 12345;
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + length && i < bytes.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(noise >> 24);
    }
    return writeFile(path, bytes) ? path : std::string();
}

// What the library says of a file it plays: a damaged one, once, with where
// it was damaged; a whole one nothing above debug. Debug tells the output
// opened and closed with its format, and what each file turned out to be.
TEST(DecoderTest, ADamagedFileIsWarnedOfOnceAndOpeningIsTold) {
    struct DamageCase {
        const char* name;
        std::size_t damage;  // bytes of noise in the middle; 0 for a whole file
        const char* opened;  // what the debug message says it is
    };
    const std::vector<DamageCase> cases = {
        {"damaged.mp3", 2000, "mp3, mp3float"},
        {"damaged.flac", 2000, "flac, flac"},
        {"damaged.m4a", 2000, "aac"},
        {"whole.flac", 0, "flac, flac"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = damagedInTheMiddle(c.name, 3.0, c.damage);
        ASSERT_FALSE(path.empty());
        halyard::test::LogRecorder log;
        {
            WavSession session(std::string("log-") + c.name + ".wav");
            ASSERT_TRUE(session.ok);
            EXPECT_EQ(log.count(halyard::log::Level::Debug, halyard::log::Category::Audio,
                                "output wav opened: 44100 Hz float, 2 channels"),
                      1)
                << log.text();
            HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
            ASSERT_NE(h, 0u);
            EndWaiter end;
            ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &EndWaiter::proc, &end), 0u);
            ASSERT_TRUE(BASS_ChannelPlay(h, 0));
            EXPECT_TRUE(end.wait(std::chrono::seconds(30))) << "no end";
        }
        EXPECT_EQ(log.count(halyard::log::Level::Debug, halyard::log::Category::Audio, "output wav closed"), 1)
            << log.text();
        EXPECT_EQ(log.count(halyard::log::Level::Debug, halyard::log::Category::Ffmpeg,
                            "opened " + path + ": "),
                  1)
            << log.text();
        EXPECT_EQ(log.count(halyard::log::Level::Debug, halyard::log::Category::Ffmpeg, c.opened), 1) << log.text();
        int warnings = 0;
        for (const auto& r : log.records()) {
            if (r.level < halyard::log::Level::Warning) continue;
            ++warnings;
            EXPECT_EQ(r.category, halyard::log::Category::Ffmpeg) << r.message;
            EXPECT_EQ(r.message.rfind(path + ": damaged audio skipped at ", 0), 0u) << r.message;
            // The damage starts halfway through the bytes, about halfway
            // through the time.
            double at = -1;
            EXPECT_EQ(std::sscanf(r.message.c_str() + path.size(), ": damaged audio skipped at %lf s", &at), 1);
            EXPECT_GT(at, 0.8) << r.message;
            EXPECT_LT(at, 2.2) << r.message;
        }
        EXPECT_EQ(warnings, c.damage > 0 ? 1 : 0) << log.text();
    }
}

// A file that does not open says why (debug), in the FFmpeg module's words.
TEST(DecoderTest, AFileThatDoesNotOpenTellsWhy) {
    const std::string text = scratchPath("words.mp3");
    ASSERT_TRUE(writeFile(text, std::string(4096, 'w')));
    const std::string dir = scratchPath("a-folder.flac");
    std::filesystem::create_directories(dir);
    struct WhyCase {
        std::string path;
        const char* why;
    };
    const std::vector<WhyCase> cases = {
        {scratchPath("missing.flac"), "No such file or directory"},
        {dir, "not a regular file"},
        {text, "Invalid data found when processing input"},
    };
    WavSession session("why.wav");
    ASSERT_TRUE(session.ok);
    for (const WhyCase& c : cases) {
        SCOPED_TRACE(c.path);
        halyard::test::LogRecorder log;
        EXPECT_EQ(BASS_StreamCreateFile(0, c.path.c_str(), 0, 0, 0), 0u);
        EXPECT_EQ(log.count(halyard::log::Level::Debug, halyard::log::Category::Ffmpeg,
                            "cannot open " + c.path + ": " + c.why),
                  1)
            << log.text();
    }
}

}  // namespace
