#include "app/find_text.h"

#include <unordered_map>

namespace {

// What a letter that keeps its mark inside it (no decomposition) or a
// ligature is written as once folded; nullptr for any other character.
const char16_t* baseLetters(char16_t c) {
    switch (c) {
        case u'ø':
            return u"o";
        case u'đ':
            return u"d";
        case u'ł':
            return u"l";
        case u'ħ':
            return u"h";
        case u'ŧ':
            return u"t";
        case u'ı':
            return u"i";
        case u'æ':
            return u"ae";
        case u'œ':
            return u"oe";
        case u'ß':
            return u"ss";  // Qt's case folding keeps it
        case u'ẞ':
            return u"ss";
        default:
            return nullptr;
    }
}

bool isMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// Appends `c` folded to `out`, a character at a time (as the whole text's
// compatibility decomposition, without its marks, case folded, would be;
// without the allocations of those steps for every text). `depth` bounds
// the recursion of decompositions within decompositions.
void appendFolded(char32_t c, QString& out, int depth = 0) {
    if (c < 0x80) {
        out.append(QChar(static_cast<char16_t>(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c)));
        return;
    }
    if (c <= 0xffff) {
        if (const char16_t* base = baseLetters(static_cast<char16_t>(c))) {
            out.append(QString::fromUtf16(base));
            return;
        }
    }
    if (isMark(c)) return;
    if (depth < 8 && QChar::decompositionTag(c) != QChar::NoDecomposition) {
        const QString parts = QChar::decomposition(c);
        for (char32_t part : parts.toUcs4()) appendFolded(part, out, depth + 1);
        return;
    }
    const char32_t folded = QChar::toCaseFolded(c);
    if (folded != c && depth < 8) {
        appendFolded(folded, out, depth + 1);
        return;
    }
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(static_cast<char16_t>(c)));
    }
}

}  // namespace

QString foldedForFind(QStringView text) {
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {  // the common case, without the tables
        QString out(text.size(), Qt::Uninitialized);
        QChar* to = out.data();
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *to++ = QChar(static_cast<char16_t>(u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u));
        }
        return out;
    }

    // What each character other than ASCII folds to, made once per thread:
    // a library's texts use few of them, over and over. Bounded: texts of
    // very many different characters start it afresh.
    thread_local std::unordered_map<char32_t, QString> foldedOf;
    if (foldedOf.size() > 4096) foldedOf.clear();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            out.append(QChar(static_cast<char16_t>(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c)));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        auto known = foldedOf.find(c);
        if (known == foldedOf.end()) {
            QString folded;
            appendFolded(c, folded);
            known = foldedOf.emplace(c, std::move(folded)).first;
        }
        out.append(known->second);
    }
    return out;
}

QStringList findWords(QStringView typed) {
    QStringList words;
    // Any white space (a tab pasted in too) separates words.
    const QString simplified = typed.toString().simplified();
    for (QStringView word : QStringView(simplified).split(u' ', Qt::SkipEmptyParts)) {
        words.append(foldedForFind(word));
    }
    return words;
}

bool holdsEveryWord(QStringView folded, const QStringList& words) {
    for (const QString& word : words) {
        if (!folded.contains(word)) return false;
    }
    return true;
}
