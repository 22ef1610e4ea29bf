// The libraries' messages as the window has them: each library's in a Qt
// logging category of its own, debug off until Qt's rules switch it on, and
// the FFmpeg module's too.
#include "app/library_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

namespace {

using halyard::log::Category;
using halyard::log::Level;

// Records what Qt's message handler receives and compares it with what was written through the
// libraries' log. A message goes from the log through the route set in SetUp to a Qt category, and
// from there to handler(), which appends it to g_messages; the tests read it back with messages()
// and count(). The record is global because Qt takes a plain function pointer, so SetUp empties it
// and TearDown puts the earlier handler back.
struct Message {
    QtMsgType type;
    std::string category;
    std::string text;
};

// Guards g_messages, as Qt calls the handler on whichever thread logs.
std::mutex g_mutex;
std::vector<Message> g_messages;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null category becomes an empty string, since building a std::string from a null pointer is
    // undefined. Nothing is passed on to the earlier handler.
    g_messages.push_back({type, context.category != nullptr ? context.category : "", text.toStdString()});
}

// Qt's messages recorded while it lives, the libraries routed into them.
class QtLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        routeLibraryLogToQt();
        QLoggingCategory::setFilterRules(QString());
        previous_ = qInstallMessageHandler(&handler);
        std::lock_guard<std::mutex> lock(g_mutex);
        // Emptied after the handler is in place, so anything logged during the setup is dropped
        // too.
        g_messages.clear();
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        halyard::log::setSink(nullptr);
    }
    static std::vector<Message> messages() {
        // The copy is made under the lock, so callers can go through it while other threads log.
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_messages;
    }
    static int count(const std::string& category, QtMsgType type, const std::string& fragment) {
        int n = 0;
        for (const Message& m : messages())
            if (m.category == category && m.type == type && m.text.find(fragment) != std::string::npos) ++n;
        return n;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

struct RouteCase {
    Category category;
    const char* qtCategory;
};

TEST_F(QtLogTest, EachLibraryHasACategoryWhereInformationAndAboveArriveAndDebugIsOff) {
    const std::vector<RouteCase> cases = {
        {Category::Audio, "halyard.audio"},       {Category::Core, "halyard.core"},
        {Category::Player, "halyard.player"},     {Category::Storage, "halyard.storage"},
        {Category::Artwork, "halyard.artwork"},   {Category::Spectrum, "halyard.spectrum"},
        {Category::Ffmpeg, "halyard.ffmpeg"},     {Category::Output, "halyard.output"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.qtCategory);
        EXPECT_STREQ(libraryLogCategory(c.category).categoryName(), c.qtCategory);
        // The record grows across the loop, so each category is checked from its own start: 0 for
        // the first and 3 for the second, if nothing else logs.
        const std::size_t before = messages().size();
        halyard::log::write(Level::Info, c.category, "info %d", 1);
        halyard::log::write(Level::Warning, c.category, "warning %s", "two");
        halyard::log::write(Level::Error, c.category, "error %d", 3);
        EXPECT_FALSE(halyard::log::enabled(Level::Debug, c.category));
        const std::vector<Message> got = messages();
        // Fatal, because the lines below index these three entries.
        ASSERT_EQ(got.size(), before + 3);
        EXPECT_EQ(got[before].type, QtInfoMsg);
        EXPECT_EQ(got[before + 1].type, QtWarningMsg);
        EXPECT_EQ(got[before + 2].type, QtCriticalMsg);
        EXPECT_EQ(got[before + 1].text, "warning two");
        for (std::size_t i = before; i < got.size(); ++i) EXPECT_EQ(got[i].category, c.qtCategory);
    }
}

TEST_F(QtLogTest, QtsRulesSwitchOneLibrarysDebugOn) {
    QLoggingCategory::setFilterRules("halyard.output.debug=true\nhalyard.storage.warning=false");
    EXPECT_TRUE(halyard::log::enabled(Level::Debug, Category::Output));
    EXPECT_FALSE(halyard::log::enabled(Level::Debug, Category::Audio));
    EXPECT_FALSE(halyard::log::enabled(Level::Warning, Category::Storage));
    HALYARD_LOG(Debug, Output, "stream on %s", "the server");
    HALYARD_LOG(Debug, Audio, "not wanted");
    HALYARD_LOG(Warning, Storage, "not wanted either");
    EXPECT_EQ(count("halyard.output", QtDebugMsg, "stream on the server"), 1);
    // A total of one shows that the other two messages never reached the handler.
    EXPECT_EQ(messages().size(), 1u);
}

// The FFmpeg module holds its own copy of the logging code: what it says
// reaches Qt all the same, once its debug is on.
TEST_F(QtLogTest, TheFfmpegModulesMessagesArriveInItsCategory) {
    QLoggingCategory::setFilterRules("halyard.*.debug=true");
    const std::string path = halyard::test::scratchPath("qt-log.flac");
    ASSERT_TRUE(halyard::test::makeTone(path, 0.5));
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    const HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, 0);
    EXPECT_NE(h, 0u);
    const std::string missing = halyard::test::scratchPath("missing.flac");
    // A handle of 0 means failure; the file is never made, so this attempt yields the error
    // message counted below.
    EXPECT_EQ(BASS_StreamCreateFile(0, missing.c_str(), 0, 0, 0), 0u);
    BASS_StreamFree(h);
    EXPECT_TRUE(BASS_Free());
    // Counted after BASS_Free, because the message about closing is expected too. A count of
    // exactly one also rules out a message arriving twice.
    EXPECT_EQ(count("halyard.ffmpeg", QtDebugMsg, "opened " + path + ": flac"), 1);
    // The fragment may stop partway through the system's error text, since count() looks for a
    // part of the message.
    EXPECT_EQ(count("halyard.ffmpeg", QtDebugMsg, "cannot open " + missing + ": No such file"), 1);
    EXPECT_EQ(count("halyard.audio", QtDebugMsg, "output null opened"), 1);
    EXPECT_EQ(count("halyard.audio", QtDebugMsg, "output null closed"), 1);
}

}  // namespace
