// The ring of decoded frames on its own: scripts of writes, reads and
// give-backs on a small ring, with the frames each read must see. Frame i
// written is (i, -i), so a frame read from the wrong place shows.
#include "audio/FrameRing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using halyard::audio::FrameRing;

namespace {

// Frames [from, from + count).
std::vector<float> frames(int from, std::size_t count) {
    std::vector<float> f(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        f[2 * i] = static_cast<float>(from + static_cast<int>(i));
        f[2 * i + 1] = -static_cast<float>(from + static_cast<int>(i));
    }
    return f;
}

// The next `count` frames as peek() gives them, in order.
std::vector<float> peeked(const FrameRing& ring, std::size_t count) {
    const FrameRing::Runs runs = ring.peek(count);
    std::vector<float> out(runs.first, runs.first + 2 * runs.firstFrames);
    out.insert(out.end(), runs.second, runs.second + 2 * runs.secondFrames);
    return out;
}

struct Step {
    enum Op { Write, Skip, Unread, Clear } op;
    std::size_t frames;
    std::size_t result;  // what write, skip or unread return
    std::size_t size, room, behind;
    int next;  // the frame peek() gives first (-1: none)
};

TEST(FrameRingTest, WritesReadsAndGiveBacksKeepTheFramesInOrder) {
    // A ring of 10 frames that keeps 4 read frames for giving back.
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Script> scripts = {
        {"fill, read, refill past the end",
         {{Step::Write, 6, 6, 6, 4, 0, 0},
          {Step::Skip, 5, 5, 1, 5, 4, 5},   // 4 of the 5 stay behind
          {Step::Write, 8, 5, 6, 0, 4, 5},  // only the room: behind is kept
          {Step::Skip, 6, 6, 0, 6, 4, -1}}},
        {"give back across the storage's end",
         {{Step::Write, 8, 8, 8, 2, 0, 0},
          {Step::Skip, 8, 8, 0, 6, 4, -1},
          {Step::Write, 5, 5, 5, 1, 4, 8},  // wraps: frames 8, 9 at the end, 10.. at the start
          {Step::Skip, 4, 4, 1, 5, 4, 12},
          {Step::Unread, 3, 3, 4, 5, 1, 9},
          {Step::Unread, 9, 1, 5, 5, 0, 8}}},  // at most what is behind
        {"a read past what it holds",
         {{Step::Write, 3, 3, 3, 7, 0, 0},
          {Step::Skip, 7, 3, 0, 7, 3, -1},
          {Step::Unread, 2, 2, 2, 7, 1, 1}}},
        {"cleared: nothing behind to give back",
         {{Step::Write, 6, 6, 6, 4, 0, 0},
          {Step::Skip, 3, 3, 3, 4, 3, 3},
          {Step::Clear, 0, 0, 0, 10, 0, -1},
          {Step::Unread, 3, 0, 0, 10, 0, -1}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        FrameRing ring(10, 4);
        int written = 0;
        int step = 0;
        for (const Step& s : script.steps) {
            SCOPED_TRACE(step++);
            std::size_t result = 0;
            switch (s.op) {
                case Step::Write: {
                    const std::vector<float> f = frames(written, s.frames);
                    result = ring.write(f.data(), s.frames);
                    written += static_cast<int>(result);
                    break;
                }
                case Step::Skip:
                    result = ring.skip(s.frames);
                    break;
                case Step::Unread:
                    result = ring.unread(s.frames);
                    break;
                case Step::Clear:
                    ring.clear();
                    break;
            }
            EXPECT_EQ(result, s.result);
            EXPECT_EQ(ring.size(), s.size);
            EXPECT_EQ(ring.room(), s.room);
            EXPECT_EQ(ring.behind(), s.behind);
            if (s.next >= 0) {
                // Every frame it holds, in order from the one expected next.
                EXPECT_EQ(peeked(ring, ring.size()), frames(s.next, ring.size()));
            } else {
                EXPECT_TRUE(peeked(ring, 1).empty());
            }
        }
    }
}

// Decoding in place: the free run ends at the storage's end; only what was
// decoded exactly there, and no more than it holds, is taken.
TEST(FrameRingTest, FramesDecodedInPlaceAreTakenOnlyWhereTheNextFrameGoes) {
    FrameRing ring(10, 4);
    const std::vector<float> first = frames(0, 7);
    ASSERT_EQ(ring.write(first.data(), 7), 7u);
    ring.skip(7);  // 4 stay behind; the free run is 7..9
    std::size_t run = 0;
    float* at = ring.freeRun(&run);
    EXPECT_EQ(run, 3u);
    struct Commit {
        const char* name;
        std::ptrdiff_t offset;  // from the free run's start, in samples
        std::size_t frames;
        bool taken;
    };
    for (const Commit& c :
         std::vector<Commit>{{"elsewhere", 2, 1, false}, {"more than the run", 0, 4, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ring.commit(at + c.offset, c.frames), c.taken);
        EXPECT_EQ(ring.size(), 0u);
    }
    const std::vector<float> f = frames(7, 3);
    std::copy(f.begin(), f.end(), at);
    ASSERT_TRUE(ring.commit(at, 3));
    EXPECT_EQ(peeked(ring, 3), frames(7, 3));
    // The next free run starts at the storage's start, after what is behind.
    at = ring.freeRun(&run);
    EXPECT_EQ(run, 3u);  // 10 - 3 held - 4 behind
    // A peek that wraps comes in two runs, each where it lies.
    const std::vector<float> g = frames(10, 3);
    std::copy(g.begin(), g.end(), at);
    ASSERT_TRUE(ring.commit(at, 3));
    const FrameRing::Runs runs = ring.peek(6);
    EXPECT_EQ(runs.firstFrames, 3u);
    EXPECT_EQ(runs.secondFrames, 3u);
    EXPECT_EQ(peeked(ring, 6), frames(7, 6));
}

}  // namespace
