#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/ZDAppDelegate.h"
#include "app/ZDPlaylistLoader.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "tests/support/fixtures.h"

namespace halyard::test {
namespace {

QMutex logMutex;
QStringList* logged = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&logMutex);
        if (logged != nullptr) logged->push_back(message);
    }
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

// The QApplication of the whole test process, made before the first test
// and destroyed after the last.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string home = testHome();
        std::filesystem::create_directories(home + "/.config");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::setenv("QT_QPA_PLATFORM",
                 std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
        // Timing does not matter for most window tests; those that play in
        // real time say so before they start a player.
        ::setenv("HALYARD_AUDIO_OUTPUT", "null", 0);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setOrganizationName(QStringLiteral("HalyardTest"));
        QApplication::setApplicationName(QStringLiteral("HalyardTest"));
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "halyard-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::string testHome() {
    return scratchPath("home");
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeout.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

void runEvents(std::chrono::milliseconds time) {
    waitFor([] { return false; }, time);
}

std::optional<QString> playerctl(const std::string& busAddress, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(busAddress));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=halyard")} + arguments);
    if (!process.waitForStarted(5000)) return std::nullopt;
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool settle(ZDAppDelegate& app, std::chrono::milliseconds timeout);

std::unique_ptr<ZDAppDelegate> launchWithoutTimers() {
    auto app = std::make_unique<ZDAppDelegate>();
    app->applicationDidFinishLaunching();
    app->slowTimer().stop();
    app->fastTimer().stop();
    // The store of playlists, read on the loader's thread, has arrived.
    settle(*app);
    return app;
}

std::unique_ptr<ZDAppDelegate> launchShownWithoutTimers() {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    QSettings().clear();
    std::unique_ptr<ZDAppDelegate> app = launchWithoutTimers();
    app->window()->show();
    if (!QTest::qWaitForWindowExposed(app->window())) return nullptr;
    return app;
}

std::unique_ptr<ZDAppDelegate> launchShowing(const std::vector<std::string>& sources) {
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    QSettings().clear();
    auto app = std::make_unique<ZDAppDelegate>();
    app->applicationDidFinishLaunching();
    app->window()->show();
    app->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(app->window())) return nullptr;
    if (!addSources(*app, sources)) return nullptr;
    return app;
}

bool settle(ZDAppDelegate& app, std::chrono::milliseconds timeout) {
    ZDPlaylistLoader* loader = app.playlistLoader();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::sendPostedEvents(loader, QEvent::MetaCall);
        if (!loader->isBusy()) return true;
        if (clock.elapsed() >= timeout.count()) return false;
        QTest::qSleep(1);
    }
}

bool addSources(ZDAppDelegate& app, const std::vector<std::string>& sources) {
    app.addSources(sources);
    return settle(app);
}

LogCapture::LogCapture() {
    QMutexLocker lock(&logMutex);
    logged = new QStringList;
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&logMutex);
    delete logged;
    logged = nullptr;
}

QStringList LogCapture::messages() const {
    QMutexLocker lock(&logMutex);
    return logged != nullptr ? *logged : QStringList();
}

bool LogCapture::contains(const QString& text) const {
    return messages().contains(text);
}

bool addFrontCover(const std::string& path, const QByteArray& picture) {
    TagLib::MPEG::File file(path.c_str());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/png");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(picture.constData(), static_cast<unsigned int>(picture.size())));
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save();
}

bool makeTaggedTone(const std::string& path, double seconds, const std::string& title,
                    const std::string& artist, const std::string& album, double freq) {
    return makeTone(path, seconds, freq) && tagFile(path, title, artist, album);
}

void writePlaylistFile(const std::string& file, const std::string& name,
                       const std::vector<std::string>& sources) {
    QMPlayer maker([](std::function<void()>) {});
    for (const std::string& source : sources) maker.playlist->addEntry(source);
    maker.playlist->name = name;
    maker.setInternalPlaylistStoragePath(scratchPath("playlist-maker-store.json"));
    maker.savePlaylistFile(file);
}

std::vector<std::string> sourcesOf(const QMPlaylist& playlist) {
    std::vector<std::string> out;
    for (const auto& entry : playlist.entries) out.push_back(entry->source);
    return out;
}

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace halyard::test
