// The window leaves FFmpeg out of memory until it first plays: after the
// start-up, with the store loaded and tagged files added, neither the FFmpeg
// module nor FFmpeg is mapped into the process; the first play maps both.
// A program of its own, so that nothing before has loaded the module.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "app/ZDAppDelegate.h"
#include "modules/FfmpegModule.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

TEST(WindowFfmpegModule, IsNotLoadedByTheStartUpOrAddingFilesButByTheFirstPlay) {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    const std::string track = scratchPath("first.flac");
    ASSERT_TRUE(makeTaggedTone(track, 5.0, "First", "Artist", "Album"));

    auto app = std::make_unique<ZDAppDelegate>();
    bool launched = false;
    app->showWindowThenLaunch([&launched] { launched = true; });
    ASSERT_TRUE(waitFor([&] { return launched; }, 10s));
    ASSERT_TRUE(addSources(*app, {track}));
    runEvents(600ms);  // a slow tick and the analyzer's ticks
    ASSERT_EQ(app->player()->playlist->entries.size(), 1u);
    EXPECT_EQ(app->player()->playlist->entries[0]->title, "First");
    EXPECT_FALSE(FfmpegModule::loaded());
    EXPECT_FALSE(isMapped("libhalyard_ffmpeg"));
    EXPECT_FALSE(isFfmpegMapped());

    app->player()->playlist->currentIndex = 0;
    app->player()->playCurrent();
    ASSERT_TRUE(app->player()->stream);
    EXPECT_TRUE(waitFor([&] { return app->player()->isPlaying(); }, 5s));
    EXPECT_TRUE(FfmpegModule::loaded());
    EXPECT_TRUE(isMapped("libhalyard_ffmpeg"));
    EXPECT_TRUE(isFfmpegMapped());
}

}  // namespace
