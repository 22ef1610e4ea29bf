// The settings of the window's settings file that are not paths (those are
// in app_paths): read with QSettings from the application's file, which the
// command-line front reads too (core/settings_file).
#pragma once

#include "core/replay_gain.h"

class QSettings;

// [Network] VerifyCertificates: false switches the verification of https
// servers' certificates off. Missing, it is on; a value that is not a
// boolean keeps it on, and is logged.
bool verifyCertificatesSetting(const QSettings& settings);

// [Network] ReconnectFor: the seconds an internet stream that dropped is
// connected again (0: never). Missing, 120; a value that is not a whole
// number of seconds up to a day keeps 120, and is logged.
unsigned reconnectForSetting(const QSettings& settings);

// [Playback] ReplayGain: off, track or album. Missing, off; another value is
// logged and reads as off.
QMReplayGainMode replayGainSetting(const QSettings& settings);
void setReplayGainSetting(QSettings& settings, QMReplayGainMode mode);
