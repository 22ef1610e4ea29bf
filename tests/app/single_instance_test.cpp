// One window per session bus, with the real halyard binary on the test
// command's X server and PulseAudio null sink, and a session bus of this
// test's own: a second start hands its files, folders and playlist files to
// the open window and exits, the media commands (--next, --play-pause, ...)
// control it, and without a window they fail with a message. playerctl, a
// real MPRIS client, reads what the window plays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fixtures.h"
#include "tests/support/private_session_bus.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

// Whether the process has a mapped window on the X server.
bool hasVisibleWindow(pid_t pid) {
    ChildProcess search({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    return search.wait(10s) && search.exitCode() == 0 && !search.out().empty();
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests under scripts/with-test-services.sh";
        ASSERT_FALSE(bus_.address().empty());
        dir_ = scratchPath("single-instance");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/home/.config");
        std::filesystem::create_directories(dir_ + "/folder");
        const std::vector<std::string> names = {"One", "Two", "Three", "Four", "Five"};
        const std::vector<std::string> files = {dir_ + "/one.ogg", dir_ + "/two.ogg", dir_ + "/three.ogg",
                                                dir_ + "/folder/four.ogg", dir_ + "/five.ogg"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(makeTaggedTone(files[i], 60.0, names[i], "Band", "LP", 300.0 + 50.0 * static_cast<double>(i)));
        }
        ASSERT_TRUE(writeFile(dir_ + "/list.m3u", "#EXTM3U\nfive.ogg\n"));
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", dir_ + "/home"},
                {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
                {"XDG_CACHE_HOME", dir_ + "/home/.cache"}};
    }
    // halyard with `arguments`, started in the test's folder.
    std::unique_ptr<ChildProcess> halyard(const std::vector<std::string>& arguments,
                                          std::vector<std::pair<std::string, std::string>> env = {}) const {
        std::string command = "cd '" + dir_ + "' && exec '" HALYARD_BINARY "'";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        ChildProcess::Options options;
        options.setEnv = env.empty() ? environment() : env;
        // On the X server (this process's Qt runs offscreen), into PulseAudio.
        options.unsetEnv = {"HALYARD_AUDIO_OUTPUT", "QT_QPA_PLATFORM"};
        return std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", command}, options);
    }
    // What playerctl prints (trimmed), or nullopt when it failed.
    std::optional<std::string> playerctl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"playerctl", "--player=halyard"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess::Options options;
        options.setEnv = environment();
        ChildProcess process(argv, options);
        if (!process.wait(10s) || process.exitCode() != 0) return std::nullopt;
        std::string out = process.out();
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // Waits until playerctl reads `expected` for `arguments`.
    bool waitUntil(const std::vector<std::string>& arguments, const std::string& expected,
                   std::chrono::seconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (playerctl(arguments) == expected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::optional<std::string> title() const { return playerctl({"metadata", "title"}); }

    PrivateSessionBus bus_;
    std::string dir_;
};

TEST_F(SingleInstance, ASecondStartHandsItsFilesToTheOpenWindowAndTheCommandsControlIt) {
    auto first = halyard({"one.ogg", "two.ogg"});
    ASSERT_TRUE(waitUntil({"status"}, "Playing")) << "the first window did not play";
    EXPECT_EQ(title(), "One");
    EXPECT_TRUE(hasVisibleWindow(first->pid()));

    // A relative file, a folder and a playlist file, from the second
    // start's own folder.
    auto second = halyard({"three.ogg", "folder", "list.m3u"});
    ASSERT_TRUE(second->wait(1s)) << "the second start did not exit within a second";
    EXPECT_EQ(second->exitCode(), 0) << second->err();
    EXPECT_TRUE(first->running());
    // The first window goes on with what it played; the files are behind it,
    // in order, and nothing else is: five steps come round to the first.
    EXPECT_EQ(title(), "One");
    EXPECT_EQ(playerctl({"next"}), "");
    EXPECT_TRUE(waitUntil({"metadata", "title"}, "Two"));

    auto next = halyard({"--next"});
    ASSERT_TRUE(next->wait(10s));
    EXPECT_EQ(next->exitCode(), 0) << next->err();
    EXPECT_TRUE(waitUntil({"metadata", "title"}, "Three"));
    for (const std::string expected : {"Four", "Five", "One"}) {
        auto step = halyard({"--next"});
        ASSERT_TRUE(step->wait(10s));
        EXPECT_EQ(step->exitCode(), 0);
        EXPECT_TRUE(waitUntil({"metadata", "title"}, expected)) << expected;
    }
    auto previous = halyard({"--previous"});
    ASSERT_TRUE(previous->wait(10s));
    EXPECT_TRUE(waitUntil({"metadata", "title"}, "Five"));

    auto pause = halyard({"--play-pause"});
    ASSERT_TRUE(pause->wait(10s));
    EXPECT_EQ(pause->exitCode(), 0);
    EXPECT_TRUE(waitUntil({"status"}, "Paused"));
    auto stop = halyard({"--stop"});
    ASSERT_TRUE(stop->wait(10s));
    EXPECT_EQ(stop->exitCode(), 0);
    EXPECT_TRUE(waitUntil({"status"}, "Stopped"));

    // Nothing plays now: what a start hands over starts.
    auto third = halyard({dir_ + "/two.ogg"});
    ASSERT_TRUE(third->wait(10s));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_TRUE(waitUntil({"status"}, "Playing"));
    EXPECT_EQ(title(), "Two");
    // A start without arguments only brings the window forward.
    auto bare = halyard({});
    ASSERT_TRUE(bare->wait(10s));
    EXPECT_EQ(bare->exitCode(), 0);
    EXPECT_EQ(title(), "Two");
    EXPECT_TRUE(first->running());

    // MPRIS's Quit ends the window as its own Quit does.
    ChildProcess::Options options;
    options.setEnv = environment();
    ChildProcess quit({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.halyard",
                       "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"},
                      options);
    ASSERT_TRUE(quit.wait(10s));
    EXPECT_EQ(quit.exitCode(), 0) << quit.err();
    ASSERT_TRUE(first->wait(10s));
    EXPECT_EQ(first->exitCode(), 0) << first->err();

    // With the window gone, a command says so.
    auto orphan = halyard({"--next"});
    ASSERT_TRUE(orphan->wait(10s));
    EXPECT_EQ(orphan->exitCode(), 1);
    EXPECT_NE(orphan->err().find("no Halyard window is open"), std::string::npos) << orphan->err();
}

TEST_F(SingleInstance, WithoutABusEachStartIsAWindowOfItsOwn) {
    const std::vector<std::pair<std::string, std::string>> noBus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-bus"},
        {"HOME", dir_ + "/home"},
        {"XDG_CONFIG_HOME", dir_ + "/home/.config"}};
    auto first = halyard({"one.ogg"}, noBus);
    auto second = halyard({"two.ogg"}, noBus);
    // sh execs halyard: the pids are halyard's own.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool both = false;
    while (!both && std::chrono::steady_clock::now() < deadline) {
        both = hasVisibleWindow(first->pid()) && hasVisibleWindow(second->pid());
        if (!both) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(both);
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(second->running());
}

TEST_F(SingleInstance, CommandsWithoutABusFailAndHelpAndVersionNeedNoWindow) {
    const std::vector<std::pair<std::string, std::string>> noBus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-bus"}, {"HOME", dir_ + "/home"}};
    auto command = halyard({"--play-pause"}, noBus);
    ASSERT_TRUE(command->wait(10s));
    EXPECT_EQ(command->exitCode(), 1);
    EXPECT_NE(command->err().find("no session bus"), std::string::npos) << command->err();

    // Neither a display nor a bus is needed to answer these.
    auto env = noBus;
    env.emplace_back("DISPLAY", ":9999");
    auto version = halyard({"--version"}, env);
    ASSERT_TRUE(version->wait(10s));
    EXPECT_EQ(version->exitCode(), 0);
    EXPECT_EQ(version->out().rfind("halyard ", 0), 0u) << version->out();
    auto help = halyard({"--help"}, env);
    ASSERT_TRUE(help->wait(10s));
    EXPECT_EQ(help->exitCode(), 0);
    EXPECT_NE(help->out().find("--play-pause"), std::string::npos) << help->out();
    // Extra words after a command are refused.
    auto extra = halyard({"--next", "one.ogg"}, env);
    ASSERT_TRUE(extra->wait(10s));
    EXPECT_EQ(extra->exitCode(), 2);
}

}  // namespace
