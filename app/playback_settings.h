// The playback settings kept in the settings file, in its [Playback] group.
#pragma once

#include "core/QMPlayOrder.h"

class QSettings;

// The keys, with their group: the choice to go past entries that cannot be
// played, the repeat mode ("all", "one", "off") and shuffle.
inline constexpr const char* kSkipUnplayableKey = "Playback/SkipUnplayable";
inline constexpr const char* kRepeatKey = "Playback/Repeat";
inline constexpr const char* kShuffleKey = "Playback/Shuffle";

// Whether entries that cannot be played are skipped: the stored value when
// it is true or false (a bool or the text "true" / "false"); otherwise off
// (none, or another value, which is logged).
bool skipUnplayableSetting(const QSettings& settings);
// Stores the choice as true or false.
void rememberSkipUnplayable(QSettings& settings, bool skip);

// The repeat mode kept: its name, else all (none, or another text, which is
// logged).
QMRepeatMode repeatModeSetting(const QSettings& settings);
void rememberRepeatMode(QSettings& settings, QMRepeatMode mode);
// Whether the playlist plays shuffled: read as SkipUnplayable is (off
// unless true).
bool shuffleSetting(const QSettings& settings);
void rememberShuffle(QSettings& settings, bool shuffle);
