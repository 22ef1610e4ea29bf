// The FFmpeg module: loaded by the first stream or tag read that needs it,
// not before, once however many threads ask at the same moment; and when it
// cannot be loaded, streams fail with their reason and tags fall back to
// what TagLib reads and the spectrum has no transform, in a child process of
// this test with the module's path pointed elsewhere.
#include "modules/FfmpegModule.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/Spectrum.h"
#include "core/QMPlaylistEntry.h"
#include "core/QMStream.h"
#include "audio_api/audio_library.h"
#include "tests/support/child_process.h"
#include "tests/support/child_test.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using ::testing::HasSubstr;

// A WAV file whose only title is in its container (RIFF INFO), which only
// the module reads, named "container.wav".
const std::string& containerWav() {
    static const std::string path = [] {
        const std::string p = scratchPath("container.wav");
        EXPECT_TRUE(
            makeTone(p, 1.0, 440.0, 44100, 2, {"-c:a", "pcm_s16le", "-metadata", "title=From Container"}));
        return p;
    }();
    return path;
}

struct Session {
    Session() {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        ok = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    }
    ~Session() {
        if (ok) BASS_Free();
    }
    bool ok = false;
};

// First in this program: nothing before has touched the module.
TEST(FfmpegModule, IsLoadedOnceByTheFirstStreamOrTagReadThatNeedsIt) {
    const std::string flac = scratchPath("tagged.flac");
    ASSERT_TRUE(makeTone(flac, 1.0));
    ASSERT_TRUE(tagFile(flac, "Flac Title", "Artist", "Album"));
    const std::string& wav = containerWav();
    ASSERT_FALSE(FfmpegModule::loaded());
    ASSERT_FALSE(isFfmpegMapped());

    {
        // Starting the library and reading tags TagLib knows need none of it.
        Session session;
        ASSERT_TRUE(session.ok);
        const QMPlaylistEntry entry(flac);
        EXPECT_EQ(entry.title, "Flac Title");
        EXPECT_FALSE(FfmpegModule::loaded());
        EXPECT_FALSE(isMapped("libhalyard_ffmpeg"));
        EXPECT_FALSE(isFfmpegMapped());
    }

    // Eight threads read the container's title at once: one load, every
    // reader served.
    std::vector<std::string> titles(8);
    std::vector<std::thread> readers;
    for (std::string& title : titles)
        readers.emplace_back([&title, &wav] { title = QMPlaylistEntry(wav).title; });
    for (std::thread& t : readers) t.join();
    for (const std::string& title : titles) EXPECT_EQ(title, "From Container");
    EXPECT_TRUE(FfmpegModule::loaded());
    EXPECT_EQ(FfmpegModule::error(), "");
    EXPECT_TRUE(isMapped("libhalyard_ffmpeg"));
    EXPECT_TRUE(isFfmpegMapped());
    // A static FFmpeg brings no FFmpeg library of the system's with it.
    if (HALYARD_FFMPEG_STATIC) {
        EXPECT_FALSE(isMapped("libavcodec"));
    }

    // And it plays.
    Session session;
    ASSERT_TRUE(session.ok);
    QMStream stream;
    stream.open(flac);
    EXPECT_NE(stream.handle, 0u);
    EXPECT_EQ(stream.failure(), QMStreamFailure::None);
}

// The path of the shared object that holds `symbol`.
std::string objectOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// Each case runs the child half below in a process of its own, with the
// module looked for at `path`.
TEST(FfmpegModule, WhenItCannotBeLoadedStreamsFailWithTheReasonAndNothingCrashes) {
    const std::string notAnObject = scratchPath("libhalyard_ffmpeg_text.so");
    ASSERT_TRUE(writeFile(notAnObject, "not a shared object\n"));
    const std::string otherLibrary = objectOf(reinterpret_cast<const void*>(&zlibVersion));
    ASSERT_FALSE(otherLibrary.empty());
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", scratchPath("no such folder/libhalyard_ffmpeg.so"), "cannot load the FFmpeg module"},
        {"not a shared object", notAnObject, "cannot load the FFmpeg module"},
        {"another library", otherLibrary, "is not of this build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Options options;
        options.setEnv = {{"HALYARD_FFMPEG_MODULE", c.path},
                          {"HALYARD_TEST_MODULE_REASON", c.reason},
                          {"HALYARD_TEST_WAV", containerWav()}};
        expectChildTestPasses("FfmpegModuleMissing.DISABLED_*", options);
    }
}

// The child half (run only by the test above).
TEST(FfmpegModuleMissing, DISABLED_StreamsFailWithTheReasonAndTagsComeFromTagLib) {
    const char* reason = std::getenv("HALYARD_TEST_MODULE_REASON");
    const char* wav = std::getenv("HALYARD_TEST_WAV");
    ASSERT_NE(reason, nullptr);
    ASSERT_NE(wav, nullptr);

    // The title falls back to the file's name.
    EXPECT_EQ(QMPlaylistEntry(wav).title, "container");
    EXPECT_EQ(FfmpegModule::functions(), nullptr);
    EXPECT_FALSE(FfmpegModule::loaded());
    EXPECT_THAT(FfmpegModule::error(), HasSubstr(reason));
    EXPECT_FALSE(isMapped("libavformat"));

    Session session;
    ASSERT_TRUE(session.ok);
    EXPECT_EQ(BASS_StreamCreateFile(0, wav, 0, 0, 0), 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_NO_DECODER);
    EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:9/live", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(HALYARD_ChannelGetFailure(0), HALYARD_FAILURE_NO_DECODER);
    for (const std::string& source : {std::string(wav), std::string("http://127.0.0.1:9/live")}) {
        QMStream stream;
        stream.open(source);
        EXPECT_EQ(stream.handle, 0u) << source;
        EXPECT_EQ(stream.failure(), QMStreamFailure::NoDecoder) << source;
    }
    // The spectrum's transform lives in the module too: without it, no
    // magnitudes and zeros rather than what the buffer held.
    std::vector<float> samples(halyard::audio::Spectrum::kSize, 0.5f);
    std::vector<float> magnitudes(halyard::audio::Spectrum::kBins, -1.0f);
    EXPECT_FALSE(halyard::audio::Spectrum().magnitudes(samples.data(), magnitudes.data()));
    EXPECT_EQ(std::count(magnitudes.begin(), magnitudes.end(), 0.0f),
              static_cast<std::ptrdiff_t>(magnitudes.size()));
}

}  // namespace
