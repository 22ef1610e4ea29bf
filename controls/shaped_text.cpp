#include "controls/shaped_text.h"

QString shapedPrefix(const QString& text) {
    if (text.size() <= kMaxShapedCharacters) return text;
    qsizetype cut = kMaxShapedCharacters;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}
