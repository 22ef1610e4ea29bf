// A station address added in the window (the add-address dialog's
// addSources, the command line, a drop) that answers a .pls: its entries
// take its place, in order, over the real player into the null output and
// a real HTTP server on loopback. The address is asked on the loader's
// thread: while its fetch waits (here in a resolver that does not answer,
// tests/support/slow_resolver) the main thread runs, what came before it
// is shown, and clearing the playlist ends the wait at once.
#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistLoader.h"
#include "player/QMPlayer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/slow_resolver.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

std::vector<std::string> sourcesAndTitles(const QMPlaylist& playlist) {
    std::vector<std::string> lines;
    for (const auto& entry : playlist.entries) lines.push_back(entry->source + " | " + entry->title);
    return lines;
}

class StationList : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        slow_resolver::reset();
        ASSERT_TRUE(server_.listening());
        tone_ = scratchPath("station-tone.mp3");
        ASSERT_TRUE(makeTone(tone_, 0.5));
        HttpTestServer::Route audio;
        audio.body = readFile(tone_);
        server_.route("/music/one.mp3", audio);
        server_.route("/music/two.mp3", audio);
        HttpTestServer::Route list;
        list.contentType = "audio/x-scpls";
        list.body = "[playlist]\nNumberOfEntries=2\nFile1=music/one.mp3\nTitle1=Station One\nLength1=-1\n"
                    "File2=music/two.mp3\nTitle2=Station Two\nLength2=-1\nVersion=2\n";
        server_.route("/station", list);
        app_ = launchWithoutTimers();
    }
    void TearDown() override {
        app_.reset();
        slow_resolver::answer();  // a fetch thread still waiting ends
        EXPECT_TRUE(waitFor([] { return slow_resolver::waiting() == 0; }, 20s));
        slow_resolver::reset();
    }

    std::vector<std::string> expected() const {
        return {tone_ + " | station-tone", server_.url("/music/one.mp3") + " | Station One",
                server_.url("/music/two.mp3") + " | Station Two"};
    }

    HttpTestServer server_;
    std::string tone_;
    std::unique_ptr<ZDAppDelegate> app_;
};

TEST_F(StationList, EachWayOfAddingAnAddressGivesTheListsEntries) {
    struct Way {
        const char* name;
        std::function<void(ZDAppDelegate&, const std::vector<std::string>&)> add;
    };
    const std::vector<Way> ways = {
        {"add address", [](ZDAppDelegate& app, const std::vector<std::string>& s) { app.addSources(s); }},
        {"command line", [](ZDAppDelegate& app, const std::vector<std::string>& s) { app.openCommandLine(s); }},
        {"drop", [](ZDAppDelegate& app, const std::vector<std::string>& s) { app.addDroppedSources(s); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        app_->clearPlaylist();
        way.add(*app_, {tone_, server_.url("/station")});
        ASSERT_TRUE(settle(*app_));
        EXPECT_EQ(sourcesAndTitles(*app_->player()->playlist), expected());
    }
    EXPECT_EQ(server_.requests("/station"), 3);
}

TEST_F(StationList, TheWindowRunsWhileTheAddressIsAskedAndAClearEndsTheWait) {
    const std::string held =
        "http://" + std::string(slow_resolver::kHost) + ":" + server_.url("").substr(server_.url("").rfind(':') + 1);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);

    // Held in the resolver: the file before it is shown meanwhile, and the
    // main thread goes on.
    app_->addSources({tone_, held + "/station"});
    ASSERT_TRUE(waitFor([&] { return slow_resolver::waiting() == 1 && app_->player()->playlist->count() == 1; }, 20s));
    const int before = ticks;
    runEvents(100ms);
    EXPECT_GT(ticks, before);
    EXPECT_TRUE(app_->playlistLoader()->isBusy());
    // Answered, the list's entries follow it.
    slow_resolver::answer();
    ASSERT_TRUE(settle(*app_));
    EXPECT_EQ(sourcesAndTitles(*app_->player()->playlist),
              (std::vector<std::string>{expected()[0], held + "/music/one.mp3 | Station One",
                                        held + "/music/two.mp3 | Station Two"}));

    // Held again and cleared: the loader is done at once, though the
    // lookup still waits, and nothing of it arrives afterwards.
    slow_resolver::reset();
    app_->clearPlaylist();
    app_->addSources({held + "/station"});
    ASSERT_TRUE(waitFor([&] { return slow_resolver::waiting() == 1; }, 20s));
    app_->clearPlaylist();
    EXPECT_TRUE(waitFor([&] { return !app_->playlistLoader()->isBusy(); }, 20s));
    EXPECT_EQ(slow_resolver::waiting(), 1);
    runEvents(100ms);
    EXPECT_EQ(app_->player()->playlist->count(), 0);
}

}  // namespace
