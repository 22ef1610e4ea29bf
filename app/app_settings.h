// The settings of the window's settings file that are not paths (those are
// in app_paths): read with QSettings from the application's file, which the
// command-line front reads too (core/settings_file).
#pragma once

class QSettings;

// [Network] VerifyCertificates: false switches the verification of https
// servers' certificates off. Missing, it is on; a value that is not a
// boolean keeps it on, and is logged.
bool verifyCertificatesSetting(const QSettings& settings);
