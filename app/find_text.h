// The text of find as you type: what the user types split into words, and
// the texts of an entry folded so that a word finds them whatever their case
// and accents ("émile" finds "Emile", "STRASSE" finds "Straße"), as the
// locale's collation compares letters at its first level. Plain functions;
// any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// `text` folded: decomposed (compatibility form, so "ﬁ" is "fi" and "①" is
// "1"), marks dropped, case folded, and ß, the letters that carry
// their mark inside them (ø, đ, ł, ħ, ŧ, ı) and the ligatures æ and œ
// written as their base letters.
QString foldedForFind(QStringView text);

// The words of a typed text (split at white space), each folded; none for
// a text of white space only.
QStringList findWords(QStringView typed);

// Whether `folded` (a folded text) holds every one of `words` (folded).
bool holdsEveryWord(QStringView folded, const QStringList& words);
