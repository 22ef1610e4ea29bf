// The folding and the words of find as you type.
#include "app/find_text.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <string>

namespace {

struct FindCase {
    const char* typed;  // what the user types (one word or several)
    const char* text;   // an entry's text
    bool found;
};

class FindText : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindText, FindsEveryWordWhateverItsCaseAndAccents) {
    const FindCase& c = GetParam();
    const QString folded = foldedForFind(QString::fromUtf8(c.text));
    EXPECT_EQ(holdsEveryWord(folded, findWords(QString::fromUtf8(c.typed))), c.found)
        << c.typed << " in " << c.text << " (folded: " << folded.toStdString() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindText,
    ::testing::Values(
        FindCase{"beethoven", "BEETHOVEN", true}, FindCase{"BEETHOVEN", "beethoven", true},
        FindCase{"emile", "Émile Waldteufel", true}, FindCase{"ÉMILE", "emile", true},
        FindCase{"dvorak", "Antonín Dvořák", true}, FindCase{"antonin dvorak", "Antonín Dvořák", true},
        FindCase{"strasse", "Straße", true}, FindCase{"STRASSE", "straße", true},
        FindCase{"oresund", "Øresund", true}, FindCase{"lodz", "Łódź", true}, FindCase{"aegir", "Ægir", true},
        FindCase{"coeur", "Cœur", true}, FindCase{"fin", "ﬁnale", true},  // a ligature is its letters
        FindCase{"ΣΟΦΙΑ", "σοφία", true},                                 // Greek, final sigma too
        FindCase{"концерт", "КОНЦЕРТ", true}, FindCase{"夜想", "夜想曲", true},
        // Every word, in any order, anywhere.
        FindCase{"sonata moonlight", "Moonlight Sonata", true},
        FindCase{"  moon \t sonata ", "Moonlight Sonata", true},
        FindCase{"sonata pathetique", "Moonlight Sonata", false},
        // Marks are not letters of their own: "e" does not find "ë" alone
        // as something else, and a base letter finds its marked ones.
        FindCase{"noel", "Noël", true}, FindCase{"noël", "Noel", true}, FindCase{"moon", "Sonata", false},
        FindCase{"e", "Ça va", false}, FindCase{"ca va", "Ça va", true}));

TEST(FindText, WordsAreSplitAtWhiteSpaceAndFolded) {
    EXPECT_TRUE(findWords(QString()).isEmpty());
    EXPECT_TRUE(findWords(QStringLiteral(" \t\n ")).isEmpty());
    EXPECT_EQ(findWords(QStringLiteral("Émile  DVOŘÁK\tx")),
              (QStringList{QStringLiteral("emile"), QStringLiteral("dvorak"), QStringLiteral("x")}));
    // Nothing to find finds everything.
    EXPECT_TRUE(holdsEveryWord(QStringLiteral("anything"), {}));
}

// Texts that differ only by case are one text to the collation without
// regard to case (QCollator), and one folded text.
TEST(FindText, FoldingAgreesWithTheCollation) {
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const char* const pairs[][2] = {{"Émile", "émile"}, {"DVOŘÁK", "dvořák"}, {"STRASSE", "strasse"},
                                    {"ÆGIR", "ægir"},   {"ΣΟΦΙΑ", "σοφια"},   {"ÇA VA", "ça va"}};
    for (const auto& pair : pairs) {
        const QString a = QString::fromUtf8(pair[0]);
        const QString b = QString::fromUtf8(pair[1]);
        EXPECT_EQ(collator.compare(a, b), 0) << pair[0] << " " << pair[1];
        EXPECT_EQ(foldedForFind(a), foldedForFind(b)) << pair[0] << " " << pair[1];
    }
}

}  // namespace
