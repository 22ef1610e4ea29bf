// The libraries' messages (log/log.h) as Qt's: each library has a logging
// category of its own, "halyard.audio", "halyard.core", "halyard.player",
// "halyard.storage", "halyard.artwork", "halyard.spectrum", "halyard.ffmpeg"
// (the FFmpeg module) and "halyard.output" (the PulseAudio and ALSA
// outputs), with information, warnings and errors on and debug off by
// default. QT_LOGGING_RULES (or a qtlogging.ini) switches them, e.g.
// "halyard.*.debug=true", and Qt's message handler writes them.
#pragma once

#include <QLoggingCategory>

#include "log/log.h"

// From now on, the libraries log into Qt's categories (call once, at the
// start of main).
void routeLibraryLogToQt();

// The Qt category of a library's messages.
const QLoggingCategory& libraryLogCategory(halyard::log::Category category);
