// The mixer over real channels, driven by hand on the test's thread: each
// channel is opened on this thread (a file short enough to be decoded
// whole as it opens), no decode thread or output runs, and every render is
// a call here. What the mixer renders is compared with ffmpeg's decode of
// the same files.
#include "audio/Mixer.h"
#include "audio/Channel.h"
#include "audio/SyncDispatcher.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using halyard::audio::Channel;
using halyard::audio::Demand;
using halyard::audio::Mixer;
using halyard::audio::SyncDispatcher;
using namespace halyard::test;

namespace {

// Two short files (fewer frames than a channel decodes as it opens), made
// once, and what ffmpeg decodes of them.
struct Files {
    Files() {
        EXPECT_TRUE(makeTone(first, 0.2, 440.0));
        EXPECT_TRUE(makeTone(second, 0.15, 660.0));
        firstFrames = decodeWithFfmpeg(first);
        secondFrames = decodeWithFfmpeg(second);
    }
    std::string first = scratchPath("mixer-first.wav");
    std::string second = scratchPath("mixer-second.flac");
    std::vector<float> firstFrames, secondFrames;
};

const Files& files() {
    static const Files f;
    return f;
}

struct Rig {
    Rig() {
        a = open(1, files().first);
        b = open(2, files().second);
        mixer.add(a.get());
        mixer.add(b.get());
    }
    ~Rig() {
        if (a) mixer.remove(a.get());
        mixer.remove(b.get());
    }
    std::unique_ptr<Channel> open(DWORD handle, const std::string& path) {
        auto c = std::make_unique<Channel>(handle, 44100, &mixer.signal());
        int error = 0;
        EXPECT_TRUE(c->openFile(path, &error)) << error;
        return c;
    }
    // The second follows the first, which plays; false when either refused.
    bool joinAndPlay() {
        bool reset = true;
        return mixer.join(a.get(), b.get(), 0, &reset) == BASS_OK && !reset && a->play(false) == BASS_OK;
    }
    // Renders `total` frames in calls of `piece` frames each, appended to out.
    void render(std::size_t total, std::size_t piece, bool toEnd = false) {
        std::vector<float> buffer(2 * piece);
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(piece, total - done);
            std::size_t got = n;
            if (toEnd)
                got = mixer.renderToEnd(buffer.data(), n);
            else
                mixer.render(buffer.data(), n);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * got));
            done += n;
            if (got < n) break;
        }
    }

    SyncDispatcher dispatcher;  // never started: the mixer only wakes it
    Mixer mixer{&dispatcher};
    std::unique_ptr<Channel> a, b;
    std::vector<float> out;
};

// How many samples of `got` from sample `at` on differ from `want`.
std::size_t mismatches(const std::vector<float>& got, std::size_t at, const std::vector<float>& want) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < want.size(); ++i) bad += at + i >= got.size() || got[at + i] != want[i];
    return bad;
}

// The next stream starts at the frame after the last of the one before, in
// the same piece, whatever the pieces the output asks for.
TEST(MixerTest, AJoinIsExactWhateverThePiecesTheOutputAsksFor) {
    const std::vector<float>& first = files().firstFrames;
    const std::vector<float>& second = files().secondFrames;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::size_t joined = (first.size() + second.size()) / 2;
    for (std::size_t piece : {std::size_t{4096}, std::size_t{1000}, std::size_t{333}, std::size_t{20000}}) {
        for (bool toEnd : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece << (toEnd ? ", to the end" : ""));
            Rig rig;
            bool reset = true;
            ASSERT_EQ(rig.mixer.join(rig.a.get(), rig.b.get(), 0, &reset), BASS_OK);
            EXPECT_FALSE(reset);
            ASSERT_EQ(rig.a->play(false), BASS_OK);
            EXPECT_EQ(rig.mixer.demand(), Demand::Play);
            rig.render(joined + 5000, piece, toEnd);
            EXPECT_EQ(mismatches(rig.out, 0, first), 0u);
            EXPECT_EQ(mismatches(rig.out, first.size(), second), 0u);
            // The untimed output's render stops after the last frame of all.
            if (toEnd) {
                EXPECT_EQ(rig.out.size(), 2 * joined);
            } else {
                EXPECT_EQ(mismatches(rig.out, 2 * joined, std::vector<float>(2 * 5000, 0.0f)), 0u);
            }
        }
    }
}

TEST(MixerTest, AnEndWithNothingJoinedStopsTheUntimedOutputsPieceAtItsLastFrame) {
    Rig rig;
    ASSERT_EQ(rig.a->play(false), BASS_OK);
    std::vector<float> buffer(2 * 20000);
    const std::size_t frames = files().firstFrames.size() / 2;
    EXPECT_EQ(rig.mixer.renderToEnd(buffer.data(), 20000), frames);
    EXPECT_EQ(rig.mixer.renderedFrames(), frames);
    // Then the end is to be heard: the output waits, and nothing more plays.
    EXPECT_EQ(rig.mixer.demand(), Demand::Waiting);
}

// A reset with unheard frames: what the output drops is rendered again the
// same, across the join too.
TEST(MixerTest, FramesDroppedUnheardAreRenderedAgainTheSame) {
    const std::size_t firstEnd = files().firstFrames.size() / 2;
    struct Case {
        const char* name;
        std::size_t rendered, dropFrom;
    };
    const std::vector<Case> cases = {
        {"inside the first", 4096, 1000},
        {"before the join, dropped after it", firstEnd + 3000, firstEnd - 500},
        {"after the join", firstEnd + 5000, firstEnd + 10},
        {"everything", firstEnd + 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.joinAndPlay());
        rig.render(c.rendered, 1024);
        const std::vector<float> before = rig.out;
        rig.mixer.rewind(c.dropFrom);
        EXPECT_EQ(rig.mixer.renderedFrames(), c.dropFrom);
        rig.out.clear();
        rig.render(c.rendered - c.dropFrom, 700);
        EXPECT_EQ(mismatches(rig.out, 0,
                             std::vector<float>(before.begin() + static_cast<std::ptrdiff_t>(2 * c.dropFrom),
                                                before.end())),
                  0u);
        EXPECT_EQ(rig.a->position(c.dropFrom), std::min(c.dropFrom, firstEnd));
    }
}

// Undone before the start of the next was heard, a join gives back what
// was mixed of it: the first ends alone, and the next waits at its start.
TEST(MixerTest, AJoinUndoneBeforeItsStartWasHeardLeavesTheFirstToEndAlone) {
    const std::size_t firstEnd = files().firstFrames.size() / 2;
    struct Case {
        const char* name;
        std::size_t rendered;
        std::uint64_t played;  // when it is undone
        bool undone, reset;
    };
    const std::vector<Case> cases = {
        {"not mixed yet", 4096, 4096, true, false},
        {"mixed, not heard", firstEnd + 2048, firstEnd - 100, true, true},
        {"heard", firstEnd + 2048, firstEnd + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.joinAndPlay());
        rig.render(c.rendered, 1024);
        bool reset = true;
        EXPECT_EQ(rig.mixer.unjoin(rig.a.get(), c.played, &reset), c.undone);
        EXPECT_EQ(reset, c.reset);
        if (!c.undone) continue;
        // The output drops what it holds after what was heard, as it does
        // for a reset, and renders on.
        if (c.reset) rig.mixer.rewind(c.played);
        rig.out.clear();
        rig.render(firstEnd + 5000 - rig.mixer.renderedFrames(), 1024);
        const std::size_t from = static_cast<std::size_t>(rig.mixer.renderedFrames()) - rig.out.size() / 2;
        const std::vector<float> rest(files().firstFrames.begin() + static_cast<std::ptrdiff_t>(2 * from),
                                      files().firstFrames.end());
        EXPECT_EQ(mismatches(rig.out, 0, rest), 0u);
        EXPECT_EQ(mismatches(rig.out, rest.size(), std::vector<float>(2 * 1000, 0.0f)), 0u);
        EXPECT_TRUE(rig.b->queueable());
    }
}

// A channel freed from inside its own end sync: its successor plays on,
// and the mixer never touches the freed channel again (AddressSanitizer
// sees any such touch).
TEST(MixerTest, AChannelFreedOnceItsEndWasHeardLeavesItsSuccessorPlaying) {
    const std::size_t firstEnd = files().firstFrames.size() / 2;
    Rig rig;
    ASSERT_TRUE(rig.joinAndPlay());
    rig.render(firstEnd + 1000, 1024);
    std::vector<halyard::audio::SyncCall> due;
    auto wait = std::chrono::nanoseconds::max();
    rig.a->collectDue(firstEnd, due, wait);  // its end is heard: the end syncs run now
    EXPECT_TRUE(rig.a->endHeard(firstEnd));
    rig.mixer.remove(rig.a.get());
    rig.a.reset();
    rig.render(files().secondFrames.size() / 2 + 4096, 1024);
    std::vector<float> whole = rig.out;
    const std::vector<float>& second = files().secondFrames;
    const std::size_t joinAt = 2 * firstEnd;
    EXPECT_EQ(mismatches(whole, joinAt, second), 0u);
    EXPECT_EQ(rig.mixer.demand(), Demand::Waiting);  // the successor's end is still to be heard
}

}  // namespace
