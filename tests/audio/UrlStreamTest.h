// The base of the tests of internet streams against the scripted HTTP
// server on 127.0.0.1: each test plays into a WAV file of its own (named
// after it, untimed: it holds exactly the frames played), with the
// server listening and a tone in MP3 to serve.
#pragma once

#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace halyard::test {

class UrlStreamTest : public testing::Test {
protected:
    // `toneName` in the scratch folder, `toneSeconds` long: made once per
    // process, its bytes in mp3Bytes.
    UrlStreamTest(std::string toneName, double toneSeconds) : toneName_(std::move(toneName)), toneSeconds_(toneSeconds) {}

    void SetUp() override {
        wav = scratchPath(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav");
        setenv("HALYARD_AUDIO_OUTPUT", ("wav:" + wav).c_str(), 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        ASSERT_TRUE(server.listening());
        const std::string path = scratchPath(toneName_);
        if (readFile(path).empty()) {
            ASSERT_TRUE(makeTone(path, toneSeconds_));
        }
        mp3Bytes = readFile(path);
    }
    void TearDown() override {
        BASS_Free();
        BASS_SetConfig(HALYARD_CONFIG_RECONNECT, 120000);  // the library's default, for the next test
    }

    HttpTestServer server;
    std::string wav;
    std::string mp3Bytes;

private:
    std::string toneName_;
    double toneSeconds_;
};

}  // namespace halyard::test
