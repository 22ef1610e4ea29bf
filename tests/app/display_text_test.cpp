// The texts the window makes of the core's byte strings and times.
#include "app/display_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(TimeText, WholeMinutesThenWholeSecondsTruncated) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "00:00"},          {0.5, "00:00"},
        {59.9, "00:59"},         {61.0, "01:01"},
        {600.0, "10:00"},        {3600.0, "60:00"},
        {3725.0, "62:05"},       {-3.0, "00:00"},
        {std::nan(""), "00:00"}, {-std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TimeText, HugeTimesStayNumbers) {
    for (double seconds : {1e12, 1e300, std::numeric_limits<double>::infinity()}) {
        const QString text = timeText(seconds);
        EXPECT_TRUE(text.contains(QLatin1Char(':'))) << seconds;
        EXPECT_FALSE(text.startsWith(QLatin1Char('-'))) << qPrintable(text);
    }
}

TEST(LengthText, UnknownLengthsShowDashes) {
    EXPECT_EQ(lengthText(0.0), QStringLiteral("--:--"));
    EXPECT_EQ(lengthText(-1.0), QStringLiteral("--:--"));
    EXPECT_EQ(lengthText(std::nan("")), QStringLiteral("--:--"));
    EXPECT_EQ(lengthText(0.4), QStringLiteral("00:00"));
    EXPECT_EQ(lengthText(61.0), QStringLiteral("01:01"));
}

TEST(DisplayText, EveryValidUtf8TextIsShownAsItIs) {
    const struct {
        std::string bytes;
        QString text;
    } cases[] = {
        {"", QString()},
        {"Plain ASCII", QStringLiteral("Plain ASCII")},
        {"Bj\xc3\xb6rk", QString::fromUtf16(u"Bj\u00f6rk")},
        {"\xe6\x9d\xb1\xe4\xba\xac \xe2\x80\x94 Caf\xc3\xa9",
         QString::fromUtf16(u"\u6771\u4eac \u2014 Caf\u00e9")},
        {"\xf0\x9f\x8e\xb5 note", QString::fromUtf16(u"\U0001F3B5 note")},
    };
    for (const auto& c : cases) {
        const std::optional<QString> text = displayText(c.bytes);
        ASSERT_TRUE(text.has_value()) << c.bytes;
        EXPECT_EQ(*text, c.text) << c.bytes;
    }
}

TEST(DisplayText, InvalidUtf8GivesNoText) {
    const std::string cases[] = {
        "Bj\xf6rk",           // ISO-8859-1, not UTF-8
        "\xff",               // never in UTF-8
        "cut \xe6\x9d",       // a sequence cut short at the end
        "\xc0\xaf",           // overlong "/"
        "\xed\xa0\x80",       // a UTF-16 surrogate
        "\xf4\x90\x80\x80",   // beyond U+10FFFF
        "ok \x80 then more",  // a lone continuation byte
    };
    for (const std::string& bytes : cases) EXPECT_FALSE(displayText(bytes).has_value()) << bytes;
}

}  // namespace
