// The library's life cycle and its answers to bad calls: before BASS_Init,
// twice, with unknown handles, with unknown schemes; the outputs it opens.
#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace halyard::test;

namespace {

struct NamedCall {
    const char* name;
    std::function<bool()> failed;  // true when the call answered failure
};

void noSync(HSYNC, DWORD, DWORD, void*) {}

// Every call on `h`, each with the check that it failed.
std::vector<NamedCall> channelCalls(DWORD h) {
    return {
        {"StreamFree", [h] { return BASS_StreamFree(h) == 0; }},
        {"Play", [h] { return BASS_ChannelPlay(h, 0) == 0; }},
        {"Pause", [h] { return BASS_ChannelPause(h) == 0; }},
        {"IsActive", [h] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }},
        {"SetAttribute", [h] { return BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f) == 0; }},
        {"GetAttribute", [h] { float v; return BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v) == 0; }},
        {"SlideAttribute", [h] { return BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300) == 0; }},
        {"IsSliding", [h] { return BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL) == 0; }},
        {"SetSync", [h] { return BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &noSync, nullptr) == 0; }},
        {"RemoveSync", [h] { return BASS_ChannelRemoveSync(h, 1) == 0; }},
        {"GetPosition", [h] { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) == static_cast<QWORD>(-1); }},
        {"GetLength", [h] { return BASS_ChannelGetLength(h, BASS_POS_BYTE) == static_cast<QWORD>(-1); }},
        {"Bytes2Seconds", [h] { return BASS_ChannelBytes2Seconds(h, 800) < 0; }},
        {"Seconds2Bytes", [h] { return BASS_ChannelSeconds2Bytes(h, 1.0) == static_cast<QWORD>(-1); }},
        {"SetPosition", [h] { return BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE) == 0; }},
        {"GetData", [h] { float b[512]; return BASS_ChannelGetData(h, b, BASS_DATA_FFT1024) == static_cast<DWORD>(-1); }},
    };
}

TEST(EngineTest, CallsBeforeInitFailCleanly) {
    ASSERT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    const std::string file = scratchPath("before.flac");
    ASSERT_TRUE(makeTone(file, 0.2));
    EXPECT_EQ(BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:9/x", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    for (const auto& call : channelCalls(0x1234)) {
        EXPECT_TRUE(call.failed()) << call.name;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT) << call.name;
    }
}

TEST(EngineTest, UnknownHandlesFail) {
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    const std::string file = scratchPath("freed.flac");
    ASSERT_TRUE(makeTone(file, 0.2));
    HSTREAM freed = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(freed, 0u);
    ASSERT_TRUE(BASS_StreamFree(freed));
    for (DWORD h : {DWORD{0}, DWORD{0xdeadbeef}, freed}) {
        for (const auto& call : channelCalls(h)) {
            EXPECT_TRUE(call.failed()) << call.name << " on " << h;
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << call.name << " on " << h;
        }
    }
    EXPECT_TRUE(BASS_Free());
}

TEST(EngineTest, InitOnceFreeOnceAndHandlesAreNeverReused) {
    const std::string file = scratchPath("cycle.flac");
    ASSERT_TRUE(makeTone(file, 0.2));
    std::set<DWORD> seen;
    for (const char* output : {"null-untimed", "null", "null-untimed"}) {
        SCOPED_TRACE(output);
        setenv("HALYARD_AUDIO_OUTPUT", output, 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        for (int i = 0; i < 20; ++i) {
            HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
            ASSERT_NE(h, 0u);
            EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " came twice";
            HSYNC s = BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &noSync, nullptr);
            EXPECT_TRUE(seen.insert(s).second) << "sync " << s << " came twice";
            if (i % 2 == 0) BASS_ChannelPlay(h, 0);
            if (i % 3 != 0) {
                EXPECT_TRUE(BASS_StreamFree(h));
            }
        }
        // Free also frees the channels still there.
        EXPECT_TRUE(BASS_Free());
        EXPECT_FALSE(BASS_Free());
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    }
}

TEST(EngineTest, OutputChoiceAndBadArguments) {
    // A named output that cannot open fails, and says why.
    const struct {
        std::string output;
        std::string why;
    } failing[] = {
        {"no-such-output", "unknown HALYARD_AUDIO_OUTPUT \"no-such-output\" (use pulse, alsa, null"},
        {"wav:" + scratchPath("no-such-dir/x.wav"),
         "cannot write the WAV file " + scratchPath("no-such-dir/x.wav") + ": No such file or directory"},
        {"pulse", "no PulseAudio server answered (PULSE_SERVER=unix:/nonexistent/native)"},
    };
    const char* pulse = std::getenv("PULSE_SERVER");
    const std::string savedPulse = pulse != nullptr ? pulse : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    for (const auto& f : failing) {
        setenv("HALYARD_AUDIO_OUTPUT", f.output.c_str(), 1);
        EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << f.output;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER) << f.output;
        EXPECT_EQ(std::string(HALYARD_OutputError()).rfind(f.why, 0), 0u) << HALYARD_OutputError();
        EXPECT_STREQ(HALYARD_OutputName(), "");
    }
    // Unset: some output always opens (null at the latest), without a word.
    unsetenv("HALYARD_AUDIO_OUTPUT");
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_STREQ(HALYARD_OutputError(), "");
    EXPECT_NE(std::string(HALYARD_OutputName()), "");
    if (savedPulse.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", savedPulse.c_str(), 1);
    const std::string file = scratchPath("args.flac");
    ASSERT_TRUE(makeTone(file, 0.2));
    EXPECT_EQ(BASS_StreamCreateFile(1, file.c_str(), 0, 0, 0), 0u);  // from memory: not offered
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(BASS_StreamCreateFile(0, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    float buf[512];
    EXPECT_EQ(BASS_ChannelGetData(h, buf, 1024), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ChannelGetData(h, nullptr, BASS_DATA_FFT1024), static_cast<DWORD>(-1));
    EXPECT_FALSE(BASS_ChannelSetAttribute(h, 99, 1.0f));
    EXPECT_FALSE(BASS_ChannelSetSync(h, 77, 0, &noSync, nullptr));
    EXPECT_FALSE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, nullptr, nullptr));
    EXPECT_FALSE(BASS_ChannelPause(h));  // not playing
    EXPECT_TRUE(BASS_Free());
}

TEST(EngineTest, OnlyHttpAndHttpsAddressesAreAccepted) {
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x.mp3", "concat:/a|/b", "rtmp://127.0.0.1/x",
                            "/etc/passwd", "httpx://127.0.0.1/", "", "tcp://127.0.0.1:9", "data:audio/mp3;base64,AA"}) {
        EXPECT_EQ(BASS_StreamCreateURL(url, 0, 0, nullptr, nullptr), 0u) << url;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROTOCOL) << url;
        EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_PROTOCOL) << url;
    }
    // The scheme is case-insensitive; the address need not answer yet.
    for (const char* url : {"HTTP://127.0.0.1:9/a.mp3", "https://127.0.0.1:9/b.mp3", "Http://127.0.0.1:9/"}) {
        HSTREAM h = BASS_StreamCreateURL(url, 0, 0, nullptr, nullptr);
        EXPECT_NE(h, 0u) << url;
        EXPECT_TRUE(BASS_StreamFree(h));
    }
    EXPECT_TRUE(BASS_Free());
}

// Each file that cannot play gives no channel and says why, for handle 0.
TEST(EngineTest, AFileThatCannotPlayTellsWhy) {
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    const std::string good = scratchPath("why-good.flac");
    ASSERT_TRUE(makeTone(good, 0.2));
    const std::string fifo = scratchPath("why-pipe.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = scratchPath("why-text.mp3");
    ASSERT_TRUE(writeFile(text, "these are liner notes, not audio\n"));
    const std::string empty = scratchPath("why-empty.flac");
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string cut = scratchPath("why-cut.flac");
    ASSERT_TRUE(writeFile(cut, readFile(good).substr(0, 60)));
    const struct {
        std::string path;
        DWORD failure;
    } cases[] = {
        {"/nonexistent/a.mp3", HALYARD_FAILURE_FILE_OPEN}, {scratchDir(), HALYARD_FAILURE_FILE_OPEN},
        {fifo, HALYARD_FAILURE_FILE_OPEN},                 {text, HALYARD_FAILURE_NOT_AUDIO},
        {empty, HALYARD_FAILURE_NOT_AUDIO},                {cut, HALYARD_FAILURE_NOT_AUDIO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BASS_StreamCreateFile(0, c.path.c_str(), 0, 0, BASS_ASYNCFILE), 0u) << c.path;
        EXPECT_EQ(HALYARD_ChannelGetFailure(0), c.failure) << c.path;
    }
    HSTREAM h = BASS_StreamCreateFile(0, good.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_TRUE(BASS_Free());
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(EngineTest, FreeFinalisesTheWavSink) {
    const std::string wav = scratchPath("final.wav");
    const std::string file = scratchPath("final.flac");
    ASSERT_TRUE(makeTone(file, 0.25));
    setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
    ASSERT_TRUE(BASS_Init(-1, 48000, 0, nullptr, nullptr));
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    for (int i = 0; i < 2000 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i) usleep(1000);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    ASSERT_TRUE(BASS_Free());
    const std::string bytes = readFile(wav);
    ASSERT_GT(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(bytes.substr(50, 4), "data");
    EXPECT_EQ(le32(bytes, 54), bytes.size() - 58);
    // Resampled to the rate given to BASS_Init: a quarter second.
    const double seconds = static_cast<double>(bytes.size() - 58) / 8 / 48000;
    EXPECT_NEAR(seconds, 0.25, 0.01);
}

// An end sync that frees the library while the main thread is already inside
// BASS_Free, which waits for the callback thread: the callback's call is
// refused instead of waiting for the main thread's lock.
std::atomic<bool> g_inCallback{false};
std::atomic<int> g_freeFromCallback{-1};

void freeFromCallback(HSYNC, DWORD, DWORD, void*) {
    g_inCallback.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the main thread is in BASS_Free by now
    g_freeFromCallback.store(BASS_Free());
}

TEST(EngineTest, FreeFromACallbackWhileTheMainThreadFreesIsRefused) {
    const std::string path = scratchPath("free-race.wav");
    ASSERT_TRUE(makeTone(path, 0.1));
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &freeFromCallback, nullptr), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_inCallback.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_inCallback.load());
    auto freed = std::async(std::launch::async, [] { return BASS_Free(); });
    if (freed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "BASS_Free deadlocked with BASS_Free from a callback";
        std::_Exit(1);  // the deadlocked threads cannot be joined
    }
    EXPECT_TRUE(freed.get());
    EXPECT_EQ(g_freeFromCallback.load(), 0);
    // The library can start again.
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(BASS_Free());
}

}  // namespace
