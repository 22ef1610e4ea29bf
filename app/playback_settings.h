// The playback settings kept in the settings file, in its [Playback] group.
#pragma once

class QSettings;

// The key of the choice to go past entries that cannot be played, with its
// group.
inline constexpr const char* kSkipUnplayableKey = "Playback/SkipUnplayable";

// Whether entries that cannot be played are skipped: the stored value when
// it is true or false (a bool or the text "true" / "false"); otherwise off
// (none, or another value, which is logged).
bool skipUnplayableSetting(const QSettings& settings);
// Stores the choice as true or false.
void rememberSkipUnplayable(QSettings& settings, bool skip);
