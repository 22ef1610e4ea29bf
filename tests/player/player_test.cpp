// The player's rules over the fake audio library: the calls of playCurrent,
// stepping, the end of a track handed to the main thread, stale ends, and
// the playlist replaced under a playing track.
#include "player/QMPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "artwork/extract_cover_art.h"
#include "tests/player/player_over_fake.h"
#include "tests/support/FakeAudioLibrary.h"
#include "tests/support/fixtures.h"

namespace {

namespace fake = halyard::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using halyard::test::h;

class PlayerTest : public halyard::test::PlayerOverFake {
protected:
    void addEntries(std::initializer_list<const char*> sources) {
        for (const char* s : sources) player->playlist->addEntry(s);
    }

    // The end of the player's stream, reported as the library would.
    void endCurrent() { ASSERT_EQ(fake::fireEnd(current()), 1); }
};

TEST_F(PlayerTest, NewPlayerInitialisesTheLibraryAndHasNothingToPlay) {
    EXPECT_THAT(fake::calls(), ElementsAre("Init(-1,44100,0,null,null)"));
    EXPECT_EQ(QMPlayer::registered(), player.get());
    EXPECT_FLOAT_EQ(player->volume, 0.5f);
    EXPECT_FLOAT_EQ(player->balance, 0.0f);
    EXPECT_EQ(player->stream, nullptr);
    ASSERT_NE(player->playlist, nullptr);
    EXPECT_EQ(player->playlist->count(), 0);
    EXPECT_NE(player->playlistFileFactory, nullptr);
    EXPECT_NE(player->internalPlaylistManager, nullptr);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->takeSongChanged());
}

TEST_F(PlayerTest, PlayWithNothingToPlayDoesNothing) {
    fake::clearCalls();
    player->play();
    EXPECT_EQ(player->stream, nullptr);
    EXPECT_FALSE(player->takeSongChanged());
    EXPECT_THAT(fake::calls(), IsEmpty());
}

TEST_F(PlayerTest, PlayCurrentFreesTheOldStreamOpensAtTheVolumeAndBalanceThenSyncs) {
    addEntries({"/m/a.mp3", "/m/b.flac"});
    player->play();
    const HSTREAM first = current();
    player->playlist->select(1);
    player->setVolume(0.3f);
    player->setBalance(0.5f);
    fake::clearCalls();
    player->playCurrent();
    const std::string s = h(current());
    EXPECT_THAT(fake::calls(),
                ElementsAre("StreamFree(" + h(first) + ")",
                            "FLAC_StreamCreateFile(0,/m/b.flac,0,0,0x41000000)",
                            // Volume and balance before it plays: none of it is mixed louder.
                            "ChannelSetAttribute(" + s + ",2,0.3)", "ChannelSetAttribute(" + s + ",3,0.5)",
                            "ChannelIsActive(" + s + ")", "ChannelPlay(" + s + ",0)",
                            "ChannelSetSync(" + s + ",0x80000002,0,proc,null)",
                            // Its failure, should it fail (an address, a file opened later).
                            "ChannelSetSync(" + s + ",0x80001000,0,proc,null)",
                            // Five seconds before its end, the next entry is queued behind it.
                            "ChannelSeconds2Bytes(" + s + ",5)",
                            "ChannelSetSync(" + s + ",0x80001001,1764000,proc,null)",
                            // Already in its last seconds it would be joined at once: its
                            // length is not known here.
                            "ChannelGetLength(" + s + ",0)",
                            "ChannelBytes2Seconds(" + s + ",18446744073709551615)"));
}

TEST_F(PlayerTest, PlayWithoutAStreamStartsTheCurrentEntryAndMarksIt) {
    addEntries({"/m/Band/01 One.mp3", "/m/two.mp3"});
    player->play();
    ASSERT_NE(player->stream, nullptr);
    EXPECT_EQ(player->stream->title, "01 One");
    EXPECT_EQ(player->stream->artist, "");  // copied from the entry (no tags)
    EXPECT_TRUE(player->playlist->entryAt(0).active);
    EXPECT_FALSE(player->playlist->entryAt(1).active);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->takeSongChanged());
    EXPECT_FALSE(player->takeSongChanged());
}

TEST_F(PlayerTest, PauseThenPlayWithinTheFadeRestoresTheVolumeAndKeepsPlaying) {
    addEntries({"/m/a.mp3"});
    player->setVolume(0.8f);
    player->play();
    const std::string s = h(current());
    player->pause();
    EXPECT_FALSE(player->isPlaying());  // fading
    fake::clearCalls();
    player->play();
    // The volume first (ending the fade), then play finds the stream playing.
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelSetAttribute(" + s + ",2,0.8)", "ChannelIsActive(" + s + ")"));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FLOAT_EQ(fake::volumeOf(current()), 0.8f);
}

TEST_F(PlayerTest, PlayAfterAPauseResumesWhereItStopped) {
    addEntries({"/m/a.mp3"});
    player->play();
    player->pause();
    fake::fireSlideEnd(current());
    EXPECT_FALSE(player->isPlaying());
    const HSTREAM handle = current();
    player->play();
    EXPECT_EQ(current(), handle);  // the same stream, not a new one
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FLOAT_EQ(fake::volumeOf(handle), 0.5f);
}

struct StepCase {
    int start;
    bool forward;
    const char* source;
};

class PlayerStep : public PlayerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PlayerStep, NextAndPreviousWrapAndStartTheirEntry) {
    addEntries({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    player->playlist->select(GetParam().start);
    player->playCurrent();
    const HSTREAM before = current();
    (void)player->takeSongChanged();
    GetParam().forward ? player->next() : player->previous();
    EXPECT_EQ(playingSource(), GetParam().source);
    EXPECT_NE(current(), before);
    EXPECT_FALSE(fake::exists(before));
    EXPECT_TRUE(player->takeSongChanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerStep,
                         ::testing::Values(StepCase{2, true, "/m/a.mp3"}, StepCase{0, false, "/m/c.mp3"},
                                           StepCase{0, true, "/m/b.mp3"}, StepCase{2, false, "/m/b.mp3"}));

TEST_F(PlayerTest, TheEndIsHandedToTheMainThreadAndAdvancesThere) {
    addEntries({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    player->play();
    const HSTREAM first = current();
    fake::clearCalls();
    // The end fires on another thread, as the library's callback thread.
    std::thread([first] { fake::fireEnd(first); }).join();
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(current(), first);  // nothing happened off the main thread
    EXPECT_THAT(fake::calls(), IsEmpty());
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(playingSource(), "/m/b.mp3");
    EXPECT_TRUE(player->takeSongChanged());
}

TEST_F(PlayerTest, TheEndOfTheLastEntryStartsTheFirst) {
    addEntries({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    player->playlist->select(2);
    player->playCurrent();
    endCurrent();
    drain();
    EXPECT_EQ(playingSource(), "/m/a.mp3");
    EXPECT_EQ(player->playlist->currentIndex, 0);
}

TEST_F(PlayerTest, ASingleEntryStartsAgainInANewStream) {
    addEntries({"/m/only.mp3"});
    player->play();
    const HSTREAM first = current();
    for (int round = 0; round < 3; ++round) {
        endCurrent();
        drain();
        EXPECT_NE(current(), first);
        EXPECT_TRUE(player->isPlaying());
        EXPECT_EQ(playingSource(), "/m/only.mp3");
    }
}

TEST_F(PlayerTest, AnEndThatRacedAClickOnNextIsDropped) {
    addEntries({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    player->play();
    endCurrent();    // a.mp3 ends, its advance queued...
    player->next();  // ...while the user has already moved on to b.mp3
    const HSTREAM b = current();
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(current(), b);  // no skip to c.mp3
    EXPECT_EQ(playingSource(), "/m/b.mp3");
}

TEST_F(PlayerTest, AnEndQueuedBeforeTheUserRewoundTheSameStreamIsDropped) {
    addEntries({"/m/a.mp3"});
    player->play();
    player->clearPlaylist();
    endCurrent();    // the end is queued...
    player->next();  // ...the user restarts the loaded track first
    const HSTREAM handle = current();
    fake::clearCalls();
    drain();
    EXPECT_THAT(fake::calls(), IsEmpty());  // no pause, no rewind of the restarted track
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(current(), handle);
}

TEST_F(PlayerTest, WorkPostedForAPlayerThatIsGoneIsDropped) {
    addEntries({"/m/a.mp3", "/m/b.mp3"});
    player->play();
    endCurrent();
    player.reset();
    EXPECT_EQ(QMPlayer::registered(), nullptr);
    EXPECT_EQ(drain(), 1);  // runs, finds no player, does nothing
}

TEST_F(PlayerTest, AfterClearingTheTrackPlaysToItsEndAndStopsAtItsBeginning) {
    addEntries({"/m/a.mp3", "/m/b.mp3"});
    player->play();
    const HSTREAM handle = current();
    (void)player->takeSongChanged();
    fake::clearCalls();
    player->clearPlaylist();
    EXPECT_THAT(fake::calls(), IsEmpty());  // the stream is not touched
    EXPECT_FALSE(player->takeSongChanged());
    EXPECT_EQ(player->playlist->count(), 0);
    EXPECT_TRUE(player->isPlaying());

    endCurrent();
    drain();
    EXPECT_EQ(current(), handle);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_DOUBLE_EQ(player->stream->position(), 0.0);
    EXPECT_FALSE(player->takeSongChanged());
}

TEST_F(PlayerTest, AfterClearingNextAndPreviousRestartTheLoadedTrack) {
    addEntries({"/m/a.mp3"});
    player->play();
    player->clearPlaylist();
    const std::string s = h(current());
    player->stream->setPosition(42.0);
    fake::setActive(current(), BASS_ACTIVE_PAUSED);
    for (bool forward : {true, false}) {
        fake::clearCalls();
        forward ? player->next() : player->previous();
        const auto calls = fake::calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "ChannelSeconds2Bytes(" + s + ",0)");
        EXPECT_EQ(calls[1], "ChannelSetPosition(" + s + ",0,0)");
        EXPECT_EQ(calls.back(), "ChannelPlay(" + s + ",0)");
        EXPECT_TRUE(player->isPlaying());
        fake::setActive(current(), BASS_ACTIVE_PAUSED);
    }
}

// The end sync is a one-time sync: the track that stopped at its beginning
// must be noticed at its next end too, or the player would stand still.
TEST_F(PlayerTest, ATrackPlayedAgainAfterItsEndIsFollowedToItsNextEnd) {
    addEntries({"/m/a.mp3"});
    player->play();
    player->clearPlaylist();
    endCurrent();
    drain();
    player->play();  // from the beginning
    EXPECT_TRUE(player->isPlaying());
    player->playlist->addEntry("/m/new.mp3");  // the user adds a file meanwhile
    endCurrent();
    drain();
    EXPECT_EQ(playingSource(), "/m/new.mp3");  // next() moved on to it
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(PlayerTest, VolumeAndBalanceWithoutAStreamReachTheNextStream) {
    player->setVolume(0.2f);
    player->setBalance(-1.0f);
    EXPECT_FLOAT_EQ(player->volume, 0.2f);
    EXPECT_FLOAT_EQ(player->balance, -1.0f);
    addEntries({"/m/a.mp3"});
    fake::clearCalls();
    player->play();
    const std::string s = h(current());
    const auto calls = fake::calls();
    EXPECT_THAT(calls, ::testing::Contains("ChannelSetAttribute(" + s + ",2,0.2)"));
    EXPECT_THAT(calls, ::testing::Contains("ChannelSetAttribute(" + s + ",3,-1)"));
}

TEST_F(PlayerTest, SetPlaylistStartsItsCurrentEntryOrLeavesTheTrackPlaying) {
    addEntries({"/m/a.mp3"});
    player->play();
    const HSTREAM handle = current();
    (void)player->takeSongChanged();

    player->setPlaylist(std::make_unique<QMPlaylist>());  // empty: nothing starts
    EXPECT_EQ(current(), handle);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->playlist->count(), 0);
    EXPECT_FALSE(player->takeSongChanged());

    player->setPlaylist(nullptr);  // still a playlist
    ASSERT_NE(player->playlist, nullptr);
    EXPECT_EQ(current(), handle);

    auto read = std::make_unique<QMPlaylist>();
    read->addEntry("/m/x.mp3");
    read->addEntry("/m/y.mp3");
    read->select(1);  // the position stored in the file
    player->setPlaylist(std::move(read));
    EXPECT_NE(current(), handle);
    EXPECT_EQ(playingSource(), "/m/y.mp3");
    EXPECT_TRUE(player->takeSongChanged());
}

TEST_F(PlayerTest, ASourceThatCannotBeOpenedStillBecomesTheStream) {
    addEntries({"/m/missing.mp3", "/m/b.mp3"});
    fake::setCreationFails(true);
    player->play();
    ASSERT_NE(player->stream, nullptr);
    EXPECT_EQ(current(), 0u);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->takeSongChanged());
    fake::setCreationFails(false);
    player->next();
    EXPECT_EQ(playingSource(), "/m/b.mp3");
    EXPECT_TRUE(player->isPlaying());
}

// The picture is the window's to read, off the main thread: starting a track
// reads nothing of it.
TEST_F(PlayerTest, StartingAnEntryLeavesItsCoverArtToTheWindow) {
    const std::string path = halyard::test::scratchPath("cover.mp3");
    ASSERT_TRUE(halyard::test::makeTone(path, 0.3));
    const std::string image = "\xff\xd8\xff picture bytes";
    {
        TagLib::MPEG::File f(path.c_str());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setPicture(TagLib::ByteVector(image.data(), static_cast<unsigned int>(image.size())));
        f.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(f.save());
    }
    player->playlist->addEntry(path);
    EXPECT_EQ(player->playlist->entryAt(0).coverArtSize, 0);  // not before it plays
    player->play();
    EXPECT_TRUE(player->takeSongChanged());
    const QMPlaylistEntry& entry = player->playlist->entryAt(0);
    EXPECT_EQ(entry.coverArtSize, 0);
    EXPECT_EQ(entry.coverArt, nullptr);
    const EmbeddedCoverArt embedded = readEmbeddedCoverArt(path, image.size());
    EXPECT_EQ(std::string(embedded.bytes.begin(), embedded.bytes.end()), image);
}

TEST_F(PlayerTest, AnEmptyPlaylistWithoutAStreamStepsNowhere) {
    fake::clearCalls();
    player->next();
    player->previous();
    player->pause();
    EXPECT_EQ(player->stream, nullptr);
    EXPECT_THAT(fake::calls(), IsEmpty());
}

// A station whose song was read before the player set its title sync (the
// library fires no sync for it) shows it from its start; the sync that
// fires for that song later changes nothing, one for a new song does, and a
// station without a song yet has none to take.
TEST_F(PlayerTest, AStationsSongReadBeforeItsTitleSyncIsTakenAtItsStart) {
    const std::string station = "http://radio.example/live";
    fake::setSongOfSource(station, "First Song", "Band");
    addEntries({station.c_str(), "http://radio.example/quiet"});
    player->play();
    ASSERT_EQ(playingSource(), station);
    const QMPlaylistEntry& first = *player->playlist->currentEntry();
    EXPECT_TRUE(player->takeSongTitleChanged());
    EXPECT_EQ(player->stream->shownTitle(), "First Song");
    EXPECT_EQ(player->stream->shownArtist(), "Band");
    EXPECT_EQ(first.songTitle, "First Song");
    EXPECT_EQ(first.songArtist, "Band");

    EXPECT_EQ(fake::fireTitle(current()), 1);
    drain();
    EXPECT_FALSE(player->takeSongTitleChanged());

    fake::setSong(current(), "Second Song", "Other Band");
    EXPECT_EQ(fake::fireTitle(current()), 1);
    EXPECT_FALSE(player->takeSongTitleChanged());  // on the main thread, not before
    drain();
    EXPECT_TRUE(player->takeSongTitleChanged());
    EXPECT_EQ(first.songTitle, "Second Song");
    EXPECT_EQ(first.songArtist, "Other Band");

    player->next();
    ASSERT_EQ(playingSource(), "http://radio.example/quiet");
    EXPECT_FALSE(player->takeSongTitleChanged());
    EXPECT_EQ(player->stream->shownTitle(), player->stream->title);
    EXPECT_EQ(first.songTitle, "");  // shown only while it plays
}

}  // namespace
