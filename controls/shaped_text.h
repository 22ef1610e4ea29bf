// How much of a text the window lays out. Shaping (HarfBuzz under
// QTextLayout, QFontMetrics) costs time in the length of the whole text, and
// a playlist name or an M3U line can be megabytes long: every line of the
// window shows at most its first kMaxShapedCharacters characters, ending in
// "…" when there was more, before it is measured, elided or drawn.
#pragma once

#include <QString>

inline constexpr qsizetype kMaxShapedCharacters = 4000;

// `text` itself when it has at most kMaxShapedCharacters characters (UTF-16
// units); else its first kMaxShapedCharacters, never the first half of a
// surrogate pair, followed by "…".
QString shapedPrefix(const QString& text);
