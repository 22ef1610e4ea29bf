// The rules of a stream on the line of output frames, without threads,
// clocks or sleeps: each scenario is a script of frame counts (what was
// decoded, what the output rendered and heard) and what the timeline must
// make of it. The content of a stream names its own frames (stream frame i
// is ((i + 1) / 2^16, -(i + 1) / 2^16), exact in a float), so every piece
// rendered shows which frames it carries and at what gain.
#include "audio/ChannelTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using halyard::audio::ChannelTimeline;
using halyard::audio::Demand;
using halyard::audio::MixExtent;
using halyard::audio::Sync;
using halyard::audio::SyncCall;

namespace {

constexpr float kUnit = 1.0f / 65536.0f;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Stream frames [from, from + count), as the decoder gives them.
std::vector<float> framesFrom(std::uint64_t from, std::size_t count) {
    std::vector<float> f(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        f[2 * i] = static_cast<float>(from + i + 1) * kUnit;
        f[2 * i + 1] = -static_cast<float>(from + i + 1) * kUnit;
    }
    return f;
}

// The stream frame a rendered frame carries at unity (-1: silence).
std::int64_t frameIn(const std::vector<float>& piece, std::size_t i) {
    return static_cast<std::int64_t>(std::lround(piece[2 * i] / kUnit)) - 1;
}

int calls = 0;
void countCall(HSYNC, DWORD, DWORD, void*) {
    ++calls;
}

// One stream and the output frame counter, driven as the mixer and the
// callback thread drive a channel.
struct Script {
    explicit Script(std::size_t frames, bool decoderAtEnd = true, DWORD handle = 1) : tl(handle) {
        const std::vector<float> f = framesFrom(0, frames);
        tl.prefill(f.data(), frames, decoderAtEnd ? static_cast<std::int64_t>(frames) : -1);
        tl.setFormat(static_cast<std::int64_t>(frames), true);
    }
    // Renders `n` frames from the output frame counter on, as one piece.
    bool render(std::size_t n) {
        piece.assign(2 * n, std::numeric_limits<float>::quiet_NaN());
        bool blank = true;
        extent = MixExtent{};
        const bool signal = tl.mix(piece.data(), n, rendered, &blank, &extent);
        if (blank) std::fill(piece.begin(), piece.end(), 0.0f);
        rendered += n;
        return signal;
    }
    std::vector<SyncCall> collect(std::uint64_t played) {
        std::vector<SyncCall> due;
        next = kNone;
        tl.collectDue(played, due, &next);
        return due;
    }
    HSYNC addSync(DWORD type, std::uint64_t frames = 0) {
        const HSYNC h = ++lastSync;
        tl.addSync(Sync{h, type, &countCall, nullptr, frames});
        return h;
    }
    // The decoder's part in a seek: it takes the target and delivers the
    // stream from there to `end`, where it ends.
    void decodeSeek(std::uint64_t end) {
        std::uint64_t target = 0;
        ASSERT_TRUE(tl.takeSeek(&target));
        const std::vector<float> f = framesFrom(target, static_cast<std::size_t>(end - target));
        tl.framesArrived(f.data(), f.size() / 2, false);
        tl.decoderEnded();
    }
    float volume(std::uint64_t played) const {
        float v = -1;
        tl.attribute(BASS_ATTRIB_VOL, &v, played);
        return v;
    }

    ChannelTimeline tl;
    std::uint64_t rendered = 0;
    std::vector<float> piece;
    MixExtent extent;
    std::uint64_t next = kNone;
    HSYNC lastSync = 0;
};

bool hasCall(const std::vector<SyncCall>& due, HSYNC sync) {
    for (const SyncCall& c : due)
        if (c.sync == sync) return true;
    return false;
}

// --- Positions, and frames rendered but dropped unheard ------------------

TEST(ChannelTimelineTest, FramesDroppedUnheardComeAgainFromWhereTheyWereDropped) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;  // rendered in turn from frame 0
        std::uint64_t dropFrom;           // the output drops what it holds from here
        std::uint64_t resumesAt;          // stream frame mixed next
    };
    const std::vector<Case> cases = {
        {"nothing dropped", {4096, 4096}, 8192, 8192},
        {"inside the last piece", {4096, 4096}, 5000, 5000},
        {"across pieces", {1000, 1000, 1000, 1000}, 1500, 1500},
        {"all of it", {4096, 4096}, 0, 0},
        // The ring keeps the last kKeepBackFrames read, and no more.
        {"more than the ring keeps", {8192, 8192, 8192}, 0, 24576 - ChannelTimeline::kKeepBackFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(30000);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        for (std::size_t n : c.pieces) s.render(n);
        s.tl.rewind(c.dropFrom);
        s.rendered = c.dropFrom;
        EXPECT_EQ(s.tl.position(c.dropFrom), c.resumesAt);
        s.render(16);
        EXPECT_EQ(frameIn(s.piece, 0), static_cast<std::int64_t>(c.resumesAt));
        EXPECT_EQ(frameIn(s.piece, 15), static_cast<std::int64_t>(c.resumesAt + 15));
    }
}

TEST(ChannelTimelineTest, ThePositionHeardFollowsThePlayedFramesThroughPiecesAndSeeks) {
    Script s(20000, false);
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    s.render(1000);
    s.render(1000);
    struct Probe {
        std::uint64_t played, position;
    };
    for (const Probe& p :
         std::vector<Probe>{{0, 0}, {1, 1}, {999, 999}, {1000, 1000}, {1700, 1700}, {5000, 2000}})
        EXPECT_EQ(s.tl.position(p.played), p.position) << "played " << p.played;
    // A seek is the new position at once, and the frames after it carry on
    // from the target.
    ASSERT_EQ(s.tl.seek(12345), BASS_OK);
    EXPECT_EQ(s.tl.position(1500), 12345u);
    s.decodeSeek(20000);
    s.render(100);
    EXPECT_EQ(frameIn(s.piece, 0), 12345);
    EXPECT_EQ(s.tl.position(2000 + 40), 12345u + 40);
    // Past the length is refused; a seek to the very end is not.
    EXPECT_EQ(s.tl.seek(20001), BASS_ERROR_POSITION);
    EXPECT_EQ(s.tl.seek(20000), BASS_OK);
}

// --- Volume, pan, ReplayGain and slides ---------------------------------

TEST(ChannelTimelineTest, EachSideIsScaledByVolumePanAndReplayGainAndUnityCopiesBitForBit) {
    struct Case {
        float volume, pan, gain, left, right;
    };
    const std::vector<Case> cases = {
        {1.0f, 0.0f, 1.0f, 1.0f, 1.0f},  {0.5f, 0.0f, 1.0f, 0.5f, 0.5f},
        {1.0f, -1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.25f, 1.0f, 0.75f, 1.0f},
        {0.5f, -0.5f, 2.0f, 1.0f, 0.5f}, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {1.0f, 0.0f, 0.5f, 0.5f, 0.5f},  {2.0f, 3.0f, 99.0f, 0.0f, HALYARD_REPLAYGAIN_MAX},  // clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan << " gain " << c.gain);
        Script s(5000);
        ASSERT_TRUE(s.tl.setAttribute(BASS_ATTRIB_VOL, c.volume));
        ASSERT_TRUE(s.tl.setAttribute(BASS_ATTRIB_PAN, c.pan));
        ASSERT_TRUE(s.tl.setAttribute(HALYARD_ATTRIB_REPLAYGAIN, c.gain));
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(4096);
        const std::vector<float> in = framesFrom(0, 4096);
        std::size_t bad = 0;
        for (std::size_t i = 0; i < 4096; ++i) {
            bad += s.piece[2 * i] != in[2 * i] * c.left;
            bad += s.piece[2 * i + 1] != in[2 * i + 1] * c.right;
        }
        EXPECT_EQ(bad, 0u);
    }
    Script s(10);
    EXPECT_FALSE(s.tl.setAttribute(0x7fff, 1.0f));  // no such attribute
}

// A ramp is a function of the output frame it plays at: the k-th frame of
// a slide over F frames is at from + (to - from) * k / F.
TEST(ChannelTimelineTest, ASlideRampsPerOutputFrameAndIsDueOnceItsLastFrameIsHeard) {
    struct Case {
        const char* name;
        std::size_t slideFrames;
        std::vector<std::size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"inside one piece", 1000, {4096}},
        {"across pieces", 6000, {4096, 4096}},
        {"ending on a piece's last frame", 4096, {4096, 100}},
        {"one frame", 1, {64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(20000);
        const HSYNC slide = s.addSync(BASS_SYNC_SLIDE);
        s.tl.slideVolume(0.0f, c.slideFrames, 0);
        // Set before the play: not heard, so not due, however long it waits.
        EXPECT_TRUE(s.collect(10 * c.slideFrames).empty());
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        bool signalled = false;
        std::size_t bad = 0;
        for (std::size_t n : c.pieces) {
            const std::uint64_t start = s.rendered;
            signalled = s.render(n) || signalled;
            for (std::size_t i = 0; i < n; ++i) {
                const double k = static_cast<double>(start + i + 1);
                const double g = std::max(0.0, 1.0 - k / static_cast<double>(c.slideFrames));
                bad += std::fabs(s.piece[2 * i] - static_cast<float>(start + i + 1) * kUnit * g) > 1e-7;
            }
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_TRUE(signalled);  // its end was rendered: the callback thread must look
        // Not due before its last frame is heard; then once.
        EXPECT_TRUE(s.collect(c.slideFrames - 1).empty());
        EXPECT_EQ(s.next, c.slideFrames);
        EXPECT_TRUE(s.tl.volumeSliding());
        const std::vector<SyncCall> due = s.collect(c.slideFrames);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].sync, slide);
        EXPECT_EQ(due[0].at, c.slideFrames);
        EXPECT_FALSE(s.tl.volumeSliding());
        EXPECT_EQ(s.volume(c.slideFrames), 0.0f);
        EXPECT_TRUE(s.collect(c.slideFrames + 1).empty());
    }
}

// While a finished slide's syncs have not run, the channel holds the output
// (a sync may pause it); once they ran, it asks again.
TEST(ChannelTimelineTest, AFinishedSlideHoldsTheOutputUntilItsSyncsHaveRun) {
    for (bool pauseInSync : {false, true}) {
        SCOPED_TRACE(pauseInSync ? "the sync pauses" : "the sync does nothing");
        Script s(20000);
        s.addSync(BASS_SYNC_SLIDE);
        s.tl.slideVolume(0.5f, 1000, 0);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        bool endMarked = false;
        EXPECT_EQ(s.tl.demand(0, 4096, 0, &endMarked), Demand::Play);
        s.render(1024);
        EXPECT_EQ(s.tl.demand(s.rendered, 4096, 0, &endMarked), Demand::Waiting);  // its end is not heard yet
        ASSERT_EQ(s.collect(1000).size(), 1u);
        EXPECT_EQ(s.tl.demand(s.rendered, 4096, 0, &endMarked), Demand::Waiting);  // its syncs run
        if (pauseInSync) {
            EXPECT_EQ(s.tl.pause(), BASS_OK);
        }
        EXPECT_TRUE(s.tl.releaseSyncHold());
        EXPECT_FALSE(s.tl.releaseSyncHold());
        EXPECT_EQ(s.tl.demand(s.rendered, 4096, 0, &endMarked), pauseInSync ? Demand::Idle : Demand::Play);
        EXPECT_FALSE(endMarked);
    }
}

// A pause in the middle of a ramp: the ramp runs on the output's frames,
// so the frames after the resume are at the volume of where they play, and
// a slide whose end passed while paused ends on the resume's first piece.
TEST(ChannelTimelineTest, APauseInTheMiddleOfARampResumesOnTheOutputsFrames) {
    struct Case {
        const char* name;
        std::uint64_t pausedFor;  // output frames rendered for others while paused
        float volumeOnResume;     // of the first frame mixed after the resume
        bool endedWhilePaused;
    };
    // A slide 1 -> 0 over 4000 frames from output frame 0; paused at 1000.
    const std::vector<Case> cases = {
        {"resumed at once", 0, 1.0f - 1001.0f / 4000.0f, false},
        {"resumed further along", 2000, 1.0f - 3001.0f / 4000.0f, false},
        {"resumed after its end", 5000, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(20000);
        const HSYNC slide = s.addSync(BASS_SYNC_SLIDE);
        s.tl.slideVolume(0.0f, 4000, 0);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(1000);
        ASSERT_EQ(s.tl.pause(), BASS_OK);
        EXPECT_EQ(s.tl.pause(), BASS_ERROR_ALREADY);
        EXPECT_EQ(s.tl.activity(1000), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
        EXPECT_FLOAT_EQ(s.volume(1000), 1.0f - 1000.0f / 4000.0f);
        // Paused, it gives nothing; the output goes on without it.
        EXPECT_FALSE(s.render(static_cast<std::size_t>(c.pausedFor) + 1));
        EXPECT_EQ(s.piece[0], 0.0f);
        s.rendered = 1000 + c.pausedFor;
        EXPECT_EQ(s.tl.position(s.rendered), 1000u);  // it holds still
        // Its slide is never due while it is not heard.
        EXPECT_TRUE(s.collect(s.rendered).empty());
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        const std::uint64_t resumedAt = s.rendered;
        const bool signalled = s.render(4096);
        EXPECT_NEAR(s.piece[0], 1001.0f * kUnit * c.volumeOnResume, 1e-7);
        EXPECT_TRUE(signalled);
        // Due once its last frame (output frame 4000) has been heard, or at
        // the first look after the resume when that was before.
        const std::uint64_t heard = std::max<std::uint64_t>(4000, resumedAt);
        if (!c.endedWhilePaused) {
            EXPECT_TRUE(s.collect(heard - 1).empty());
        }
        const std::vector<SyncCall> due = s.collect(heard);
        EXPECT_TRUE(hasCall(due, slide));
        EXPECT_EQ(s.volume(heard), 0.0f);
    }
}

// The pause-at-fade-end pattern: a slide to 0 whose sync pauses the
// channel. What the output held beyond what was heard is dropped; the
// channel then stands where the fade reached silence (the k-th frame of a
// slide over F is at 1 - k / F: frame 4409 of 4410 is the first at 0), not
// where the dropped frames began, and resumes from there.
TEST(ChannelTimelineTest, APauseAfterAFadeStandsWhereTheSoundStopped) {
    struct Case {
        const char* name;
        std::uint64_t heardAtPause;  // what the output had played when the sync paused it
    };
    for (const Case& c : std::vector<Case>{{"paused as the slide ends", 4410}, {"paused later", 6000}}) {
        SCOPED_TRACE(c.name);
        Script s(20000);
        s.addSync(BASS_SYNC_SLIDE);
        s.tl.slideVolume(0.0f, 4410, 0);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(4096);
        s.render(4096);
        ASSERT_EQ(s.collect(c.heardAtPause).size(), 1u);
        ASSERT_EQ(s.tl.pause(), BASS_OK);  // from the sync
        s.tl.releaseSyncHold();
        s.tl.rewind(c.heardAtPause);
        s.rendered = c.heardAtPause;
        EXPECT_EQ(s.tl.position(c.heardAtPause), 4409u);
        s.render(4096);  // others play on
        EXPECT_EQ(s.tl.position(s.rendered), 4409u);
        ASSERT_TRUE(s.tl.setAttribute(BASS_ATTRIB_VOL, 1.0f));
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(16);
        EXPECT_EQ(frameIn(s.piece, 0), 4409);
    }
}

TEST(ChannelTimelineTest, SettingTheVolumeEndsASlideWithoutItsSync) {
    Script s(3000);
    s.addSync(BASS_SYNC_SLIDE);
    const HSYNC end = s.addSync(BASS_SYNC_END);
    s.tl.slideVolume(0.0f, 100000, 0);
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    s.render(1000);
    ASSERT_TRUE(s.tl.setAttribute(BASS_ATTRIB_VOL, 0.5f));
    EXPECT_FALSE(s.tl.volumeSliding());
    s.render(4096);
    EXPECT_EQ(s.piece[0], 1001.0f * kUnit * 0.5f);
    const std::vector<SyncCall> due = s.collect(100000);
    ASSERT_EQ(due.size(), 1u);  // the end, not the slide
    EXPECT_EQ(due[0].sync, end);
}

// An end during a slide: the end comes at the last frame, at the ramp's
// volume there, and the slide, never heard to its end, is not due.
TEST(ChannelTimelineTest, AnEndDuringASlideIsDueAtTheLastFrameAndStopsTheStream) {
    Script s(3000);
    const HSYNC end = s.addSync(BASS_SYNC_END);
    const HSYNC once = s.addSync(BASS_SYNC_END | BASS_SYNC_ONETIME);
    s.addSync(BASS_SYNC_SLIDE);
    s.tl.slideVolume(0.0f, 10000, 0);
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    EXPECT_TRUE(s.render(4096));
    EXPECT_TRUE(s.extent.ended);
    EXPECT_EQ(s.extent.soundEnd, 3000u);
    EXPECT_NEAR(s.piece[2 * 2999], 3000.0f * kUnit * (1.0f - 3000.0f / 10000.0f), 1e-7);
    EXPECT_EQ(s.piece[2 * 3000], 0.0f);  // silence after it
    EXPECT_EQ(s.tl.activity(2999), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(s.tl.activity(3000), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_TRUE(s.collect(2999).empty());
    EXPECT_EQ(s.next, 3000u);
    std::vector<SyncCall> due = s.collect(3000);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_TRUE(hasCall(due, end));
    EXPECT_TRUE(hasCall(due, once));
    for (const SyncCall& c : due) EXPECT_EQ(c.at, 3000u);
    EXPECT_TRUE(s.tl.endHeard(3000));
    EXPECT_EQ(s.tl.position(3000), 3000u);
    // Once: the end is not due again, nor is the slide; the one-time sync is
    // gone, the other stays for a play again.
    EXPECT_TRUE(s.collect(20000).empty());
    EXPECT_TRUE(s.tl.hasSync(end));
    EXPECT_FALSE(s.tl.hasSync(once));
    // An end sync set once the end has been heard is due at once, once.
    const HSYNC late = ++s.lastSync;
    EXPECT_TRUE(s.tl.addSync(Sync{late, BASS_SYNC_END, &countCall, nullptr}));
    due = s.collect(20000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].sync, late);
    EXPECT_EQ(due[0].at, 3000u);
    EXPECT_TRUE(s.collect(20000).empty());
}

TEST(ChannelTimelineTest, ANearEndSyncIsDueItsFramesBeforeTheEnd) {
    struct Case {
        std::uint64_t before;  // frames before the end
        std::uint64_t dueAt;   // output frame played
    };
    for (const Case& c : std::vector<Case>{{1000, 4000}, {0, 5000}, {4999, 1}, {9999, 0}}) {
        SCOPED_TRACE(c.before);
        Script s(5000);
        const HSYNC near = s.addSync(HALYARD_SYNC_NEAR_END, c.before);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(4096);
        s.render(4096);
        if (c.dueAt > 0) {
            EXPECT_FALSE(hasCall(s.collect(c.dueAt - 1), near));
            EXPECT_EQ(s.next, c.dueAt);
        }
        EXPECT_TRUE(hasCall(s.collect(c.dueAt), near));
        EXPECT_FALSE(s.tl.hasSync(near));
    }
}

// --- What the channel asks of the output ----------------------------------

TEST(ChannelTimelineTest, DemandSaysWhatTheOutputMayDo) {
    struct Case {
        const char* name;
        std::size_t frames;  // in the ring
        bool decoderAtEnd;
        bool address;
        bool play;
        Demand demand;
        bool endMarked;
    };
    const std::vector<Case> cases = {
        {"stopped", 5000, true, false, false, Demand::Idle, false},
        {"a full block", 5000, false, false, true, Demand::Play, false},
        {"its last frames", 100, true, false, true, Demand::Play, false},
        {"short of a block, more to come", 100, false, false, true, Demand::Waiting, false},
        {"an address short of a block", 100, false, true, true, Demand::Waiting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(c.frames, c.decoderAtEnd);
        if (c.address) s.tl.setAddress();
        if (c.play) {
            ASSERT_EQ(s.tl.play(false), BASS_OK);
        }
        bool endMarked = false;
        EXPECT_EQ(s.tl.demand(0, 4096, 0, &endMarked), c.demand);
        EXPECT_EQ(endMarked, c.endMarked);
    }
    // Nothing left: its end is the frame rendered next, found without a
    // render, and the output waits for it to be heard.
    Script s(100);
    s.addSync(BASS_SYNC_END);
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    s.render(100);
    bool endMarked = false;
    EXPECT_EQ(s.tl.demand(100, 4096, 0, &endMarked), Demand::Waiting);
    EXPECT_TRUE(endMarked);
    EXPECT_EQ(s.tl.activity(100), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    EXPECT_FALSE(s.collect(100).empty());
    EXPECT_EQ(s.tl.demand(100, 4096, 0, &endMarked), Demand::Idle);
}

// An output told to wait is raised once the ring holds what it asked for
// (an address: at its next frames), or when the decoder is about to wait
// for room, however few it asked for.
TEST(ChannelTimelineTest, AWaitingOutputIsRaisedWhenTheFramesItAskedForArrive) {
    struct Case {
        const char* name;
        bool address;
        std::size_t wake;                 // what the output asks to be woken at
        std::vector<std::size_t> pieces;  // delivered in turn
        std::size_t raisedBy;             // the piece that raises it (index; pieces.size(): none)
    };
    const std::vector<Case> cases = {
        {"a file, at its batch", false, 12000, {4000, 4000, 4000, 4000}, 2},
        {"a file, at once", false, 0, {10}, 0},
        {"an address, at its next frames", true, 12000, {10, 10}, 0},
        {"a file asking more than the ring holds", false, 1 << 20, {30000, 30000}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(100, false);
        if (c.address) s.tl.setAddress();
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(100);
        bool endMarked = false;
        ASSERT_EQ(s.tl.demand(s.rendered, 4096, c.wake, &endMarked), Demand::Waiting);
        std::size_t raisedBy = c.pieces.size();
        std::uint64_t at = 100;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const std::vector<float> f = framesFrom(at, c.pieces[i]);
            const auto arrival = s.tl.framesArrived(f.data(), c.pieces[i], false);
            at += arrival.taken;
            if (arrival.raiseOutput && raisedBy == c.pieces.size()) raisedBy = i;
        }
        EXPECT_EQ(raisedBy, c.raisedBy);
    }
}

// A stream queued behind another opens on its decoder's thread: the output
// may have started it, and be waiting for it, before its first frames are
// in. They raise it, also when they are the whole stream.
TEST(ChannelTimelineTest, TheFirstFramesOfAStreamOpenedLateRaiseTheOutputThatWaitsForIt) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the whole stream at once" : "its first frames");
        ChannelTimeline tl(2);
        ASSERT_TRUE(tl.startAt(100));
        bool endMarked = false;
        ASSERT_EQ(tl.demand(100, 4096, 0, &endMarked), Demand::Waiting);
        EXPECT_FALSE(endMarked);
        const std::vector<float> f = framesFrom(0, 5000);
        tl.prefill(f.data(), 5000, whole ? 5000 : -1);
        EXPECT_TRUE(tl.takeOutputWaiting());
        EXPECT_FALSE(tl.takeOutputWaiting());  // once
        EXPECT_EQ(tl.demand(100, 4096, 0, &endMarked), Demand::Play);
        EXPECT_EQ(tl.length(), whole ? 5000 : -1);
    }
}

TEST(ChannelTimelineTest, AnAddressThatRunsDryStalls) {
    Script s(100, false);
    s.tl.setAddress();
    EXPECT_EQ(s.tl.seek(0), BASS_ERROR_NOTAVAIL);
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    EXPECT_EQ(s.tl.activity(0), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    s.render(4096);
    EXPECT_EQ(s.tl.activity(100), static_cast<DWORD>(BASS_ACTIVE_STALLED));
    const std::vector<float> f = framesFrom(100, 10);
    s.tl.framesArrived(f.data(), 10, false);
    EXPECT_EQ(s.tl.activity(100), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    // It cannot start again from the start.
    EXPECT_EQ(s.tl.play(true), BASS_ERROR_NOTAVAIL);
}

// A drop of an address that played: the frames still in the ring play, the
// last of them faded to silence, nothing plays (nor moves the position)
// until the new connection's frames come, which go on from the same stream
// position and are faded in. Gains follow the stream position: frames
// dropped unheard and mixed again are the same.
TEST(ChannelTimelineTest, ADropFadesItsLastFramesOutAndTheNewConnectionsFirstIn) {
    struct Case {
        const char* name;
        std::size_t before;  // frames decoded before the drop
        std::size_t heard;   // of them, mixed before the drop
        std::size_t fade;
    };
    const std::vector<Case> cases = {
        {"the ring holds more than the fade", 3000, 1000, 220},
        {"the ring holds less than the fade", 1100, 1000, 220},
        {"the ring ran dry first (a stall)", 1000, 1000, 220},
        {"a fade of one frame", 3000, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(c.before, false);
        s.tl.setAddress();
        s.tl.setFormat(-1, false);  // a live stream: no length
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(c.heard);
        s.tl.streamDropped(c.fade);
        EXPECT_TRUE(s.tl.reconnecting());
        const std::uint64_t seam = c.before;
        // What is left of the old connection, then silence: the channel
        // stalls, and its position stands at the seam.
        const std::size_t left = c.before - c.heard;
        s.render(left + 500);
        EXPECT_EQ(s.tl.activity(s.rendered), static_cast<DWORD>(BASS_ACTIVE_STALLED));
        EXPECT_EQ(s.tl.position(s.rendered), seam);
        for (std::size_t i = left; i < left + 500; ++i) EXPECT_EQ(s.piece[2 * i], 0.0f) << i;
        // The gain of each old frame: full until the fade, falling to one
        // step above silence at the last.
        float previous = 1.0f;
        for (std::size_t i = 0; i < left; ++i) {
            const std::uint64_t frame = c.heard + i;
            const float gain = s.piece[2 * i] / (static_cast<float>(frame + 1) * kUnit);
            EXPECT_LE(gain, previous + 1e-6f) << frame;
            if (seam - frame > c.fade) {
                EXPECT_EQ(gain, 1.0f) << frame;
            }
            EXPECT_FLOAT_EQ(s.piece[2 * i + 1], -s.piece[2 * i]);
            previous = gain;
        }
        if (left > 0) {
            EXPECT_NEAR(previous, 1.0f / static_cast<float>(c.fade), 1e-6f);
        }
        // The new connection: its frames go on from the seam.
        s.tl.streamBack();
        EXPECT_FALSE(s.tl.reconnecting());
        const std::vector<float> fresh = framesFrom(seam, 2000);
        s.tl.framesArrived(fresh.data(), 2000, false);
        const std::uint64_t firstNew = s.rendered;
        s.render(2000);
        EXPECT_EQ(s.tl.activity(s.rendered), static_cast<DWORD>(BASS_ACTIVE_STALLED));  // dry again
        EXPECT_EQ(s.tl.position(s.rendered), seam + 2000);
        EXPECT_EQ(s.tl.position(firstNew + 10), seam + 10);
        previous = 0.0f;
        for (std::size_t i = 0; i < 2000; ++i) {
            const float gain = s.piece[2 * i] / (static_cast<float>(seam + i + 1) * kUnit);
            EXPECT_GE(gain, previous - 1e-6f) << i;
            if (i + 1 >= c.fade) {
                EXPECT_EQ(gain, 1.0f) << i;
            }
            previous = gain;
        }
        EXPECT_NEAR(s.piece[0] / (static_cast<float>(seam + 1) * kUnit), 1.0f / static_cast<float>(c.fade),
                    1e-6f);
        // Dropped unheard and mixed again: the same samples.
        const std::vector<float> newPiece = s.piece;
        s.tl.rewind(firstNew);
        s.rendered = firstNew;
        s.render(2000);
        EXPECT_EQ(s.piece, newPiece);
    }
}

// The reconnect syncs: due at the next look, in order, with 1 as the
// attempts start and 0 once sound is back; attempts that give up fail the
// channel with their reason.
TEST(ChannelTimelineTest, ADropAndItsReturnAreDueToTheReconnectSyncsInOrder) {
    Script s(1000, false);
    s.tl.setAddress();
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    const HSYNC reconnect = s.addSync(HALYARD_SYNC_RECONNECT);
    const HSYNC failure = s.addSync(HALYARD_SYNC_FAILURE);
    s.render(1000);
    EXPECT_TRUE(s.collect(1000).empty());
    s.tl.streamDropped(100);
    s.tl.streamBack();
    s.tl.streamDropped(100);
    std::vector<SyncCall> due = s.collect(1000);
    ASSERT_EQ(due.size(), 3u);
    const DWORD expected[] = {1, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(due[i].sync, reconnect);
        EXPECT_EQ(due[i].data, expected[i]);
        EXPECT_FALSE(due[i].oneTime);
    }
    EXPECT_TRUE(s.collect(1000).empty());  // each once
    EXPECT_TRUE(s.tl.reconnecting());
    EXPECT_EQ(s.tl.failure(), static_cast<DWORD>(HALYARD_FAILURE_NONE));
    // Given up: it fails with the reason, is no longer reconnecting, and
    // reports itself stopped.
    s.tl.decoderGaveUp(HALYARD_FAILURE_STALLED);
    EXPECT_FALSE(s.tl.reconnecting());
    EXPECT_EQ(s.tl.activity(s.rendered), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    due = s.collect(1000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].sync, failure);
    EXPECT_EQ(due[0].data, static_cast<DWORD>(HALYARD_FAILURE_STALLED));
}

// --- Seeks ----------------------------------------------------------------

// A device output renders on while the decoder seeks: when it rendered
// silence in the place of the target's first frames, it must drop what it
// holds once they come, so that the target is heard without that silence.
TEST(ChannelTimelineTest, ASeekAsksForAResetOnlyWhenSilenceWasRenderedInItsPlace) {
    struct Case {
        const char* name;
        bool renderedWhileSeeking;
        bool droppedBeforeFrames;  // the output dropped what it held before the frames came
        bool reset;
    };
    const std::vector<Case> cases = {
        {"frames came first", false, false, false},
        {"silence rendered in their place", true, false, true},
        {"silence rendered, then dropped", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s(20000);
        ASSERT_EQ(s.tl.play(false), BASS_OK);
        s.render(4096);
        ASSERT_EQ(s.tl.seek(10000), BASS_OK);
        if (c.renderedWhileSeeking) s.render(1024);
        if (c.droppedBeforeFrames) s.tl.rewind(4096);
        EXPECT_FALSE(s.tl.takeReset());
        s.decodeSeek(20000);
        EXPECT_EQ(s.tl.takeReset(), c.reset);
        EXPECT_FALSE(s.tl.takeReset());  // once
    }
}

// Frames of a seek's older generation are the decoder's to drop: the
// timeline gives it the new generation, and each seek's target once.
TEST(ChannelTimelineTest, EachSeekIsANewGenerationWithItsTargetGivenOnce) {
    Script s(20000, false);
    const std::uint64_t first = s.tl.generation();
    std::uint64_t target = 0;
    EXPECT_FALSE(s.tl.takeSeek(&target));
    ASSERT_EQ(s.tl.seek(500), BASS_OK);
    ASSERT_EQ(s.tl.seek(700), BASS_OK);  // the later one wins
    EXPECT_EQ(s.tl.generation(), first + 2);
    EXPECT_TRUE(s.tl.seekPending());
    ASSERT_TRUE(s.tl.takeSeek(&target));
    EXPECT_EQ(target, 700u);
    EXPECT_FALSE(s.tl.takeSeek(&target));
    // A restart of an ended stream is a seek to 0.
    Script e(100);
    e.addSync(BASS_SYNC_END);
    ASSERT_EQ(e.tl.play(false), BASS_OK);
    e.render(4096);
    ASSERT_FALSE(e.collect(100).empty());
    ASSERT_EQ(e.tl.play(false), BASS_OK);
    ASSERT_TRUE(e.tl.takeSeek(&target));
    EXPECT_EQ(target, 0u);
    EXPECT_EQ(e.tl.position(100), 0u);
}

TEST(ChannelTimelineTest, ASeekPastTheEndOfAStreamOfUnknownLengthLandsOnItsEnd) {
    ChannelTimeline tl(1);
    tl.setFormat(-1, true);
    ASSERT_EQ(tl.seek(1u << 30), BASS_OK);  // no length to refuse it by
    std::uint64_t target = 0;
    ASSERT_TRUE(tl.takeSeek(&target));
    tl.decoderEnded();  // the decoder found no frame at the target
    tl.streamEnded(132300);
    EXPECT_EQ(tl.length(), 132300);
    EXPECT_EQ(tl.position(0), 132300u);
}

// --- Joins ----------------------------------------------------------------

// Two streams joined as the mixer joins them: the next starts at the output
// frame after the last of the first, in the same piece.
struct Join {
    Join(std::size_t firstFrames, std::size_t nextFrames) : a(firstFrames, true, 1), b(nextFrames, true, 2) {
        EXPECT_EQ(a.tl.setSuccessor(2), BASS_OK);
    }
    // Renders `n` frames of both into `out`, handing off as the mixer does.
    void render(std::size_t n) {
        std::vector<float> piece(2 * n);
        bool blank = true;
        MixExtent extent;
        a.tl.mix(piece.data(), n, rendered, &blank, &extent);
        std::uint64_t at = 0;
        if (a.tl.takeHandOff(rendered + n, &at) == 2) {
            EXPECT_TRUE(b.tl.startAt(at));
        }
        b.tl.mix(piece.data(), n, rendered, &blank, &extent);
        if (blank) std::fill(piece.begin(), piece.end(), 0.0f);
        out.insert(out.end(), piece.begin(), piece.end());
        rendered += n;
    }
    Script a, b;
    std::uint64_t rendered = 0;
    std::vector<float> out;
};

TEST(ChannelTimelineTest, AJoinedStreamStartsAtTheFrameAfterTheLastOfTheOneBefore) {
    struct Case {
        const char* name;
        std::size_t firstFrames, block;
        std::int64_t seekAt;  // output frame at which the first seeks (-1: none)
        std::uint64_t seekTo;
    };
    const std::vector<Case> cases = {
        {"inside a block", 5000, 4096, -1, 0},
        {"on a block's edge", 8192, 4096, -1, 0},
        {"small blocks", 5000, 333, -1, 0},
        {"a seek while the join is queued", 9000, 4096, 4096, 2000},
        {"a seek back to the start while queued", 6000, 1024, 5120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Join j(c.firstFrames, 3000);
        ASSERT_EQ(j.a.tl.play(false), BASS_OK);
        std::vector<float> want;
        std::uint64_t from = 0;
        while (j.rendered < 12000) {
            if (c.seekAt >= 0 && j.rendered == static_cast<std::uint64_t>(c.seekAt)) {
                const std::vector<float> before = framesFrom(0, static_cast<std::size_t>(c.seekAt));
                want.insert(want.end(), before.begin(), before.end());
                ASSERT_EQ(j.a.tl.seek(c.seekTo), BASS_OK);
                j.a.decodeSeek(c.firstFrames);
                from = c.seekTo;
                EXPECT_TRUE(j.a.tl.hasSuccessor());
            }
            j.render(c.block);
        }
        const std::vector<float> rest = framesFrom(from, static_cast<std::size_t>(c.firstFrames - from));
        want.insert(want.end(), rest.begin(), rest.end());
        const std::vector<float> next = framesFrom(0, 3000);
        want.insert(want.end(), next.begin(), next.end());
        want.resize(j.out.size(), 0.0f);
        std::size_t bad = 0, firstBad = want.size();
        for (std::size_t i = 0; i < want.size(); ++i)
            if (j.out[i] != want[i]) {
                ++bad;
                firstBad = std::min(firstBad, i / 2);
            }
        EXPECT_EQ(bad, 0u) << "first at output frame " << firstBad;
    }
}

// Undoing a join: before its start was mixed nothing is to undo; mixed but
// not heard, the next goes back to waiting (the output drops what it holds
// and mixes the end of the first again, alone); heard, it stays.
TEST(ChannelTimelineTest, AJoinIsUndoneUntilTheStartOfTheNextHasBeenHeard) {
    struct Case {
        const char* name;
        std::uint64_t played;  // when the join is undone
        bool started, heard;
    };
    // The first ends at output frame 5000, rendered in pieces of 4096.
    const std::vector<Case> cases = {
        {"not mixed yet", 4096, false, false},
        {"mixed, not heard", 4999, true, false},
        {"heard", 5000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Join j(5000, 3000);
        ASSERT_EQ(j.a.tl.play(false), BASS_OK);
        j.render(4096);
        if (c.started) j.render(4096);
        bool started = false, heard = false;
        EXPECT_EQ(j.a.tl.takeSuccessor(c.played, &started, &heard), 2u);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(j.a.tl.hasSuccessor(), c.heard);
        if (c.started && !c.heard) {
            // As the mixer undoes it: the next waits again at its start, and
            // the output's reset drops what followed what was heard.
            j.b.tl.takeBackStart();
            j.a.tl.rewind(c.played);
            j.b.tl.rewind(c.played);
            EXPECT_TRUE(j.b.tl.queueable());
            EXPECT_EQ(j.b.tl.position(0), 0u);
            j.a.rendered = c.played;
            j.a.render(4096);
            EXPECT_EQ(frameIn(j.a.piece, 0), static_cast<std::int64_t>(c.played));
            EXPECT_EQ(frameIn(j.a.piece, 5000 - c.played), -1);  // silence after its end: nothing follows
        }
    }
}

TEST(ChannelTimelineTest, OnlyAStreamNeverPlayedCanBeQueuedAndAnEndedOneTakesNoSuccessor) {
    Script s(100);
    EXPECT_TRUE(s.tl.queueable());
    ASSERT_EQ(s.tl.play(false), BASS_OK);
    EXPECT_FALSE(s.tl.queueable());
    s.render(4096);
    EXPECT_EQ(s.tl.setSuccessor(7), BASS_ERROR_ALREADY);  // its end was mixed
    EXPECT_EQ(s.tl.setSuccessor(0), BASS_OK);
    // A started stream cannot be started by another's end.
    EXPECT_FALSE(s.tl.startAt(500));
    ChannelTimeline failed(2);
    failed.fail(HALYARD_FAILURE_NOT_AUDIO);
    EXPECT_FALSE(failed.startAt(0));
    EXPECT_EQ(failed.play(false), BASS_ERROR_NOTAVAIL);
}

// --- Failures and syncs run after the channel is gone ---------------------

TEST(ChannelTimelineTest, AFailedStreamsFailureSyncsAreDueOnceEachAlsoWhenSetAfterTheFailure) {
    ChannelTimeline tl(3);
    tl.addSync(Sync{1, HALYARD_SYNC_FAILURE, &countCall, nullptr});
    tl.decoderGaveUp(HALYARD_FAILURE_TIMED_OUT);
    EXPECT_EQ(tl.activity(0), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    // Set after it failed: due at once.
    EXPECT_TRUE(tl.addSync(Sync{2, HALYARD_SYNC_FAILURE, &countCall, nullptr}));
    std::vector<SyncCall> due;
    std::uint64_t next = kNone;
    tl.collectDue(0, due, &next);
    ASSERT_EQ(due.size(), 2u);
    for (const SyncCall& c : due) {
        EXPECT_EQ(c.data, static_cast<DWORD>(HALYARD_FAILURE_TIMED_OUT));
        EXPECT_TRUE(c.oneTime);
        EXPECT_EQ(c.channel, 3u);
    }
    due.clear();
    tl.collectDue(0, due, &next);
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(next, kNone);
}

// A callback may free its own channel: what it is called with is a copy,
// not a reference into the freed channel's syncs.
TEST(ChannelTimelineTest, SyncsDueRunAfterTheirStreamIsFreedFromInsideOne) {
    auto s = std::make_unique<Script>(100);
    s->addSync(BASS_SYNC_END);
    s->addSync(BASS_SYNC_END | BASS_SYNC_ONETIME);
    ASSERT_EQ(s->tl.play(false), BASS_OK);
    s->render(4096);
    const std::vector<SyncCall> due = s->collect(100);
    ASSERT_EQ(due.size(), 2u);
    calls = 0;
    for (const SyncCall& c : due) {
        s.reset();  // the first callback frees it
        c.proc(c.sync, c.channel, c.data, c.user);
        EXPECT_EQ(c.channel, 1u);
        EXPECT_EQ(c.at, 100u);
    }
    EXPECT_EQ(calls, 2);
}

// --- The spectrum's history --------------------------------------------------

TEST(ChannelTimelineTest, TheSamplesHeardAreThePreVolumeMonoOfTheLastFramesPlayed) {
    const std::vector<float> frames(2 * 8192, 0.5f);
    ChannelTimeline tl(9);
    tl.prefill(frames.data(), 8192, 8192);
    ASSERT_TRUE(tl.setAttribute(BASS_ATTRIB_VOL, 0.25f));           // after the history
    ASSERT_TRUE(tl.setAttribute(HALYARD_ATTRIB_REPLAYGAIN, 0.5f));  // before it
    const std::size_t n = ChannelTimeline::kSpectrumFrames;
    std::vector<float> heard(n, -1.0f);
    tl.heardSamples(100, 0, heard.data());  // not playing: nothing
    EXPECT_EQ(heard[0], 0.0f);
    ASSERT_EQ(tl.play(false), BASS_OK);
    std::vector<float> out(2 * 4096);
    bool blank = true;
    MixExtent extent;
    tl.mix(out.data(), 4096, 0, &blank, &extent);
    // 100 frames played: the last 100 entries hold them, the rest nothing.
    tl.heardSamples(100, 4096, heard.data());
    EXPECT_EQ(heard[n - 101], 0.0f);
    EXPECT_EQ(heard[n - 100], 0.25f);
    EXPECT_EQ(heard[n - 1], 0.25f);
    // Never past what was rendered (the history beyond it holds nothing).
    tl.heardSamples(9000, 4096, heard.data());
    EXPECT_EQ(heard[0], 0.25f);
    EXPECT_EQ(heard[n - 1], 0.25f);
}

}  // namespace
