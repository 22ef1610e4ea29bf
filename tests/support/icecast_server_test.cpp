// The Icecast 2 harness itself: what the admin update's title becomes on the
// wire (the mount's charset), a stop and a start on the same port, and two
// servers side by side.
#include "tests/support/icecast_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace halyard::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The last title heard is `title` (what came before it shows on failure).
MATCHER_P(Last, title, "ends with the title " + testing::PrintToString(std::string(title))) {
    return !arg.empty() && arg.back() == title;
}

}  // namespace

namespace {

TEST(IcecastServerTest, TheAdminUpdateReachesNewListenersInTheMountsCharset) {
    IcecastServer::Options options;
    options.mounts = {{"/utf8.mp3", "UTF-8", "Loopback UTF-8"}, {"/latin1.mp3", "", "Loopback Latin-1"}};
    IcecastServer server(options);
    ASSERT_TRUE(server.ready()) << server.reason();

    struct Case {
        const char* what;
        std::string mount;
        std::string song;     // as sent
        std::string charset;  // sent as charset=, none when empty
        std::string heard;    // StreamTitle's bytes on the wire
    };
    const Case cases[] = {
        {"URL-encoding of reserved bytes", "/utf8.mp3", "Rock & Roll - 100% #1 a+b=c?", "UTF-8",
         "Rock & Roll - 100% #1 a+b=c?"},
        {"UTF-8 kept on a UTF-8 mount", "/utf8.mp3", "Caf\xC3\xA9 - \xC3\x9C" "ber", "UTF-8",
         "Caf\xC3\xA9 - \xC3\x9C" "ber"},
        {"UTF-8 converted on a Latin-1 mount", "/latin1.mp3", "Caf\xC3\xA9 - \xC3\x9C" "ber", "UTF-8",
         "Caf\xE9 - \xDC" "ber"},
        {"bytes without a charset pass as sent", "/latin1.mp3", "Ni\xF1o - Se\xF1or", "", "Ni\xF1o - Se\xF1or"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.updateSong(c.song, c.charset, c.mount));
        EXPECT_THAT(server.streamTitlesHeard(c.heard, c.mount), Last(c.heard));
    }
}

TEST(IcecastServerTest, StopsAndStartsAgainOnTheSamePort) {
    IcecastServer server;
    ASSERT_TRUE(server.ready()) << server.reason();
    const int port = server.port();
    for (const auto how : {IcecastServer::Stop::Kill, IcecastServer::Stop::Terminate}) {
        SCOPED_TRACE(how == IcecastServer::Stop::Kill ? "killed" : "terminated");
        ASSERT_TRUE(server.updateSong("Before - Restart"));
        ASSERT_THAT(server.streamTitlesHeard("Before - Restart"), Last("Before - Restart"));
        server.stop(how);
        EXPECT_FALSE(server.ready());
        EXPECT_THAT(server.streamTitlesHeard("Before - Restart", {}, 500ms), IsEmpty());
        EXPECT_FALSE(server.updateSong("While - Down"));

        ASSERT_TRUE(server.start()) << server.reason();
        EXPECT_EQ(server.port(), port);
        EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(port) + "/live.mp3");
        ASSERT_TRUE(server.updateSong("After - Restart"));
        // A new server: nothing of the old one's titles.
        EXPECT_THAT(server.streamTitlesHeard("After - Restart"), ElementsAre("After - Restart"));
    }
}

TEST(IcecastServerTest, TwoServersAtOnceKeepToTheirOwnPorts) {
    IcecastServer a;
    IcecastServer b;
    ASSERT_TRUE(a.ready()) << a.reason();
    ASSERT_TRUE(b.ready()) << b.reason();
    EXPECT_NE(a.port(), b.port());
    ASSERT_TRUE(a.updateSong("Station - A"));
    ASSERT_TRUE(b.updateSong("Station - B"));
    EXPECT_THAT(a.streamTitlesHeard("Station - A"), ElementsAre("Station - A"));
    EXPECT_THAT(b.streamTitlesHeard("Station - B"), ElementsAre("Station - B"));
}

}  // namespace
