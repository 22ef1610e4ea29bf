// The output module: libpulse and alsa-lib are loaded with the PulseAudio or
// ALSA output, when BASS_Init opens it, not before and not for the null
// output; and when the module cannot be loaded, a named output fails with
// the reason and an unnamed one falls back to the null output. Each case
// runs the child half in a process of its own (the module loads once per
// process).
#include "audio/output/OutputModule.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio_api/audio_library.h"
#include "tests/support/child_process.h"
#include "tests/support/child_test.h"
#include "tests/support/fixtures.h"

namespace {

using halyard::audio::OutputModule;
using namespace halyard::test;
using ::testing::HasSubstr;

// The path of the shared object that holds `symbol`.
std::string objectOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(OutputModule, IsLoadedWithItsOutputAndFailsWithTheReason) {
    const std::string track = scratchPath("module.flac");
    ASSERT_TRUE(makeTone(track, 2.0));
    const std::string notAnObject = scratchPath("libhalyard_output_text.so");
    ASSERT_TRUE(writeFile(notAnObject, "not a shared object\n"));
    const std::string otherLibrary = objectOf(reinterpret_cast<const void*>(&zlibVersion));
    ASSERT_FALSE(otherLibrary.empty());
    const std::string missing = scratchPath("no such folder/libhalyard_output.so");
    const struct {
        const char* name;
        const char* output;  // HALYARD_AUDIO_OUTPUT ("" unset)
        std::string module;  // HALYARD_OUTPUT_MODULE ("" unset: the build's)
        const char* opened;  // the output BASS_Init opens ("" none)
        const char* reason;  // in HALYARD_OutputError when none opened
        bool loaded;         // the module and libpulse mapped afterwards
    } cases[] = {
        {"null output", "null", "", "null", "", false},
        {"PulseAudio", "pulse", "", "pulse", "", true},
        {"PulseAudio, module missing", "pulse", missing, "", "cannot load the output module", false},
        {"ALSA, not a shared object", "alsa", notAnObject, "", "cannot load the output module", false},
        {"ALSA, another library", "alsa", otherLibrary, "", "is not of this build", false},
        {"none named, module missing", "", missing, "null", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Options options;
        options.setEnv = {{"HALYARD_TEST_TRACK", track},
                          {"HALYARD_TEST_OPENED", c.opened},
                          {"HALYARD_TEST_REASON", c.reason},
                          {"HALYARD_TEST_LOADED", c.loaded ? "1" : "0"}};
        if (*c.output != '\0') {
            options.setEnv.emplace_back("HALYARD_AUDIO_OUTPUT", c.output);
        } else {
            options.unsetEnv.emplace_back("HALYARD_AUDIO_OUTPUT");
        }
        if (!c.module.empty()) options.setEnv.emplace_back("HALYARD_OUTPUT_MODULE", c.module);
        expectChildTestPasses("OutputModuleChild.DISABLED_*", options);
    }
}

// The child half (run only by the test above).
TEST(OutputModuleChild, DISABLED_OpensTheOutputAndPlays) {
    const char* track = std::getenv("HALYARD_TEST_TRACK");
    const char* opened = std::getenv("HALYARD_TEST_OPENED");
    const char* reason = std::getenv("HALYARD_TEST_REASON");
    const char* loaded = std::getenv("HALYARD_TEST_LOADED");
    ASSERT_TRUE(track != nullptr && opened != nullptr && reason != nullptr && loaded != nullptr);

    EXPECT_FALSE(OutputModule::loaded());
    EXPECT_FALSE(isMapped("libhalyard_output"));
    EXPECT_FALSE(isMapped("libpulse"));
    EXPECT_FALSE(isMapped("libasound"));

    const bool initialised = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    if (*opened == '\0') {
        EXPECT_FALSE(initialised);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);
        EXPECT_THAT(HALYARD_OutputError(), HasSubstr(reason));
        EXPECT_THAT(OutputModule::error(), HasSubstr(reason));
    } else {
        ASSERT_TRUE(initialised) << HALYARD_OutputError();
        EXPECT_STREQ(HALYARD_OutputName(), opened);
        // It plays: the position heard moves.
        HSTREAM h = BASS_StreamCreateFile(0, track, 0, 0, 0);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (BASS_ChannelGetPosition(h, BASS_POS_BYTE) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
    }
    const bool expectLoaded = *loaded == '1';
    EXPECT_EQ(OutputModule::loaded(), expectLoaded);
    EXPECT_EQ(isMapped("libhalyard_output"), expectLoaded);
    EXPECT_EQ(isMapped("libpulse"), expectLoaded);
    if (initialised) BASS_Free();
}

}  // namespace
