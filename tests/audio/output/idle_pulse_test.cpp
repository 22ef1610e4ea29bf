// While nothing plays, the library lets the PulseAudio sink suspend and its
// own threads sleep: paused after a fade, with its stream freed, and after
// a track played to its end. A sink of this test's own, with no recorder on
// its monitor, on the test server with module-suspend-on-idle loaded.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

namespace halyard::test {
namespace {

using Clock = std::chrono::steady_clock;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string loadModule(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl", "load-module"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string index;
    if (runProgram(argv, &index) != 0) return {};
    return index.substr(0, index.find_first_of("\r\n"));
}

// RUNNING, IDLE or SUSPENDED, as `pactl list short sinks` says.
std::string sinkState(const std::string& sink) {
    std::string out;
    if (runProgram({"pactl", "list", "short", "sinks"}, &out) != 0) return "?";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name, driver, spec1, spec2, spec3, state;
        fields >> index >> name >> driver >> spec1 >> spec2 >> spec3 >> state;
        if (name == sink) return state;
    }
    return "?";
}

bool waitForSinkState(const std::string& sink, const std::string& state, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (sinkState(sink) == state) return true;
        sleepSeconds(0.05);
    }
    return sinkState(sink) == state;
}

// Voluntary context switches of this process's library threads (their
// names begin with "halyard-"): how often they went to sleep.
double libraryThreadSwitches() {
    double sum = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("halyard-", 0) != 0) continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stod(line.substr(24));
    }
    closedir(dir);
    return sum;
}

void pauseAtSlideEnd(HSYNC, DWORD channel, DWORD, void*) { BASS_ChannelPause(channel); }

class IdlePulseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("PULSE_SERVER") == nullptr) return;
        sink_ = "halyard_idle_" + std::to_string(getpid());
        sinkModule_ = loadModule({"module-null-sink", "sink_name=" + sink_, "rate=44100"});
        suspendModule_ = loadModule({"module-suspend-on-idle", "timeout=1"});
        setenv("PULSE_SINK", sink_.c_str(), 1);
        setenv("HALYARD_AUDIO_OUTPUT", "pulse", 1);
        initialized_ = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
        long_ = scratchPath("idle-long.flac");
        short_ = scratchPath("idle-short.flac");
        made_ = makeTone(long_, 5.0) && makeTone(short_, 0.8);
        // A null sink that has not suspended yet runs 2 s ahead (its latency
        // with no stream asking for less) and does not rewind for a stream
        // that joins, which would then be heard 2 s late: the tests start
        // from a suspended sink, which wakes at the latency the stream asks.
        suspendedAtStart_ = waitForSinkState(sink_, "SUSPENDED", 5.0);
    }
    static void TearDownTestSuite() {
        if (initialized_) BASS_Free();
        if (!suspendModule_.empty()) runProgram({"pactl", "unload-module", suspendModule_});
        if (!sinkModule_.empty()) runProgram({"pactl", "unload-module", sinkModule_});
    }
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-services.sh";
        ASSERT_FALSE(sinkModule_.empty());
        ASSERT_FALSE(suspendModule_.empty());
        ASSERT_TRUE(initialized_) << BASS_ErrorGetCode();
        ASSERT_TRUE(made_);
        ASSERT_TRUE(suspendedAtStart_) << "the sink never suspended: " << sinkState(sink_);
    }

    // Once nothing plays: the sink suspends, and the library's threads
    // sleep through a whole second (while the position of `h`, if given,
    // holds still).
    void expectAsleep(const char* what, HSTREAM h = 0) {
        EXPECT_TRUE(waitForSinkState(sink_, "SUSPENDED", 3.0)) << what << ": the sink is " << sinkState(sink_);
        const QWORD position = h != 0 ? BASS_ChannelGetPosition(h, BASS_POS_BYTE) : 0;
        const double before = libraryThreadSwitches();
        sleepSeconds(1.0);
        if (h != 0) {
            EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), position) << what;
        }
        const double switches = libraryThreadSwitches() - before;
        EXPECT_LE(switches, 3.0) << what << ": the library's threads woke " << switches << " times in a second";
    }

    static inline std::string sink_;
    static inline std::string sinkModule_;
    static inline std::string suspendModule_;
    static inline bool initialized_ = false;
    static inline bool made_ = false;
    static inline bool suspendedAtStart_ = false;
    static inline std::string long_;
    static inline std::string short_;
};

TEST_F(IdlePulseTest, PausedTheSinkSuspendsAndResumingPlaysOn) {
    HSTREAM h = BASS_StreamCreateFile(0, long_.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    sleepSeconds(0.6);
    EXPECT_EQ(sinkState(sink_), "RUNNING");
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_SLIDE, 0, &pauseAtSlideEnd, nullptr), 0u);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.0f, 300));
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (BASS_ChannelIsActive(h) != BASS_ACTIVE_PAUSED && Clock::now() < deadline) sleepSeconds(0.02);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    expectAsleep("paused", h);
    const QWORD pausedAt = BASS_ChannelGetPosition(h, BASS_POS_BYTE);

    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(waitForSinkState(sink_, "RUNNING", 1.0)) << sinkState(sink_);
    sleepSeconds(0.5);
    EXPECT_GT(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pausedAt + BASS_ChannelSeconds2Bytes(h, 0.3));
    EXPECT_TRUE(BASS_StreamFree(h));
    expectAsleep("freed");
}

TEST_F(IdlePulseTest, ATrackThatEndedLetsTheSinkSuspend) {
    HSTREAM h = BASS_StreamCreateFile(0, short_.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && Clock::now() < deadline) sleepSeconds(0.02);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    expectAsleep("ended");
    EXPECT_TRUE(BASS_StreamFree(h));
}

}  // namespace
}  // namespace halyard::test
