#include "controls/shaped_text.h"

#include <gtest/gtest.h>

TEST(ShapedPrefix, KeepsShortTextsAndCutsLongOnesWithAnEllipsis) {
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(shapedPrefix(QString()), QString());
    EXPECT_EQ(shapedPrefix(QStringLiteral("Harbour Lights")), QStringLiteral("Harbour Lights"));
    const QString exact(kMaxShapedCharacters, QLatin1Char('a'));
    EXPECT_EQ(shapedPrefix(exact), exact);
    const QString longer = exact + QStringLiteral("bcd");
    EXPECT_EQ(shapedPrefix(longer), exact + ellipsis);
    const QString huge(8 << 20, QLatin1Char('w'));
    EXPECT_EQ(shapedPrefix(huge).size(), kMaxShapedCharacters + 1);

    // A character outside the BMP across the cut is left out whole, never
    // split into a lone surrogate.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    ASSERT_EQ(clef.size(), 2);
    const QString across = QString(kMaxShapedCharacters - 1, QLatin1Char('a')) + clef + QStringLiteral("tail");
    const QString cut = shapedPrefix(across);
    EXPECT_EQ(cut, QString(kMaxShapedCharacters - 1, QLatin1Char('a')) + ellipsis);
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate());
    // Just before the cut it is kept whole.
    const QString before = QString(kMaxShapedCharacters - 2, QLatin1Char('a')) + clef + QStringLiteral("tail");
    EXPECT_EQ(shapedPrefix(before), QString(kMaxShapedCharacters - 2, QLatin1Char('a')) + clef + ellipsis);
}
