// The libraries' logging: what reaches a sink and how, what costs nothing
// while a level is off, the bound on a message, standard error without a
// sink, and many threads logging at once.
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/log_recorder.h"

namespace {

using halyard::log::Category;
using halyard::log::Level;
using halyard::test::LogRecorder;

// Standard error into a file while it lives; text() is what was written.
class CapturedStandardError {
public:
    // The running number gives each capture its own file. The flush comes first so that text
    // already buffered still goes to the old standard error. Redirecting the descriptor, and not
    // just the stream, also catches code that writes to descriptor 2 directly.
    CapturedStandardError() : path_(halyard::test::scratchPath("stderr-" + std::to_string(++serial_))) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        if (f != nullptr) {
            dup2(fileno(f), STDERR_FILENO);
            // Descriptor 2 is a duplicate by now and keeps the file open after this close.
            std::fclose(f);
        }
    }
    ~CapturedStandardError() { restore(); }
    // Ends the capture before reading, so that the file holds everything; what is logged
    // afterwards goes to the real standard error again.
    std::string text() {
        restore();
        return halyard::test::readFile(path_);
    }

private:
    void restore() {
        // Both text() and the destructor come through here; -1 marks that the work is done, so the
        // second call does nothing.
        if (saved_ < 0) return;
        // Has to precede dup2, or text still in the buffer would come out on the real standard
        // error and be absent from the file.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    static inline int serial_ = 0;
    std::string path_;
    int saved_ = -1;
};

struct MessageCase {
    Level level;
    Category category;
    const char* levelName;
    const char* categoryName;
};

TEST(LogTest, AMessageReachesTheSinkWithItsLevelCategoryAndText) {
    const std::vector<MessageCase> cases = {
        {Level::Debug, Category::Audio, "debug", "audio"},       {Level::Info, Category::Core, "info", "core"},
        {Level::Warning, Category::Player, "warning", "player"}, {Level::Error, Category::Storage, "error", "storage"},
        {Level::Warning, Category::Artwork, "warning", "artwork"},
        {Level::Info, Category::Spectrum, "info", "spectrum"},   {Level::Debug, Category::Ffmpeg, "debug", "ffmpeg"},
        {Level::Warning, Category::Output, "warning", "output"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.categoryName);
        // The recorder is the sink for as long as it lives. A new one for each case starts empty,
        // so exactly one record is expected.
        LogRecorder recorder;
        halyard::log::write(c.level, c.category, "%s at %d Hz, %.1f s", "opened", 44100, 2.5);
        const std::vector<LogRecorder::Record> records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].category, c.category);
        EXPECT_EQ(records[0].message, "opened at 44100 Hz, 2.5 s");
        EXPECT_STREQ(halyard::log::levelName(c.level), c.levelName);
        EXPECT_STREQ(halyard::log::categoryName(c.category), c.categoryName);
    }
}

// A side effect that shows whether a log macro evaluated its arguments. The returned number also
// tells which evaluation a message came from.
int g_evaluated = 0;
int evaluated() { return ++g_evaluated; }

TEST(LogTest, AMessageBelowTheSinksLevelIsNeitherFormattedNorWritten) {
    LogRecorder recorder(Level::Warning);
    // Set back because the counter is global and the test can run more than once in a process.
    g_evaluated = 0;
    HALYARD_LOG(Debug, Audio, "%d", evaluated());
    HALYARD_LOG(Info, Output, "%d", evaluated());
    EXPECT_EQ(g_evaluated, 0) << "the arguments of a message nobody wants were evaluated";
    HALYARD_LOG(Warning, Output, "lost %d", evaluated());
    HALYARD_LOG(Error, Audio, "failed %d", evaluated());
    // The two wanted messages evaluate once each, so the numbers in their texts are 1 and 2;
    // evaluating twice would give other texts.
    EXPECT_EQ(g_evaluated, 2);
    EXPECT_EQ(recorder.count(Level::Warning, Category::Output, "lost 1"), 1) << recorder.text();
    EXPECT_EQ(recorder.count(Level::Error, Category::Audio, "failed 2"), 1) << recorder.text();
    EXPECT_EQ(recorder.records().size(), 2u) << recorder.text();
}

TEST(LogTest, ALongMessageIsCutAtACharacterAndMarked) {
    LogRecorder recorder;
    std::string name;
    // 1500 characters of two bytes and the "x" before them make 3001 bytes. The "x" moves the
    // characters to odd offsets, so a cut after an even number of bytes would split one.
    for (int i = 0; i < 1500; ++i) name += "\xC3\xA9";  // é, two bytes
    halyard::log::write(Level::Warning, Category::Core, "x%s", name.c_str());
    const std::vector<LogRecorder::Record> records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    const std::string& message = records[0].message;
    EXPECT_LT(message.size(), halyard::log::kMaxMessageBytes);
    // The message may lose a few bytes to the mark and to a whole character, but not more: cutting
    // far too early would fail here.
    EXPECT_GT(message.size(), halyard::log::kMaxMessageBytes - 8);
    // Guards the subtractions below, which are unsigned and would wrap around for a shorter
    // message.
    ASSERT_GE(message.size(), 4u);
    EXPECT_EQ(message.substr(message.size() - 3), "...");
    // "x", then whole characters only.
    const std::string body = message.substr(1, message.size() - 4);
    ASSERT_EQ(body.size() % 2, 0u) << "a character was cut in two";
    for (std::size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.substr(i, 2), "\xC3\xA9") << "at byte " << i;
}

// For names that are not known, level holds what the variable contained before the call, since a
// failed lookup must leave it alone.
struct LevelNameCase {
    const char* name;
    bool known;
    Level level;
};

TEST(LogTest, LevelsAreReadByName) {
    // Case does not matter, but the whole name must match: "debug " with a trailing space and the
    // number "1" are turned down.
    const std::vector<LevelNameCase> cases = {
        {"debug", true, Level::Debug},  {"DEBUG", true, Level::Debug}, {"info", true, Level::Info},
        {"Warning", true, Level::Warning}, {"error", true, Level::Error}, {"", false, Level::Error},
        {"verbose", false, Level::Error},  {"debug ", false, Level::Error}, {"1", false, Level::Error},
    };
    for (const LevelNameCase& c : cases) {
        Level level = Level::Error;
        EXPECT_EQ(halyard::log::levelFromName(c.name, &level), c.known) << '"' << c.name << '"';
        EXPECT_EQ(level, c.level) << '"' << c.name << '"';
    }
    // Starts at Info, unlike the Error used in the loop, so a lookup that wrote Error on failure
    // would be noticed.
    Level untouched = Level::Info;
    EXPECT_FALSE(halyard::log::levelFromName(nullptr, &untouched));
    EXPECT_EQ(untouched, Level::Info);
}

TEST(LogTest, WithoutASinkInformationAndAboveGoToStandardErrorAndDebugOnceSwitchedOn) {
    std::string text;
    {
        CapturedStandardError captured;
        HALYARD_LOG(Debug, Audio, "not shown %d", 1);
        HALYARD_LOG(Info, Output, "PulseAudio is back");
        HALYARD_LOG(Warning, Output, "PulseAudio connection lost, reconnecting");
        HALYARD_LOG(Error, Storage, "cannot write %s", "store.json");
        // This level is shared by the whole process. It is lowered, then raised to Error, and
        // finally put back to the default so that later tests log as usual.
        halyard::log::setStandardErrorLevel(Level::Debug);
        HALYARD_LOG(Debug, Audio, "output %s opened", "null");
        halyard::log::setStandardErrorLevel(Level::Error);
        HALYARD_LOG(Warning, Output, "not shown %d", 2);
        halyard::log::setStandardErrorLevel(halyard::log::kDefaultLevel);
        text = captured.text();
    }
    // Information carries no level word, warnings and errors do, and debug lines name their
    // category too. The two "not shown" messages must leave no trace.
    EXPECT_EQ(text,
              "halyard: PulseAudio is back\n"
              "halyard: warning: PulseAudio connection lost, reconnecting\n"
              "halyard: error: cannot write store.json\n"
              "halyard: debug: audio: output null opened\n");
}

TEST(LogTest, TheForwarderHandsEverythingToTheCurrentSink) {
    // Fetched before any recorder exists and used unchanged for both below, so it must look up the
    // sink at each call and not remember one.
    const halyard::log::Sink* forward = halyard::log::forwarder();
    {
        LogRecorder recorder(Level::Info);
        // The answer follows the level of the current sink: an Info recorder refuses Debug.
        EXPECT_FALSE(forward->enabled(forward->context, Level::Debug, Category::Ffmpeg));
        EXPECT_TRUE(forward->enabled(forward->context, Level::Warning, Category::Ffmpeg));
        forward->write(forward->context, Level::Warning, Category::Ffmpeg, "damaged audio at 1.0 s");
        EXPECT_EQ(recorder.count(Level::Warning, Category::Ffmpeg, "damaged audio at 1.0 s"), 1);
    }
    // The sink replaced: the forwarder follows.
    LogRecorder next(Level::Debug);
    EXPECT_TRUE(forward->enabled(forward->context, Level::Debug, Category::Output));
    forward->write(forward->context, Level::Debug, Category::Output, "opened");
    EXPECT_EQ(next.count(Level::Debug, Category::Output, "opened"), 1);
}

// Threads logging at once: to a sink, every message arrives whole, once; to
// standard error, every line is whole.
TEST(LogTest, ThreadsLogAtOnceWithoutLosingOrMixingMessages) {
    constexpr int kThreads = 6;
    constexpr int kEach = 400;
    // Returns only after all threads are joined, so what was logged is complete when the caller
    // looks at it. Each thread takes its own copy of t, as the loop variable moves on meanwhile.
    const auto logAll = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    HALYARD_LOG(Warning, Audio, "thread %d message %d %s", t, i, "padding padding padding");
            });
        }
        for (auto& thread : threads) thread.join();
    };
    {
        LogRecorder recorder;
        logAll();
        const std::vector<LogRecorder::Record> records = recorder.records();
        // 6 threads with 400 messages each, 2400 in all.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
        std::vector<int> next(kThreads, 0);
        for (const LogRecorder::Record& r : records) {
            int t = -1;
            int i = -1;
            ASSERT_EQ(std::sscanf(r.message.c_str(), "thread %d message %d", &t, &i), 2) << r.message;
            // Must stop the test, because t is used as an index right after.
            ASSERT_TRUE(t >= 0 && t < kThreads);
            // Messages of different threads may mix in any order, but those of one thread must
            // count 0, 1, 2 and so on. A message lost or doubled would shift each later comparison
            // for that thread.
            EXPECT_EQ(i, next[t]++) << "thread " << t << "'s messages out of order";
        }
    }
    // The recorder is gone with its block, so the same messages now take the way to standard
    // error.
    CapturedStandardError captured;
    logAll();
    const std::string text = captured.text();
    int lines = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        int t = -1;
        int i = -1;
        char tail[32] = {};
        // The width 31 leaves room for the terminating zero in tail. The set admits only small
        // letters and spaces, so a second line run into this one would spoil the tail or the count
        // of fields.
        ASSERT_EQ(std::sscanf(line.c_str(), "halyard: warning: thread %d message %d %31[a-z ]", &t, &i, tail), 3)
            << line;
        EXPECT_STREQ(tail, "padding padding padding") << line;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, kThreads * kEach);
}

}  // namespace
