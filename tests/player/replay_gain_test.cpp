// ReplayGain over the real audio library: files made with ffmpeg and tagged
// with TagLib in each format's own tag (ID3v2 TXXX, Vorbis comments, APE,
// MP4 freeform atoms, Opus's R128 gains), read as the player reads entries,
// and played by the player into the WAV output; the level recorded is the
// file's level plus the gain the mode chooses, limited by the peak; off
// leaves the samples as decoded. And the texts of the tags as they are read.
#include "player/QMPlayer.h"
#include "core/replay_gain.h"

#include <gtest/gtest.h>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/main_queue.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes `fields` into the file's own tag: TXXX frames of an MP3's ID3v2
// tag, Vorbis comments (FLAC, Ogg Vorbis, Opus), a WavPack or Monkey's
// Audio file's APE tag,
// an MP4 file's freeform atoms (----:com.apple.iTunes:NAME).
bool writeGainTags(const std::string& path, const Fields& fields) {
    TagLib::FileRef ref(path.c_str());
    TagLib::File* file = ref.file();
    if (file == nullptr) return false;
    for (const auto& [key, value] : fields) {
        const TagLib::String k(key, TagLib::String::UTF8);
        const TagLib::String v(value, TagLib::String::UTF8);
        if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
            auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription(k);
            frame->setText(v);
            mpeg->ID3v2Tag(true)->addFrame(frame);  // the tag owns it
        } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
            flac->xiphComment(true)->addField(k, v);
        } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
            vorbis->tag()->addField(k, v);
        } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
            opus->tag()->addField(k, v);
        } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(file)) {
            wavpack->APETag(true)->addValue(k, v);
        } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
            ape->APETag(true)->addValue(k, v);
        } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
            mp4->tag()->setItem("----:com.apple.iTunes:" + k, TagLib::MP4::Item(TagLib::StringList(v)));
        } else {
            return false;
        }
    }
    return ref.save();
}

double rmsDb(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, samples.size());
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

std::unique_ptr<QMPlaylist> playlistOf(const std::vector<std::string>& sources) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (const auto& s : sources) playlist->addEntry(s);
    return playlist;
}

// `source` played once by a player in `mode` at full volume into the
// untimed WAV output: the recording, stereo.
std::vector<float> playThroughWav(const std::string& source, QMReplayGainMode mode) {
    static int runs = 0;
    const std::string wav = scratchPath("recording-" + std::to_string(++runs) + ".wav");
    ::setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
    MainQueue queue;
    {
        QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
        player.queueAcrossWrap = false;
        player.setVolume(1.0f);
        player.setReplayGainMode(mode);
        player.setPlaylist(playlistOf({source}));
        // Its end, without the advance that would play it again.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (player.stream && BASS_ChannelIsActive(player.stream->handle) != BASS_ACTIVE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(BASS_ChannelIsActive(player.stream->handle), BASS_ACTIVE_STOPPED);
    }  // the library is closed, the file finished
    return decodeWithFfmpeg(wav, 44100, 2);
}

struct LevelCase {
    const char* name;
    const char* extension;
    Fields fields;
    QMReplayGainMode mode;
    double expectedDb;  // the change of level the mode gives this file
};

class ReplayGainLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ReplayGainLevel, TheRecordingIsTheFilesLevelPlusItsGain) {
    const LevelCase& c = GetParam();
    const std::string path = scratchPath(std::string(c.name) + "." + c.extension);
    ASSERT_TRUE(makeTone(path, 1.0, 440.0, std::string(c.extension) == "opus" ? 48000 : 44100));
    if (!c.fields.empty()) {
        ASSERT_TRUE(writeGainTags(path, c.fields));
    }

    const std::vector<float> decoded = decodeWithFfmpeg(path, 44100, 2);
    const std::vector<float> played = playThroughWav(path, c.mode);
    ASSERT_FALSE(decoded.empty());
    // The steady middle of the tone: the ffmpeg program keeps an AAC
    // encoder's priming that the player's decoder drops.
    const std::size_t margin = 2 * 4410;
    ASSERT_GT(played.size(), 4 * margin);
    ASSERT_GT(decoded.size(), 4 * margin);
    EXPECT_NEAR(rmsDb(played, margin, played.size() - margin) - rmsDb(decoded, margin, decoded.size() - margin),
                c.expectedDb, 0.01);
    EXPECT_LE(peakOf(played), 1.0f);
}

const Fields kTrackAndAlbum = {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.0625"},
                               {"REPLAYGAIN_ALBUM_GAIN", "-8.00 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.07"}};

INSTANTIATE_TEST_SUITE_P(
    EachTagFormat, ReplayGainLevel,
    ::testing::Values(
        LevelCase{"mp3_id3v2_txxx", "mp3", {{"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.071"}},
                  QMReplayGainMode::Track, -6.20},
        LevelCase{"flac_vorbis_comment", "flac",
                  {{"replaygain_track_gain", "+4.50 dB"}, {"replaygain_track_peak", "0.0625"}},
                  QMReplayGainMode::Track, 4.50},
        LevelCase{"ogg_vorbis_comment", "ogg", {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}}, QMReplayGainMode::Track,
                  -3.00},
        LevelCase{"wavpack_ape", "wv", {{"REPLAYGAIN_TRACK_GAIN", "-7.25 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.0625"}},
                  QMReplayGainMode::Track, -7.25},
        LevelCase{"m4a_freeform", "m4a", {{"replaygain_track_gain", "-2.50 dB"}, {"replaygain_track_peak", "0.07"}},
                  QMReplayGainMode::Track, -2.50},
        // R128 gains are relative to -23 LUFS: 5 dB more at ReplayGain's reference.
        LevelCase{"opus_r128_track", "opus", {{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "512"}},
                  QMReplayGainMode::Track, -10.0 + 5.0},
        LevelCase{"opus_r128_album", "opus", {{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "512"}},
                  QMReplayGainMode::Album, 2.0 + 5.0},
        LevelCase{"flac_album", "flac", kTrackAndAlbum, QMReplayGainMode::Album, -8.00},
        LevelCase{"flac_track_of_both", "flac", kTrackAndAlbum, QMReplayGainMode::Track, -3.00},
        // Album mode takes the track's gain when there is no album gain.
        LevelCase{"mp3_album_falls_back", "mp3", {{"REPLAYGAIN_TRACK_GAIN", "-4.00 dB"}}, QMReplayGainMode::Album,
                  -4.00},
        // No gain for the mode: a pre-gain of 0 dB.
        LevelCase{"mp3_track_without_track_gain", "mp3", {{"REPLAYGAIN_ALBUM_GAIN", "-9.00 dB"}},
                  QMReplayGainMode::Track, 0.0},
        LevelCase{"flac_untagged", "flac", {}, QMReplayGainMode::Album, 0.0},
        LevelCase{"flac_off", "flac", kTrackAndAlbum, QMReplayGainMode::Off, 0.0}),
    [](const ::testing::TestParamInfo<LevelCase>& test) { return std::string(test.param.name); });

// Monkey's Audio, which the ffmpeg program cannot write: a file of the
// corpus (a tone near -6 dBFS RMS, 3.5 s), its APE tag given the gains.
TEST(ReplayGainMonkeysAudio, TheApeTagsGainIsHeard) {
    const std::string path = scratchPath("monkeys-audio.ape");
    ASSERT_TRUE(writeFile(path, readFile(corpusPath("taglib/mac-399.ape"))));
    ASSERT_TRUE(writeGainTags(path, {{"REPLAYGAIN_TRACK_GAIN", "-4.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.708"},
                                     {"REPLAYGAIN_ALBUM_GAIN", "-9.50 dB"}}));
    const std::vector<float> decoded = decodeWithFfmpeg(path, 44100, 2);
    ASSERT_FALSE(decoded.empty());
    for (const auto& [mode, db] : {std::pair{QMReplayGainMode::Track, -4.0}, std::pair{QMReplayGainMode::Album, -9.5}}) {
        SCOPED_TRACE(replayGainModeText(mode));
        const std::vector<float> played = playThroughWav(path, mode);
        ASSERT_EQ(played.size(), decoded.size());
        EXPECT_NEAR(rmsDb(played) - rmsDb(decoded), db, 0.01);
    }
}

// A file near full scale with a gain that would take it far over: the gain
// is limited by the tagged peak, so the recording peaks at full scale and no
// sample is above it.
TEST(ReplayGainPeak, APeakNearFullScaleLimitsTheGainToFullScale) {
    const std::string path = scratchPath("near-full-scale.flac");
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1:sample_rate=44100", "-af",
                          "pan=stereo|c0=c0|c1=c0,volume=7.9", "-c:a", "flac", path}),
              0);
    const std::vector<float> decoded = decodeWithFfmpeg(path, 44100, 2);
    const float peak = peakOf(decoded);
    ASSERT_GT(peak, 0.95f);
    ASSERT_LT(peak, 1.0f);
    char peakText[32];
    std::snprintf(peakText, sizeof peakText, "%.6f", static_cast<double>(peak));
    ASSERT_TRUE(writeGainTags(path, {{"REPLAYGAIN_TRACK_GAIN", "+6.00 dB"},
                                     {"REPLAYGAIN_TRACK_PEAK", peakText},
                                     {"REPLAYGAIN_ALBUM_GAIN", "+3.00 dB"},
                                     {"REPLAYGAIN_ALBUM_PEAK", peakText}}));
    for (QMReplayGainMode mode : {QMReplayGainMode::Track, QMReplayGainMode::Album}) {
        SCOPED_TRACE(replayGainModeText(mode));
        const std::vector<float> played = playThroughWav(path, mode);
        ASSERT_EQ(played.size(), decoded.size());
        EXPECT_LE(peakOf(played), 1.0f);
        EXPECT_GT(peakOf(played), 0.999f);
        EXPECT_NEAR(rmsDb(played) - rmsDb(decoded), -20.0 * std::log10(std::stod(peakText)), 0.01);
    }
}

// Off, and a file without gains in any mode, leave every sample as decoded.
TEST(ReplayGainOff, SamplesAreTheDecodersBitForBit) {
    const std::string tagged = scratchPath("bit-exact-tagged.flac");
    const std::string plain = scratchPath("bit-exact-plain.flac");
    ASSERT_TRUE(makeTone(tagged, 1.0, 997.0));
    ASSERT_TRUE(makeTone(plain, 1.0, 997.0));
    ASSERT_TRUE(writeGainTags(tagged, kTrackAndAlbum));
    for (const auto& [path, mode] : {std::pair{tagged, QMReplayGainMode::Off}, std::pair{plain, QMReplayGainMode::Track},
                                     std::pair{plain, QMReplayGainMode::Album}}) {
        SCOPED_TRACE(path + " " + replayGainModeText(mode));
        const std::vector<float> decoded = decodeWithFfmpeg(path, 44100, 2);
        const std::vector<float> played = playThroughWav(path, mode);
        ASSERT_FALSE(decoded.empty());
        ASSERT_EQ(played.size(), decoded.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < played.size(); ++i) differing += played[i] != decoded[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
}

// A follower queued to start at the end of the first track has its own gain
// before any of it is heard; a change of mode reaches the playing and the
// queued stream at once.
TEST(ReplayGainGapless, TheQueuedFollowerPlaysAtItsOwnGain) {
    const std::string first = scratchPath("gapless-first.flac");
    const std::string second = scratchPath("gapless-second.flac");
    ASSERT_TRUE(makeTone(first, 1.0, 440.0));
    ASSERT_TRUE(makeTone(second, 1.0, 660.0));
    ASSERT_TRUE(writeGainTags(first, {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-1.00 dB"}}));
    ASSERT_TRUE(writeGainTags(second, {{"REPLAYGAIN_TRACK_GAIN", "-12.00 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"}}));
    const std::vector<float> firstDecoded = decodeWithFfmpeg(first, 44100, 2);
    const std::vector<float> secondDecoded = decodeWithFfmpeg(second, 44100, 2);
    ASSERT_FALSE(firstDecoded.empty());
    ASSERT_FALSE(secondDecoded.empty());

    const std::string wav = scratchPath("gapless-recording.wav");
    ::setenv("HALYARD_AUDIO_OUTPUT", ("wav-realtime:" + wav).c_str(), 1);
    MainQueue queue;
    {
        QMPlayer player([&queue](std::function<void()> work) { queue.post(std::move(work)); });
        player.queueAcrossWrap = false;
        player.setVolume(1.0f);
        player.setReplayGainMode(QMReplayGainMode::Album);
        player.setPlaylist(playlistOf({first, second}));
        // A track shorter than the lead time has its follower queued at once.
        ASSERT_NE(player.queuedStream(), nullptr);
        float factor = 0.0f;
        ASSERT_TRUE(BASS_ChannelGetAttribute(player.queuedStream()->handle, HALYARD_ATTRIB_REPLAYGAIN, &factor));
        EXPECT_NEAR(20.0 * std::log10(factor), -2.0, 1e-4);
        // Track mode from here on, before anything of the follower is heard.
        player.setReplayGainMode(QMReplayGainMode::Track);
        ASSERT_TRUE(BASS_ChannelGetAttribute(player.stream->handle, HALYARD_ATTRIB_REPLAYGAIN, &factor));
        EXPECT_NEAR(20.0 * std::log10(factor), -6.0, 1e-4);
        ASSERT_TRUE(BASS_ChannelGetAttribute(player.queuedStream()->handle, HALYARD_ATTRIB_REPLAYGAIN, &factor));
        EXPECT_NEAR(20.0 * std::log10(factor), -12.0, 1e-4);
        EXPECT_TRUE(queue.runUntil([&] { return player.playlist->currentIndex == 1; }, 30s));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (BASS_ChannelIsActive(player.stream->handle) != BASS_ACTIVE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
    const std::vector<float> played = decodeWithFfmpeg(wav, 44100, 2);
    // Both tracks, then what the output played until the library closed.
    ASSERT_GE(played.size(), firstDecoded.size() + secondDecoded.size());
    // The first track's first half second, in which the change of mode may
    // be heard, is left out of its measure.
    const std::size_t settled = 2 * 22050;
    EXPECT_NEAR(rmsDb(played, settled, firstDecoded.size()) - rmsDb(firstDecoded, settled), -6.0, 0.01);
    EXPECT_NEAR(rmsDb(played, firstDecoded.size(), firstDecoded.size() + secondDecoded.size()) - rmsDb(secondDecoded),
                -12.0, 0.01);
}

// The channel's attribute: bounded, refused when not a number, 1 by default.
TEST(ReplayGainAttribute, IsBoundedAndOneByDefault) {
    const std::string path = scratchPath("attribute.flac");
    ASSERT_TRUE(makeTone(path, 0.5));
    ::setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    const HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    float value = 0.0f;
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, &value));
    EXPECT_EQ(value, 1.0f);
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, 1000.0f));
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, &value));
    EXPECT_EQ(value, HALYARD_REPLAYGAIN_MAX);
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, -2.0f));
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, &value));
    EXPECT_EQ(value, 0.0f);
    EXPECT_FALSE(BASS_ChannelSetAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, std::nanf("")));
    EXPECT_FALSE(BASS_ChannelSlideAttribute(h, HALYARD_ATTRIB_REPLAYGAIN, 0.5f, 100));
    BASS_StreamFree(h);
    BASS_Free();
}

// What the tags' texts read as.
TEST(ReplayGainTexts, GainsPeaksAndR128AreReadOrRefused) {
    struct Text {
        const char* text;
        std::optional<double> gain;
        std::optional<double> peak;
        std::optional<double> r128;
    };
    const std::vector<Text> texts = {
        {"-6.50 dB", -6.5, std::nullopt, std::nullopt},
        {"+3.2dB", 3.2, std::nullopt, std::nullopt},
        {"  -0.5 DB ", -0.5, std::nullopt, std::nullopt},
        {"0.988525", 0.988525, 0.988525, std::nullopt},
        {"-1280", std::nullopt, std::nullopt, 0.0},
        {"256", std::nullopt, std::nullopt, 6.0},
        {"1.5", 1.5, 1.5, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"dB", std::nullopt, std::nullopt, std::nullopt},
        {"loud", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf dB", std::nullopt, std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt, std::nullopt},
        {"-70 dB", std::nullopt, std::nullopt, std::nullopt},
        {"6 dB louder", std::nullopt, std::nullopt, std::nullopt},
        {"0", 0.0, std::nullopt, 5.0},
        {"-0.1", -0.1, std::nullopt, std::nullopt},
        {"100", std::nullopt, std::nullopt, 100.0 / 256.0 + 5.0},
        {"32768", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        const auto expectNear = [](std::optional<double> got, std::optional<double> want) {
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_NEAR(*got, *want, 1e-9);
            }
        };
        expectNear(parseReplayGainText(t.text), t.gain);
        expectNear(parseReplayGainPeak(t.text), t.peak);
        expectNear(parseR128Gain(t.text), t.r128);
    }
    EXPECT_EQ(replayGainModeFromText("Album"), QMReplayGainMode::Album);
    EXPECT_EQ(replayGainModeFromText(" track"), QMReplayGainMode::Track);
    EXPECT_EQ(replayGainModeFromText("OFF"), QMReplayGainMode::Off);
    EXPECT_EQ(replayGainModeFromText("loud"), std::nullopt);
    for (QMReplayGainMode mode : {QMReplayGainMode::Off, QMReplayGainMode::Track, QMReplayGainMode::Album})
        EXPECT_EQ(replayGainModeFromText(replayGainModeText(mode)), mode);
}

// The factor: the mode's gain, its fallback, the peak's limit, the bound.
TEST(ReplayGainFactor, FollowsTheModeAndThePeak) {
    const auto db = [](float factor) { return 20.0 * std::log10(static_cast<double>(factor)); };
    QMReplayGain both{-3.0, 0.5, -8.0, 0.6};
    EXPECT_EQ(replayGainFactor(both, QMReplayGainMode::Off), 1.0f);
    EXPECT_NEAR(db(replayGainFactor(both, QMReplayGainMode::Track)), -3.0, 1e-5);
    EXPECT_NEAR(db(replayGainFactor(both, QMReplayGainMode::Album)), -8.0, 1e-5);
    // +12 dB over a peak of 0.5 would clip: limited to 1 / 0.5.
    QMReplayGain loud{12.0, 0.5, 12.0, std::nullopt};
    EXPECT_FLOAT_EQ(replayGainFactor(loud, QMReplayGainMode::Track), 2.0f);
    // An album gain without its peak is limited by the track's.
    EXPECT_FLOAT_EQ(replayGainFactor(loud, QMReplayGainMode::Album), 2.0f);
    // Without a peak nothing limits it but the channel's bound.
    QMReplayGain noPeak{40.0, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(replayGainFactor(noPeak, QMReplayGainMode::Track), HALYARD_REPLAYGAIN_MAX);
    EXPECT_NEAR(db(replayGainFactor(noPeak, QMReplayGainMode::Album)), db(HALYARD_REPLAYGAIN_MAX), 1e-5);
    EXPECT_EQ(replayGainFactor(QMReplayGain{}, QMReplayGainMode::Album), 1.0f);
}

// Entries read the gains of each format's tag (what the player gives the
// stream), and read them again from a playlist file's entry.
TEST(ReplayGainEntry, ReadsEachFormatsTag) {
    struct Format {
        const char* extension;
        Fields fields;
        double trackGain;
        double albumGain;
        std::optional<double> trackPeak;
    };
    const std::vector<Format> formats = {
        {"mp3", {{"REPLAYGAIN_TRACK_GAIN", "-1.25 dB"}, {"replaygain_album_gain", "-2.5 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}}, -1.25, -2.5, 0.5},
        {"flac", {{"REPLAYGAIN_TRACK_GAIN", "-1.25 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2.5 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}}, -1.25, -2.5, 0.5},
        {"ogg", {{"REPLAYGAIN_TRACK_GAIN", "-1.25 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2.5 dB"}}, -1.25, -2.5, std::nullopt},
        {"wv", {{"Replaygain_Track_Gain", "-1.25 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2.5 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}}, -1.25, -2.5, 0.5},
        {"m4a", {{"REPLAYGAIN_TRACK_GAIN", "-1.25 dB"}, {"replaygain_album_gain", "-2.5 dB"}, {"replaygain_track_peak", "0.5"}}, -1.25, -2.5, 0.5},
        // Opus: R128 only; a REPLAYGAIN_* text there is not its convention.
        {"opus", {{"R128_TRACK_GAIN", "-320"}, {"R128_ALBUM_GAIN", "-640"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}}, -1.25 + 5.0, -2.5 + 5.0, std::nullopt},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.extension);
        const std::string path = scratchPath(std::string("entry.") + f.extension);
        ASSERT_TRUE(makeTone(path, 0.5, 440.0, std::string(f.extension) == "opus" ? 48000 : 44100));
        ASSERT_TRUE(writeGainTags(path, f.fields));
        QMPlaylistEntry added(path);
        QMPlaylistEntry fromPlaylistFile;
        fromPlaylistFile.source = path;
        fromPlaylistFile.title = "kept";
        fromPlaylistFile.readTags(true);
        for (const QMPlaylistEntry* entry : {&added, &fromPlaylistFile}) {
            ASSERT_TRUE(entry->replayGain.trackGain.has_value());
            ASSERT_TRUE(entry->replayGain.albumGain.has_value());
            EXPECT_NEAR(*entry->replayGain.trackGain, f.trackGain, 1e-9);
            EXPECT_NEAR(*entry->replayGain.albumGain, f.albumGain, 1e-9);
            EXPECT_EQ(entry->replayGain.trackPeak, f.trackPeak);
            EXPECT_EQ(entry->replayGain.albumPeak, std::nullopt);
        }
        EXPECT_EQ(fromPlaylistFile.title, "kept");
    }
    // An untagged file and an address have none.
    const std::string plain = scratchPath("entry-plain.flac");
    ASSERT_TRUE(makeTone(plain, 0.5));
    EXPECT_FALSE(QMPlaylistEntry(plain).replayGain.trackGain.has_value());
    EXPECT_FALSE(QMPlaylistEntry("http://127.0.0.1:9/stream").replayGain.trackGain.has_value());
}

}  // namespace
