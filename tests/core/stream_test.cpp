// The exact calls a stream makes into the audio library (fake library).
#include "core/QMStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeAudioLibrary.h"

namespace {

namespace fake = halyard::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string h(HSTREAM handle) {
    return std::to_string(handle);
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }

    // A stream opened on a file, with the calls of the opening forgotten.
    std::unique_ptr<QMStream> opened(const std::string& source = "/music/a.mp3") {
        auto stream = std::make_unique<QMStream>();
        stream->open(source);
        fake::clearCalls();
        return stream;
    }
};

TEST_F(StreamTest, NewStreamHasNoHandleAndUnknownTexts) {
    QMStream stream;
    EXPECT_EQ(stream.handle, 0u);
    EXPECT_EQ(stream.title, "(unknown)");
    EXPECT_EQ(stream.artist, "(unknown)");
    EXPECT_EQ(stream.album, "(unknown)");
    EXPECT_EQ(stream.infoToggle, 1);
    EXPECT_EQ(stream.spectrumBands, QMSpectrumBands{});
}

struct CreationCase {
    const char* source;
    const char* call;  // the creation call; nullptr: none
};

class StreamCreation : public StreamTest, public ::testing::WithParamInterface<CreationCase> {};

// The creation function by kind and exact extension, then the stream is
// started.
TEST_P(StreamCreation, ChoosesTheCreationFunctionAndStartsPlaying) {
    const CreationCase& c = GetParam();
    QMStream stream;
    stream.open(c.source);
    if (c.call == nullptr) {
        EXPECT_EQ(stream.handle, 0u);
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(0)", "ChannelPlay(0,0)"));
        return;
    }
    ASSERT_NE(stream.handle, 0u);
    EXPECT_THAT(fake::calls(), ElementsAre(c.call, "ChannelIsActive(" + h(stream.handle) + ")",
                                           "ChannelPlay(" + h(stream.handle) + ",0)"));
}

#define FILE_CALL(fn, path) #fn "(0," path ",0,0,0x41000000)"
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCreation,
    ::testing::Values(
        CreationCase{"/m/a.mp3", FILE_CALL(StreamCreateFile, "/m/a.mp3")},
        CreationCase{"/m/a.flac", FILE_CALL(FLAC_StreamCreateFile, "/m/a.flac")},
        CreationCase{"/m/a.FLAC", FILE_CALL(StreamCreateFile, "/m/a.FLAC")},  // exact: capitals are not FLAC
        CreationCase{"/m/a.ape", FILE_CALL(APE_StreamCreateFile, "/m/a.ape")},
        CreationCase{"/m/a.opus", FILE_CALL(OPUS_StreamCreateFile, "/m/a.opus")},
        CreationCase{"/m/a.wv", FILE_CALL(WV_StreamCreateFile, "/m/a.wv")},
        CreationCase{"/m/a.ogg", FILE_CALL(StreamCreateFile, "/m/a.ogg")},
        CreationCase{"/m/a.flac.wv", FILE_CALL(WV_StreamCreateFile, "/m/a.flac.wv")},
        CreationCase{"/m/http/a.flac", FILE_CALL(FLAC_StreamCreateFile, "/m/http/a.flac")},
        CreationCase{"/m/my https mirror/a.ape", FILE_CALL(APE_StreamCreateFile, "/m/my https mirror/a.ape")},
        CreationCase{"/m.d/noext", FILE_CALL(StreamCreateFile, "/m.d/noext")},  // the last "." anywhere
        CreationCase{"HTTP://127.0.0.1:9/live", "StreamCreateURL(HTTP://127.0.0.1:9/live,0,0x0,null,null)"},
        CreationCase{"https://127.0.0.1:9/a.flac",
                     "StreamCreateURL(https://127.0.0.1:9/a.flac,0,0x0,null,null)"},
        CreationCase{"/m/noext", nullptr}, CreationCase{"", nullptr}));
#undef FILE_CALL

TEST_F(StreamTest, OpenFreesTheStreamItHoldsFirst) {
    QMStream stream;
    stream.open("/m/a.mp3");
    const HSTREAM first = stream.handle;
    fake::clearCalls();
    stream.open("/m/b.mp3");
    ASSERT_FALSE(fake::calls().empty());
    EXPECT_EQ(fake::calls().front(), "StreamFree(" + h(first) + ")");
    EXPECT_FALSE(fake::exists(first));
    EXPECT_NE(stream.handle, first);
}

TEST_F(StreamTest, DestructionFreesTheLibraryStream) {
    HSTREAM handle = 0;
    {
        auto stream = opened();
        handle = stream->handle;
    }
    EXPECT_THAT(fake::calls(), ElementsAre("StreamFree(" + h(handle) + ")"));
    EXPECT_FALSE(fake::exists(handle));
}

TEST_F(StreamTest, FailedCreationLeavesNoHandleAndIsNotPlaying) {
    fake::setCreationFails(true);
    QMStream stream;
    stream.open("/m/missing.mp3");
    EXPECT_EQ(stream.handle, 0u);
    EXPECT_FALSE(stream.isPlaying());
    EXPECT_EQ(stream.position(), 0.0);
    EXPECT_EQ(stream.length(), 0.0);
}

TEST_F(StreamTest, PlayOnAPlayingStreamMakesNoCall) {
    auto stream = opened();
    stream->play();
    EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(" + h(stream->handle) + ")"));
}

TEST_F(StreamTest, PlayResumesAPausedOrStoppedStreamWithoutRestart) {
    auto stream = opened();
    for (DWORD state : {BASS_ACTIVE_PAUSED, BASS_ACTIVE_STOPPED, BASS_ACTIVE_STALLED}) {
        fake::setActive(stream->handle, state);
        fake::clearCalls();
        stream->play();
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(" + h(stream->handle) + ")",
                                               "ChannelPlay(" + h(stream->handle) + ",0)"))
            << state;
    }
}

TEST_F(StreamTest, PauseFadesOutOver300msThenThePauseSyncPausesTheChannel) {
    auto stream = opened();
    const std::string s = h(stream->handle);
    stream->pause();
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelIsActive(" + s + ")", "ChannelSlideAttribute(" + s + ",2,0,300)",
                            "ChannelSetSync(" + s + ",0x5,0,proc,null)"));
    // During the fade the library still reports playing; the stream does not.
    EXPECT_FALSE(stream->isPlaying());
    fake::clearCalls();
    EXPECT_EQ(fake::fireSlideEnd(stream->handle), 1);
    EXPECT_THAT(fake::calls(), ElementsAre("ChannelPause(" + s + ")"));
    EXPECT_FALSE(stream->isPlaying());
}

TEST_F(StreamTest, PauseOnAStreamThatIsNotPlayingRegistersNoSync) {
    auto stream = opened();
    for (DWORD state : {BASS_ACTIVE_PAUSED, BASS_ACTIVE_STOPPED, BASS_ACTIVE_STALLED}) {
        fake::setActive(stream->handle, state);
        fake::clearCalls();
        stream->pause();
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(" + h(stream->handle) + ")")) << state;
    }
}

TEST_F(StreamTest, IsPlayingOnlyWhenPlayingAndNotSliding) {
    auto stream = opened();
    struct Case {
        DWORD state;
        bool sliding;
        bool playing;
    };
    for (const Case& c : {Case{BASS_ACTIVE_PLAYING, false, true}, Case{BASS_ACTIVE_PLAYING, true, false},
                          Case{BASS_ACTIVE_PAUSED, false, false}, Case{BASS_ACTIVE_STALLED, false, false},
                          Case{BASS_ACTIVE_STOPPED, false, false}}) {
        fake::setActive(stream->handle, c.state);
        fake::setSliding(stream->handle, c.sliding);
        EXPECT_EQ(stream->isPlaying(), c.playing) << c.state << " " << c.sliding;
    }
}

TEST_F(StreamTest, PositionAndLengthInSecondsOrZeroWhenTheLibraryCannotTell) {
    auto stream = opened();
    EXPECT_EQ(stream->length(), 0.0);  // unknown length: the library answers (QWORD)-1
    fake::setLengthBytes(stream->handle, 352800ull * 3);
    EXPECT_DOUBLE_EQ(stream->length(), 3.0);
    stream->setPosition(1.5);
    EXPECT_DOUBLE_EQ(stream->position(), 1.5);
    const std::string s = h(stream->handle);
    fake::clearCalls();
    stream->setPosition(2.0);
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelSeconds2Bytes(" + s + ",2)", "ChannelSetPosition(" + s + ",705600,0)"));
    fake::clearCalls();
    stream->setPosition(-4.0);  // clamped to the start
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelSeconds2Bytes(" + s + ",0)", "ChannelSetPosition(" + s + ",0,0)"));
}

TEST_F(StreamTest, VolumePanAndEndSyncPassTheirValuesOn) {
    auto stream = opened();
    const std::string s = h(stream->handle);
    stream->setVolume(0.25f);
    stream->setPan(-1.0f);
    const HSYNC sync = stream->setEndSync(&QMStream::pauseAtSlideEnd);
    EXPECT_NE(sync, 0u);
    EXPECT_EQ(fake::liveEndSync(stream->handle), sync);
    EXPECT_THAT(fake::calls(),
                ElementsAre("ChannelSetAttribute(" + s + ",2,0.25)", "ChannelSetAttribute(" + s + ",3,-1)",
                            "ChannelSetSync(" + s + ",0x80000002,0,proc,null)"));
}

// The library's reason, and what it means for a file and for an address.
struct FailureCase {
    DWORD library;
    QMStreamFailure file;
    QMStreamFailure address;
};
constexpr FailureCase kFailures[] = {
    {HALYARD_FAILURE_NONE, QMStreamFailure::None, QMStreamFailure::None},
    {HALYARD_FAILURE_FILE_OPEN, QMStreamFailure::CannotOpen, QMStreamFailure::CannotOpen},
    {HALYARD_FAILURE_NOT_AUDIO, QMStreamFailure::NotAudio, QMStreamFailure::NoAudioFromServer},
    {HALYARD_FAILURE_REFUSED, QMStreamFailure::Refused, QMStreamFailure::Refused},
    {HALYARD_FAILURE_NOT_FOUND, QMStreamFailure::NotFound, QMStreamFailure::NotFound},
    {HALYARD_FAILURE_HTTP_ERROR, QMStreamFailure::ServerError, QMStreamFailure::ServerError},
    {HALYARD_FAILURE_TIMED_OUT, QMStreamFailure::TimedOut, QMStreamFailure::TimedOut},
    {HALYARD_FAILURE_PROTOCOL, QMStreamFailure::ProtocolRefused, QMStreamFailure::ProtocolRefused},
    {HALYARD_FAILURE_NO_DECODER, QMStreamFailure::NoDecoder, QMStreamFailure::NoDecoder},
    {HALYARD_FAILURE_UNTRUSTED, QMStreamFailure::Untrusted, QMStreamFailure::Untrusted},
    {HALYARD_FAILURE_REDIRECT_LOOP, QMStreamFailure::RedirectLoop, QMStreamFailure::RedirectLoop},
    {HALYARD_FAILURE_STALLED, QMStreamFailure::Stalled, QMStreamFailure::Stalled},
    // a reason this build does not know still fails
    {1234, QMStreamFailure::CannotOpen, QMStreamFailure::CannotOpen},
};

// A live stream's failure is the library's answer for its handle, asked
// each time (a URL fails after it was created).
TEST_F(StreamTest, FailureOfALiveStreamIsTheLibrarysAnswerForItsHandle) {
    auto stream = opened("HTTP://radio.example/live");
    for (const FailureCase& c : kFailures) {
        fake::setFailure(stream->handle, c.library);
        fake::clearCalls();
        EXPECT_EQ(stream->failure(), c.address) << c.library;
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelGetFailure(" + h(stream->handle) + ")"));
    }
}

// A failed creation is asked about at once, on the creating thread, and
// kept; a later failed creation elsewhere does not change it.
TEST_F(StreamTest, AFailedCreationKeepsTheReasonItHadWhenItFailed) {
    for (const FailureCase& c : kFailures) {
        if (c.library == HALYARD_FAILURE_NONE) continue;
        fake::setCreationFails(true, c.library);
        QMStream stream;
        stream.open("/m/a.flac");
        ASSERT_EQ(stream.handle, 0u);
        EXPECT_THAT(fake::calls(),
                    ElementsAre("FLAC_StreamCreateFile(0,/m/a.flac,0,0,0x41000000)", "ChannelGetFailure(0)",
                                "ChannelIsActive(0)", "ChannelPlay(0,0)"));
        fake::setCreationFails(true, HALYARD_FAILURE_NOT_AUDIO);
        QMStream other;
        other.open("/m/b.mp3");
        fake::clearCalls();
        EXPECT_EQ(stream.failure(), c.file) << c.library;
        EXPECT_THAT(fake::calls(), IsEmpty());
    }
    fake::setCreationFails(false);
    QMStream stream;
    stream.open("/m/a.flac");  // opened again: plays
    EXPECT_EQ(stream.failure(), QMStreamFailure::None);
}

// Sources the library is never asked to open: a name without an extension,
// and addresses of kinds that are not played, whatever their case.
TEST_F(StreamTest, SourcesThatCannotPlayFailWithoutAskingTheLibrary) {
    const struct {
        const char* source;
        QMStreamFailure why;
    } cases[] = {
        {"noextension", QMStreamFailure::CannotOpen},
        {"ftp://files.example/a.mp3", QMStreamFailure::UnplayableAddress},
        {"FTP://files.example/a.mp3", QMStreamFailure::UnplayableAddress},
        {"rtsp://radio.example/live.mp3", QMStreamFailure::UnplayableAddress},
        {"data:audio/mpeg;base64,AAAA.mp3", QMStreamFailure::UnplayableAddress},
        {"mms://radio.example/live.wma", QMStreamFailure::UnplayableAddress},
        {"file://nas/music/a.mp3", QMStreamFailure::UnplayableAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        fake::clearCalls();
        QMStream stream;
        stream.open(c.source);
        EXPECT_EQ(stream.failure(), c.why);
        EXPECT_THAT(fake::calls(), ElementsAre("ChannelIsActive(0)", "ChannelPlay(0,0)"));
        QMStream follower;
        fake::clearCalls();
        EXPECT_FALSE(follower.openQueued(c.source, 1));
        EXPECT_EQ(follower.failure(), c.why == QMStreamFailure::CannotOpen ? QMStreamFailure::None : c.why);
        EXPECT_THAT(fake::calls(), IsEmpty());
    }
    EXPECT_EQ(QMStream().failure(), QMStreamFailure::None);  // never opened
}

TEST_F(StreamTest, InfoTextAlternatesArtistAndAlbumFromEachOpen) {
    QMStream stream;
    stream.artist = "Artist";
    stream.album = "Album";
    stream.open("/m/a.mp3");
    EXPECT_EQ(stream.nextInfoText(), "Artist");
    EXPECT_EQ(stream.nextInfoText(), "Album");
    EXPECT_EQ(stream.nextInfoText(), "Artist");
    stream.open("/m/b.mp3");  // starts again with the artist
    EXPECT_EQ(stream.nextInfoText(), "Artist");
}

}  // namespace
