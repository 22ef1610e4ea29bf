// The player's gapless advance over the fake audio library: which stream is
// queued behind which and when, its adoption when the end is heard, and every
// action of the user in between, which frees the queued stream before any of
// it is heard and goes on as without it.
#include "player/QMPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/player_over_fake.h"
#include "tests/support/FakeAudioLibrary.h"

namespace {

namespace fake = halyard::fake;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using halyard::test::h;

class PlayerQueue : public halyard::test::PlayerOverFake {
protected:
    HSTREAM queued() const { return player->queuedStream() ? player->queuedStream()->handle : 0; }
    // a.flac plays its last seconds with b.flac queued behind it.
    void startQueued(std::initializer_list<const char*> sources = {"/m/a.flac", "/m/b.flac", "/m/c.flac"}) {
        for (const char* s : sources) player->playlist->addEntry(s);
        player->play();
        first = current();
        (void)player->takeSongChanged();
        ASSERT_EQ(fake::fireNearEnd(first), 1);
        drain();
        next = queued();
        ASSERT_NE(next, 0u);
        ASSERT_EQ(fake::queuedAfter(first), next);
    }
    // The calls that could have made anything of stream `s` heard.
    static bool everPlayed(HSTREAM s) {
        const auto calls = fake::calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.rfind("ChannelPlay(" + h(s) + ",", 0) == 0; });
    }

    HSTREAM first = 0;
    HSTREAM next = 0;
};

TEST_F(PlayerQueue, InItsLastSecondsTheEntryThatFollowsIsOpenedOnItsOwnThreadAndQueuedBehindIt) {
    player->playlist->addEntry("/m/a.flac");
    player->playlist->addEntry("/m/b.mp3");
    player->setVolume(0.3f);
    player->setBalance(-0.5f);
    player->play();
    first = current();
    (void)player->takeSongChanged();
    fake::clearCalls();
    ASSERT_EQ(fake::fireNearEnd(first), 1);
    EXPECT_EQ(queued(), 0u);  // not on the callback thread
    EXPECT_EQ(drain(), 1);
    next = queued();
    ASSERT_NE(next, 0u);
    const std::string q = h(next);
    // Not read here, not played; its end sync before it can end.
    EXPECT_THAT(fake::calls(), ::testing::ElementsAre(
                                   "ChannelIsActive(" + h(first) + ")", "ChannelIsSliding(" + h(first) + ",2)",
                                   "StreamCreateFile(0,/m/b.mp3,0,0,0x41000000)",
                                   "ChannelQueueNext(" + h(first) + "," + q + ")",
                                   "ChannelSetSync(" + q + ",0x80000002,0,proc,null)",
                                   "ChannelSetSync(" + q + ",0x80001000,0,proc,null)",
                                   "ChannelSetAttribute(" + q + ",2,0.3)", "ChannelSetAttribute(" + q + ",3,-0.5)"));
    EXPECT_EQ(current(), first);
    EXPECT_EQ(player->playlist->currentIndex, 0);
    EXPECT_FALSE(player->takeSongChanged());
    // Volume and balance reach it while it waits.
    player->setVolume(0.8f);
    EXPECT_FLOAT_EQ(fake::volumeOf(next), 0.8f);
}

TEST_F(PlayerQueue, WhenTheEndIsHeardTheQueuedStreamIsAdoptedAsIfTheEntryHadBeenStarted) {
    startQueued();
    fake::clearCalls();
    ASSERT_EQ(fake::fireEnd(first), 1);  // the hand-off: b plays, a has ended
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(current(), next);
    EXPECT_FALSE(fake::exists(first));
    EXPECT_EQ(player->playlist->currentIndex, 1);
    EXPECT_FALSE(player->playlist->entryAt(0).active);
    EXPECT_TRUE(player->playlist->entryAt(1).active);
    EXPECT_TRUE(player->takeSongChanged());
    EXPECT_FALSE(player->takeSongChanged());
    EXPECT_EQ(fake::lastCreated(), next);  // nothing opened at the end
    EXPECT_FALSE(everPlayed(next));        // the library started it, not the player
    // Armed as any stream the player starts: its near-end queues c, its end
    // advances.
    ASSERT_EQ(fake::fireNearEnd(next), 1);
    drain();
    const HSTREAM third = queued();
    ASSERT_NE(third, 0u);
    ASSERT_EQ(fake::fireEnd(next), 1);
    drain();
    EXPECT_EQ(current(), third);
    EXPECT_EQ(playingSource(), "/m/c.flac");
}

// A file shorter than the lead time is in its last seconds as it starts,
// and so is one adopted late (an output faster than real time has rendered
// most of it by then): what follows is joined at once, not after the
// near-end's hand-over through the main thread, which such an output may
// outrun.
TEST_F(PlayerQueue, AStreamAlreadyInItsLastSecondsIsJoinedAtOnce) {
    constexpr QWORD kSecond = 44100 * 8;
    fake::setLengthOfSource("/m/a.flac", 3 * kSecond);
    fake::setLengthOfSource("/m/b.flac", 2 * kSecond);
    fake::setLengthOfSource("/m/c.flac", 60 * kSecond);
    for (const char* s : {"/m/a.flac", "/m/b.flac", "/m/c.flac"}) player->playlist->addEntry(s);
    player->play();
    first = current();
    next = queued();
    ASSERT_NE(next, 0u);
    EXPECT_EQ(fake::queuedAfter(first), next);
    EXPECT_EQ(drain(), 0);  // nothing was handed over to get there
    // b, adopted at the hand-off, is shorter than the lead too: c follows it
    // as it is adopted.
    ASSERT_EQ(fake::fireEnd(first), 1);
    EXPECT_EQ(drain(), 1);
    ASSERT_EQ(current(), next);
    const HSTREAM third = queued();
    ASSERT_NE(third, 0u);
    EXPECT_EQ(fake::queuedAfter(next), third);
    // c is long: it waits for its near-end, as any track does.
    ASSERT_EQ(fake::fireEnd(next), 1);
    EXPECT_EQ(drain(), 1);
    ASSERT_EQ(current(), third);
    EXPECT_EQ(playingSource(), "/m/c.flac");
    EXPECT_EQ(queued(), 0u);
    // Sought into its last seconds, it is joined at once as well.
    player->seek(57.5);
    EXPECT_NE(queued(), 0u);
}

// The near-end's work of a short track may run after its end was heard
// (the output was quicker than the main thread): the follower it finds
// playing is adopted by the end's work, never freed and started again.
TEST_F(PlayerQueue, WorkThatComesAfterTheHandOffLeavesTheFollowerPlaying) {
    constexpr QWORD kSecond = 44100 * 8;
    fake::setLengthOfSource("/m/a.flac", 2 * kSecond);
    for (const char* s : {"/m/a.flac", "/m/b.flac", "/m/c.flac"}) player->playlist->addEntry(s);
    player->play();
    first = current();
    next = queued();
    ASSERT_NE(next, 0u);
    fake::clearCalls();
    ASSERT_EQ(fake::fireNearEnd(first), 1);  // handed over, still to run
    ASSERT_EQ(fake::fireEnd(first), 1);      // and the hand-off is heard first
    EXPECT_EQ(drain(), 2);
    EXPECT_EQ(current(), next);
    EXPECT_EQ(playingSource(), "/m/b.flac");
    EXPECT_THAT(fake::calls(), Not(Contains("StreamFree(" + h(next) + ")")));
    EXPECT_FALSE(everPlayed(next));  // the library started it, once
    EXPECT_EQ(fake::lastCreated(), next);
}

// Each action while b is queued behind a: b is unjoined and freed, never
// started, and the action goes on as it would without it.
struct CancelCase {
    const char* name;
    std::function<void(QMPlayer&)> act;
    // What plays afterwards; "a" for the stream that played.
    const char* playing;
    // Queued once posted work has run: none, or the source.
    const char* queuedAfter;
};

class PlayerQueueCancel : public PlayerQueue, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PlayerQueueCancel, FreesTheQueuedStreamUnheardAndGoesOnAsWithoutIt) {
    const CancelCase& c = GetParam();
    startQueued();
    fake::clearCalls();
    c.act(*player);
    // Unjoined before it was freed.
    const auto calls = fake::calls();
    const auto unjoin = std::find(calls.begin(), calls.end(), "ChannelQueueNext(" + h(first) + ",0)");
    const auto freed = std::find(calls.begin(), calls.end(), "StreamFree(" + h(next) + ")");
    ASSERT_NE(freed, calls.end());
    EXPECT_LT(unjoin, freed);
    EXPECT_FALSE(fake::exists(next));
    EXPECT_FALSE(everPlayed(next));
    drain();
    const std::string playing = std::string(c.playing) == "a" ? "/m/a.flac" : c.playing;
    if (std::string(c.playing) == "a") {
        EXPECT_EQ(current(), first);
    } else {
        EXPECT_NE(current(), first);
        EXPECT_EQ(playingSource(), playing);
    }
    if (std::string(c.queuedAfter).empty()) {
        EXPECT_EQ(queued(), 0u);
    } else {
        ASSERT_NE(queued(), 0u);
        EXPECT_NE(queued(), next);
        EXPECT_THAT(fake::calls(), Contains(HasSubstr("(0," + std::string(c.queuedAfter) + ",0,0,0x41000000)")));
    }
}

std::unique_ptr<QMPlaylist> playlistOf(std::initializer_list<const char*> sources) {
    auto playlist = std::make_unique<QMPlaylist>();
    for (const char* s : sources) playlist->addEntry(s);
    return playlist;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, PlayerQueueCancel,
    ::testing::Values(
        CancelCase{"Next", [](QMPlayer& p) { p.next(); }, "/m/b.flac", ""},
        CancelCase{"Previous", [](QMPlayer& p) { p.previous(); }, "/m/c.flac", ""},
        // A double click: the row is selected, then played.
        CancelCase{"DoubleClick",
                   [](QMPlayer& p) {
                       p.playlist->select(2);
                       p.playCurrent();
                   },
                   "/m/c.flac", ""},
        CancelCase{"ReplacedPlaylist",
                   [](QMPlayer& p) {
                       p.setPlaylist(playlistOf({"/n/x.flac", "/n/y.flac"}));
                   },
                   "/n/x.flac", ""},
        // The window's asynchronous adoption of a loaded playlist.
        CancelCase{
            "AdoptedPlaylistFile",
            [](QMPlayer& p) { p.adoptPlaylistFile(playlistOf({"/n/x.flac"}), "/nonexistent/list.qm3"); },
            "/n/x.flac", ""},
        // An empty playlist starts nothing: a plays on, nothing follows it.
        CancelCase{"EmptyPlaylist", [](QMPlayer& p) { p.setPlaylist(std::make_unique<QMPlaylist>()); }, "a",
                   ""},
        CancelCase{"Cleared", [](QMPlayer& p) { p.clearPlaylist(); }, "a", ""},
        // A playlist that plays on keeps its last seconds: what now follows
        // a is queued instead.
        CancelCase{"MovedEntry", [](QMPlayer& p) { p.playlist->moveEntry(2, 1); }, "a", "/m/c.flac"},
        CancelCase{"SelectedEntry", [](QMPlayer& p) { p.playlist->select(1); }, "a", "/m/c.flac"},
        // Sorted c b a: a is last, and the first, c, follows it now.
        CancelCase{"SortedEntries",
                   [](QMPlayer& p) {
                       p.playlist->sortEntries(
                           QMPlaylistSortKey::Path, [](const std::vector<const std::string*>& texts) {
                               std::vector<std::size_t> ranks;
                               for (const std::string* text : texts) {
                                   const char letter = (*text)[text->rfind('/') + 1];  // of a, b, c
                                   ranks.push_back(static_cast<std::size_t>('c' - letter));
                               }
                               return ranks;
                           });
                   },
                   "a", "/m/c.flac"},
        CancelCase{"Pause", [](QMPlayer& p) { p.pause(); }, "a", ""},
        // The seek's near-end comes again from the new position.
        CancelCase{"Seek", [](QMPlayer& p) { p.seek(1.0); }, "a", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PlayerQueue, AddingEntriesBehindTheOneThatFollowsKeepsItQueued) {
    startQueued();
    player->playlist->addEntry("/m/d.flac");
    drain();
    EXPECT_EQ(queued(), next);
    EXPECT_TRUE(fake::exists(next));
}

TEST_F(PlayerQueue, ASortThatLeavesTheFollowerInPlaceKeepsItQueued) {
    startQueued({"/m/a.flac", "/m/b.flac", "/m/d.flac", "/m/c.flac"});
    player->playlist->sortEntries(QMPlaylistSortKey::Path);  // a b c d: b still follows a
    drain();
    EXPECT_EQ(queued(), next);
    EXPECT_TRUE(fake::exists(next));
    EXPECT_EQ(player->playlist->currentIndex, 0);
    EXPECT_EQ(current(), first);
}

TEST_F(PlayerQueue, PlayAfterAPauseInTheLastSecondsQueuesAgain) {
    startQueued();
    player->pause();
    ASSERT_EQ(queued(), 0u);
    player->play();
    EXPECT_NE(queued(), 0u);
    EXPECT_EQ(fake::queuedAfter(first), queued());
}

TEST_F(PlayerQueue, ASeekNearTheEndQueuesAgainWhenItsNearEndFires) {
    startQueued();
    player->seek(3.0);
    EXPECT_EQ(queued(), 0u);
    ASSERT_EQ(fake::fireNearEnd(first), 1);  // the sync armed by the seek
    drain();
    EXPECT_NE(queued(), 0u);
}

// The hand-off has been heard (b plays) but the end's work has not run yet
// when the user acts: the action applies to b, the track being heard.
TEST_F(PlayerQueue, AnActionAfterTheHandOffWasHeardAppliesToTheTrackBeingHeard) {
    startQueued();
    ASSERT_TRUE(fake::handOff(first));
    player->next();  // from b, not from a: c plays, b is not started again
    EXPECT_EQ(playingSource(), "/m/c.flac");
    EXPECT_EQ(player->playlist->currentIndex, 2);
    ASSERT_EQ(fake::fireEnd(first), 0);  // a is gone; its end sync with it
    EXPECT_EQ(drain(), 0);
}

TEST_F(PlayerQueue, APauseAfterTheHandOffWasHeardPausesTheTrackBeingHeard) {
    startQueued();
    ASSERT_TRUE(fake::handOff(first));
    fake::clearCalls();
    player->pause();
    EXPECT_EQ(current(), next);
    EXPECT_EQ(player->playlist->currentIndex, 1);
    EXPECT_THAT(fake::calls(), Contains("ChannelSlideAttribute(" + h(next) + ",2,0,300)"));
    EXPECT_TRUE(player->takeSongChanged());
}

TEST_F(PlayerQueue, AQueuedStreamThatCannotPlayIsFreedAndTheEntryOpenedAsBefore) {
    startQueued();
    fake::setFailure(next, HALYARD_FAILURE_NOT_AUDIO);
    ASSERT_EQ(fake::fireEnd(first), 1);  // nothing to hand off to
    drain();
    EXPECT_FALSE(fake::exists(next));
    EXPECT_NE(current(), next);
    EXPECT_EQ(playingSource(), "/m/b.flac");
    EXPECT_THAT(fake::calls(), Contains("FLAC_StreamCreateFile(0,/m/b.flac,0,0,0x41000000)"));
}

struct NotQueuedCase {
    const char* name;
    std::vector<std::string> sources;
    int start;
    bool acrossWrap;
};

class PlayerNotQueued : public PlayerQueue, public ::testing::WithParamInterface<NotQueuedCase> {};

// Internet streams change track as before, and a front that stops after the
// last entry has nothing joined to it.
TEST_P(PlayerNotQueued, ChangesTrackAsBefore) {
    const NotQueuedCase& c = GetParam();
    for (const std::string& s : c.sources) player->playlist->addEntry(s);
    player->queueAcrossWrap = c.acrossWrap;
    player->playlist->select(c.start);
    player->playCurrent();
    fake::fireNearEnd(current());
    drain();
    EXPECT_EQ(queued(), 0u);
    EXPECT_THAT(fake::calls(), Not(Contains(HasSubstr("ChannelQueueNext"))));
    ASSERT_EQ(fake::fireEnd(current()), 1);
    drain();
    EXPECT_EQ(player->playlist->currentIndex, (c.start + 1) % static_cast<int>(c.sources.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerNotQueued,
    ::testing::Values(NotQueuedCase{"InternetStreamPlays", {"http://radio.example/live", "/m/b.flac"}, 0, true},
                      NotQueuedCase{"InternetStreamFollows", {"/m/a.flac", "https://radio.example/live"}, 0, true},
                      NotQueuedCase{"LastEntryOfAFrontThatStops", {"/m/a.flac", "/m/b.flac"}, 1, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
