// The texts the window shows for the core's byte strings and times.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "core/QMStream.h"

// `bytes` as display text, or nullopt when they are not valid UTF-8 (the
// window then shows its error texts or an empty line instead).
std::optional<QString> displayText(const std::string& bytes);

// A time of `seconds` as "%02d:%02d": the whole minutes, then the whole
// seconds after them, both truncated toward zero (61 gives "01:01", 3725
// gives "62:05"). Negative or NaN times show "00:00".
QString timeText(double seconds);

// The length of a track: its time text, or "--:--" when the length is not
// known (0 or less: an internet stream, or a file that could not be read).
QString lengthText(double seconds);

// Why a stream does not play, as the second line says it; nullopt for a
// stream that plays or may still start.
std::optional<QString> failureText(QMStreamFailure failure);
