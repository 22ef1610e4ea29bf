#include "app/library_log.h"

#include <QMessageLogger>

namespace {

Q_LOGGING_CATEGORY(lcAudio, "halyard.audio", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCore, "halyard.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlayer, "halyard.player", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorage, "halyard.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcArtwork, "halyard.artwork", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpectrum, "halyard.spectrum", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "halyard.ffmpeg", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOutput, "halyard.output", QtInfoMsg)

QtMsgType qtType(halyard::log::Level level) {
    switch (level) {
        case halyard::log::Level::Debug: return QtDebugMsg;
        case halyard::log::Level::Info: return QtInfoMsg;
        case halyard::log::Level::Warning: return QtWarningMsg;
        case halyard::log::Level::Error: break;
    }
    return QtCriticalMsg;
}

// QLoggingCategory::isEnabled is a load of a flag the rules set: cheap
// enough to be asked before every message.
bool enabled(void*, halyard::log::Level level, halyard::log::Category category) {
    return libraryLogCategory(category).isEnabled(qtType(level));
}

// Any thread: Qt's logging is thread-safe.
void write(void*, halyard::log::Level level, halyard::log::Category category, const char* message) {
    const QMessageLogger logger(nullptr, 0, nullptr, libraryLogCategory(category).categoryName());
    switch (level) {
        case halyard::log::Level::Debug: logger.debug("%s", message); return;
        case halyard::log::Level::Info: logger.info("%s", message); return;
        case halyard::log::Level::Warning: logger.warning("%s", message); return;
        case halyard::log::Level::Error: logger.critical("%s", message); return;
    }
}

const halyard::log::Sink kQtSink{&enabled, &write, nullptr};

}  // namespace

const QLoggingCategory& libraryLogCategory(halyard::log::Category category) {
    using halyard::log::Category;
    switch (category) {
        case Category::Audio: return lcAudio();
        case Category::Core: return lcCore();
        case Category::Player: return lcPlayer();
        case Category::Storage: return lcStorage();
        case Category::Artwork: return lcArtwork();
        case Category::Spectrum: return lcSpectrum();
        case Category::Ffmpeg: return lcFfmpeg();
        case Category::Output: return lcOutput();
    }
    return lcCore();
}

void routeLibraryLogToQt() { halyard::log::setSink(&kQtSink); }
