// The last session with the real halyard binary on the test command's X
// server, with a PulseAudio null sink of this test's own, driven with the
// keyboard and the mouse as a user does: quit while the third track plays
// at 42 s with the volume at 0.4 (and the balance at 0.4, the analyzer
// off); the next start shows that track current and plays nothing until
// Space, which resumes it there at that volume and balance; a start with a
// file keeps the volume and balance and plays the file. A session file cut
// in half, or garbage, gives an empty playlist, a line in the log and a
// program that runs, and the damaged file is kept aside.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ZDPlaylistEntryDelegate.h"
#include "storage/QMSessionFile.h"
#include "tests/app/halyard_process.h"
#include "tests/audio/output/recording.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using namespace std::chrono_literals;

[[maybe_unused]] const auto* const sink = ::testing::AddGlobalTestEnvironment(new PrivateSinkEnvironment);

constexpr int kRate = 44100;
constexpr double kTrackSeconds = 60.0;
// The third track rises from 300 Hz by 10 Hz a second: its pitch tells
// where in it the sound is.
constexpr double kChirpStart = 300.0;
constexpr double kChirpRise = 10.0;
constexpr double kAmplitude = 0.5;
// The window's layout (MainWindow.ui, PlaylistView.ui): the table's top,
// the seek, volume and balance sliders' middles.
constexpr int kTableTop = 236 + 36;
constexpr int kTableLeft = 10;
constexpr int kTableWidth = 320;

class Session : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ok_ = false;
        tracks_.clear();
        for (int i = 0; i < 3; ++i) {
            const std::string path = scratchPath("track " + std::to_string(i + 1) + ".flac");
            const std::string tone = i == 2 ? "aevalsrc=exprs=0.5*sin(2*PI*(300*t+5*t*t))|0.5*sin(2*PI*(300*t+5*t*t)):s=44100:d=60"
                                            : "aevalsrc=exprs=0.5*sin(2*PI*" + std::to_string(330 * (i + 1)) + "*t)|0.5*sin(2*PI*" +
                                                  std::to_string(330 * (i + 1)) + "*t):s=44100:d=60";
            if (runProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone, "-compression_level", "0",
                            path}) != 0)
                return;
            if (!tagFile(path, "Track " + std::to_string(i + 1), "Session", "Tests")) return;
            tracks_.push_back(path);
        }
        ok_ = true;
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-test-services.sh (Xvfb)";
        ASSERT_TRUE(ok_) << "the tracks could not be made";
        home_ = scratchPath(std::string("home-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home_);
    }

    std::string stateFolder() const { return home_ + "/.local/state/halyard"; }
    std::string errorsOf(int run) const { return home_ + "/run" + std::to_string(run) + ".stderr"; }

    std::unique_ptr<HalyardProcess> start(int run, const std::vector<std::string>& args) {
        return std::make_unique<HalyardProcess>(
            HALYARD_BINARY, args,
            std::vector<std::string>{"QT_QPA_PLATFORM=xcb", "HALYARD_AUDIO_OUTPUT=pulse", "HOME=" + home_,
                                     "XDG_CONFIG_HOME=" + home_ + "/.config", "XDG_STATE_HOME=" + home_ + "/.local/state",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_ + "/no-bus"},
            errorsOf(run));
    }

    static inline bool ok_ = false;
    static inline std::vector<std::string> tracks_;
    std::string home_;
};

// Waits until the recorder has `seconds` more than now, or the deadline.
void recordFor(Recorder& recorder, double seconds) {
    const std::uint64_t until = recorder.framesSoFar() + static_cast<std::uint64_t>(seconds * kRate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000);
    while (recorder.framesSoFar() < until && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
}

// The first frame of interleaved stereo from which a tone sounds, or npos.
std::size_t soundStart(const std::vector<float>& stereo) {
    const Span loud = loudSpan(stereo, 0.02f);
    return loud.size() == 0 ? std::string::npos : loud.begin;
}

bool isActiveYellow(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) > 170 && qBlue(pixel) < 110;
}

// The rows of the table that hold the active entry's yellow text.
std::vector<int> yellowRows(const QImage& window) {
    std::vector<int> rows;
    const int height = ZDPlaylistEntryDelegate::kRowHeight;
    for (int row = 0; kTableTop + (row + 1) * height <= window.height(); ++row) {
        bool yellow = false;
        for (int y = kTableTop + row * height; y < kTableTop + (row + 1) * height && !yellow; ++y) {
            for (int x = kTableLeft; x < kTableLeft + kTableWidth && !yellow; ++x)
                yellow = isActiveYellow(window.pixel(x, y));
        }
        if (yellow) rows.push_back(row);
    }
    return rows;
}

// The table's part of the window.
QImage tableOf(const QImage& window) {
    return window.copy(kTableLeft, kTableTop, kTableWidth, window.height() - kTableTop);
}

// The table of `window` once it equals `expected`, or as it is after 5 s.
QImage tableOnceItIs(const std::string& window, const QImage& expected) {
    QImage table;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        table = tableOf(grabWindow(window));
        if (table == expected) break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return table;
}

// Waits until the log holds `text`; false after 10 s.
bool logged(const std::string& errors, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readFile(errors).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST_F(Session, TheThirdTrackComesBackPausedWhereItWasAtTheVolumeAndBalanceItHad) {
    // 1. The three tracks from the command line; the first plays.
    {
        auto halyard = start(1, tracks_);
        const std::string window = mappedWindow(halyard->pid(), 15s);
        ASSERT_FALSE(window.empty()) << readFile(errorsOf(1));
        Recorder recorder;
        ASSERT_TRUE(recorder.start());
        recordFor(recorder, 1.5);
        // Volume 0.4 and balance 0.4 with the keys of the sliders (a click
        // gives a slider the keyboard; Home is its minimum, Page Up a tenth
        // of its range), the analyzer off, the third track.
        ASSERT_TRUE(clickAt(window, 292, 154));
        ASSERT_TRUE(sendKeys(window, {"Home", "Prior", "Prior", "Prior", "Prior"}));
        ASSERT_TRUE(clickAt(window, 292, 174));
        ASSERT_TRUE(sendKeys(window, {"Home", "Prior", "Prior", "Prior", "Prior", "Prior", "Prior", "Prior"}));
        ASSERT_TRUE(sendKeys(window, {"ctrl+shift+a", "ctrl+Right", "ctrl+Right"}));
        // The third track is heard before its seek slider is moved.
        recordFor(recorder, 1.0);
        std::vector<float> heard = recorder.stop();
        const std::vector<float> right = channel(heard, 1);
        ASSERT_GT(right.size(), static_cast<std::size_t>(kRate / 2));
        const double pitch = medianFrequency(right, right.size() - kRate / 4, right.size());
        EXPECT_NEAR(pitch, kChirpStart, 30.0) << "the third track does not play";
        // To 42 s (a tenth of 60 s is 6 s), then quit at once.
        ASSERT_TRUE(clickAt(window, 170, 111));
        ASSERT_TRUE(sendKeys(window, {"Home", "Prior", "Prior", "Prior", "Prior", "Prior", "Prior", "Prior"}));
        ASSERT_TRUE(sendKeys(window, {"ctrl+q"}));
        const std::optional<int> status = halyard->waitForExit(10s);
        ASSERT_TRUE(status.has_value()) << "Quit did not end it";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(errorsOf(1));
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(QMSessionFile::statePath(stateFolder())));
    ASSERT_TRUE(std::filesystem::is_regular_file(QMSessionFile::playlistPath(stateFolder())));

    // 2. A start without arguments: the third row is current, nothing plays
    // until Space, which resumes at 42 s at volume 0.4 and balance 0.4; the
    // analyzer stays off.
    {
        Recorder recorder;
        ASSERT_TRUE(recorder.start());
        auto halyard = start(2, {});
        const std::string window = mappedWindow(halyard->pid(), 15s);
        ASSERT_FALSE(window.empty()) << readFile(errorsOf(2));
        recordFor(recorder, 2.0);
        QImage picture;
        for (int attempt = 0; attempt < 40 && (picture.isNull() || yellowRows(picture).empty()); ++attempt) {
            std::this_thread::sleep_for(100ms);
            picture = grabWindow(window);
        }
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(yellowRows(picture), std::vector<int>{2}) << "the third track is not the current entry";
        ASSERT_TRUE(sendKeys(window, {"space"}));
        const std::uint64_t pressed = recorder.framesSoFar();
        recordFor(recorder, 2.5);
        // The analyzer's place does not move while it plays.
        const QImage first = grabWindow(window);
        bool moved = false;
        for (int attempt = 0; attempt < 6; ++attempt) {
            std::this_thread::sleep_for(150ms);
            const QImage next = grabWindow(window);
            moved = moved || next.copy(28, 152, 45, 25) != first.copy(28, 152, 45, 25);
        }
        EXPECT_FALSE(moved) << "the analyzer is on again";
        const std::vector<float> heard = recorder.stop();
        ASSERT_TRUE(halyard->running()) << readFile(errorsOf(2));
        // SIGTERM quits as Quit does: the session is written again.
        const int status = halyard->stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errorsOf(2));

        const std::vector<float> left = channel(heard, 0);
        const std::vector<float> right = channel(heard, 1);
        const std::size_t sound = soundStart(heard);
        ASSERT_NE(sound, std::string::npos) << "Space played nothing";
        EXPECT_GE(sound + kRate / 10, pressed) << "it played before Space";
        ASSERT_GT(right.size(), sound + kRate);
        // Where it resumed: the pitch of its first fifth of a second, the
        // middle of that stretch being a tenth of a second in.
        const double pitch = medianFrequency(right, sound, sound + kRate / 5);
        const double resumedAt = (pitch - kChirpStart) / kChirpRise - 0.1;
        EXPECT_GE(resumedAt, 41.5);
        EXPECT_LT(resumedAt, 45.0) << "resumed at " << resumedAt << " s";
        // Volume 0.4; balance 0.4 takes the left side down to 0.6 of it.
        EXPECT_NEAR(medianAmplitude(right, sound + kRate / 4, sound + kRate), kAmplitude * 0.4, 0.015);
        EXPECT_NEAR(medianAmplitude(left, sound + kRate / 4, sound + kRate), kAmplitude * 0.4 * 0.6, 0.015);
    }

    // 3. A start with a file plays that file, at the remembered volume and
    // balance.
    {
        Recorder recorder;
        ASSERT_TRUE(recorder.start());
        auto halyard = start(3, {tracks_[0]});
        ASSERT_FALSE(mappedWindow(halyard->pid(), 15s).empty()) << readFile(errorsOf(3));
        recordFor(recorder, 2.5);
        const std::vector<float> heard = recorder.stop();
        const std::vector<float> right = channel(heard, 1);
        const std::vector<float> left = channel(heard, 0);
        const std::size_t sound = soundStart(heard);
        ASSERT_NE(sound, std::string::npos) << "the file given did not play";
        ASSERT_GT(right.size(), sound + kRate);
        EXPECT_NEAR(medianFrequency(right, sound + kRate / 4, sound + kRate), 330.0, 2.0);
        EXPECT_NEAR(medianAmplitude(right, sound + kRate / 4, sound + kRate), kAmplitude * 0.4, 0.015);
        EXPECT_NEAR(medianAmplitude(left, sound + kRate / 4, sound + kRate), kAmplitude * 0.4 * 0.6, 0.015);
    }
}

TEST_F(Session, ADamagedSessionGivesAnEmptyPlaylistAndTheProgramRuns) {
    // A first start: no session, an empty playlist, whose picture the
    // damaged sessions must give.
    QImage emptyTable;
    {
        auto halyard = start(0, {});
        const std::string window = mappedWindow(halyard->pid(), 15s);
        ASSERT_FALSE(window.empty()) << readFile(errorsOf(0));
        ASSERT_TRUE(logged(errorsOf(0), "No last session")) << readFile(errorsOf(0));
        // Settled: two grabs a moment apart agree.
        QImage before = tableOf(grabWindow(window));
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::this_thread::sleep_for(200ms);
            emptyTable = tableOf(grabWindow(window));
            if (emptyTable == before) break;
            before = emptyTable;
        }
        ASSERT_FALSE(emptyTable.isNull());
        ASSERT_TRUE(sendKeys(window, {"ctrl+q"}));
        ASSERT_TRUE(halyard->waitForExit(10s).has_value());
    }
    // A real session: the three tracks, quit once the first plays.
    {
        Recorder recorder;
        ASSERT_TRUE(recorder.start());
        auto halyard = start(1, tracks_);
        const std::string window = mappedWindow(halyard->pid(), 15s);
        ASSERT_FALSE(window.empty()) << readFile(errorsOf(1));
        recordFor(recorder, 1.5);
        ASSERT_NE(soundStart(recorder.stop()), std::string::npos);
        ASSERT_TRUE(sendKeys(window, {"ctrl+q"}));
        ASSERT_TRUE(halyard->waitForExit(10s).has_value());
    }
    const std::string playlist = QMSessionFile::playlistPath(stateFolder());
    const std::string whole = readFile(playlist);
    ASSERT_GT(whole.size(), 100u);

    static constexpr char kGarbage[] = "\x7f" "ELF\x02\x01\x01 not a session \xff\xfe\x00\x01";
    struct Damage {
        const char* what;
        std::string text;
    };
    const Damage damages[] = {
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"garbage", std::string(kGarbage, sizeof kGarbage - 1)},
    };
    int run = 2;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::filesystem::remove(playlist + ".malformed");
        ASSERT_TRUE(writeFile(playlist, damage.text));
        Recorder recorder;
        ASSERT_TRUE(recorder.start());
        auto halyard = start(run, {});
        const std::string window = mappedWindow(halyard->pid(), 15s);
        ASSERT_FALSE(window.empty()) << readFile(errorsOf(run));
        // The log says the playlist could not be read, and which file.
        EXPECT_TRUE(logged(errorsOf(run), "playlist " + playlist + " cannot be read")) << readFile(errorsOf(run));
        EXPECT_TRUE(tableOnceItIs(window, emptyTable) == emptyTable) << "the playlist is not empty";
        // Space has nothing to play.
        ASSERT_TRUE(sendKeys(window, {"space"}));
        recordFor(recorder, 1.0);
        const std::vector<float> heard = recorder.stop();
        EXPECT_EQ(soundStart(heard), std::string::npos) << "something played";
        EXPECT_TRUE(halyard->running());
        ASSERT_TRUE(sendKeys(window, {"ctrl+q"}));
        const std::optional<int> status = halyard->waitForExit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(errorsOf(run));
        // The damaged file is kept aside; the session written in its place
        // reads whole.
        EXPECT_EQ(readFile(playlist + ".malformed"), damage.text);
        std::unique_ptr<QMPlaylist> read;
        EXPECT_EQ(QMSessionFile::readPlaylist(stateFolder(), read), QMSessionFile::Outcome::ok);
        ++run;
    }
}

}  // namespace
