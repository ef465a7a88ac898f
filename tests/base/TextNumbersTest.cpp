/*
 * Checks the text-number helpers. leadingDecimal reads optional blanks, an optional sign and ASCII
 * digits under a DecimalRules and saturates at the rules' limit, and leadingInt clamps to the
 * range of int. The hex helpers read and write two-digit bytes, and controlsAsText shows control
 * characters as escapes. Each decimal case runs on the QString and, when the text survives a
 * Latin-1 round trip, on the same bytes, so both overloads must agree.
 */
#include "base/TextNumbers.h"
#include "support/QtPrinters.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// The default rules act like atoi on C blanks and a sign; the cases show them saturating at
// 2147483648 in either direction.
constexpr DecimalRules kAtoi{};
// No leading blanks, no sign allowed and a limit of 1000, so "1001" reads as 1000 and " 5" and
// "+5" read as 0.
constexpr DecimalRules kDigitsOnly{LeadingBlanks::none, false, 1000};
// Takes Unicode spaces such as U+00A0 and U+2003 as blanks, allows a sign and saturates at
// 4294967295, so "-4294967296" gives -4294967295.
constexpr DecimalRules kSpaces{LeadingBlanks::spaces, true, 0xFFFFFFFFLL};

// Each text under its rules, as characters and, where it is Latin-1, as the same bytes.
TEST(TextNumbersTest, LeadingDecimalReadsBlanksSignDigitsAndSaturates) {
    struct Case {
        QString text;
        DecimalRules rules;
        qint64 expected;
    };
    const Case cases[] = {
        {u""_s, kAtoi, 0},
        {u"abc"_s, kAtoi, 0},
        {u"42"_s, kAtoi, 42},
        {u"0042x7"_s, kAtoi, 42},
        {u" \t\n\v\f\r-17 "_s, kAtoi, -17},
        {u"+8"_s, kAtoi, 8},
        {u"--1"_s, kAtoi, 0},
        {u"- 1"_s, kAtoi, 0},
        {u"2147483647"_s, kAtoi, INT_MAX},
        {u"99999999999999999999999"_s, kAtoi, qint64(INT_MAX) + 1},
        {u"-99999999999999999999999"_s, kAtoi, -(qint64(INT_MAX) + 1)},
        {u"\u00A012"_s, kAtoi, 0}, // a no-break space is no C blank
        {u"\u00A012"_s, kSpaces, 12},
        {u"\u200312"_s, kSpaces, 12},
        {u"-4294967296"_s, kSpaces, -0xFFFFFFFFLL},
        {u" 5"_s, kDigitsOnly, 0},
        {u"+5"_s, kDigitsOnly, 0},
        {u"999"_s, kDigitsOnly, 999},
        {u"1001"_s, kDigitsOnly, 1000},
        {u"\u0661"_s, kSpaces, 0}, // digits of other scripts do not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leadingDecimal(c.text, c.rules), c.expected) << c.text.toStdString();
        // toLatin1 turns characters outside Latin-1 into '?', so the comparison below skips the
        // U+2003 and U+0661 cases. U+00A0 passes and is tested as byte 0xA0.
        const QByteArray bytes = c.text.toLatin1();
        if (QString::fromLatin1(bytes) == c.text) {
            EXPECT_EQ(leadingDecimal(QByteArrayView(bytes), c.rules), c.expected)
                << c.text.toStdString();
        }
    }
}

TEST(TextNumbersTest, LeadingIntSaturatesAtTheLimitsOfInt) {
    // The third text reaches INT_MAX exactly and stops at the 'x'; the others go past it and
    // clamp.
    for (const char* text : {"2147483648", "99999999999999999999", "+2147483647x"})
        EXPECT_EQ(leadingInt(QByteArrayView(text)), INT_MAX) << text;
    for (const char* text : {"-2147483648", "-2147483649", "-99999999999999999999"})
        EXPECT_EQ(leadingInt(QString::fromLatin1(text)), INT_MIN) << text;
    EXPECT_EQ(leadingInt(u" -0"_s), 0);
    // A byte above 127 is neither blank nor digit.
    EXPECT_EQ(leadingInt(QByteArrayView("\xA0"
                                        "5")),
              0);
}

TEST(TextNumbersTest, HexDigitsAndPairs) {
    for (int v = 0; v < 16; ++v) {
        // Indexing both digit strings by v maps each upper- and lower-case digit to its value.
        EXPECT_EQ(hexDigit(QLatin1Char("0123456789ABCDEF"[v])), v);
        EXPECT_EQ(hexDigit(QLatin1Char("0123456789abcdef"[v])), v);
    }
    // Each neighbour of a digit range ('/', ':', '@', '`'), a letter past F, a space, the
    // fullwidth A and an Arabic-Indic digit must all give -1.
    for (char16_t c : {u'G', u'g', u' ', u'/', u':', u'@', u'`', u'\uFF21', u'\u0661'})
        EXPECT_EQ(hexDigit(QChar(c)), -1) << int(c);
    EXPECT_EQ(quint8(hexPair(u'0', u'd')), 0x0D);
    EXPECT_EQ(quint8(hexPair(u'f', u'F')), 0xFF);
    // An invalid digit counts as 0 in its place: 'G','5' gives 0x05 and '7',' ' gives 0x70.
    EXPECT_EQ(quint8(hexPair(u'G', u'5')), 0x05);
    EXPECT_EQ(quint8(hexPair(u'7', u' ')), 0x70);
}

TEST(TextNumbersTest, HexFormattingOfEveryByte) {
    QByteArray all;
    QString none, between, after;
    for (int v = 0; v < 256; ++v) {
        // The reference is two upper-case hex digits with a leading zero, e.g. 10 gives "0A".
        const QString digits = QString::asprintf("%02X", v);
        EXPECT_EQ(hexByte(quint8(v)), digits);
        char bytes[2];
        // putHexByte writes exactly two characters with no terminator and returns the pointer just
        // past them.
        EXPECT_EQ(putHexByte(quint8(v), bytes), bytes + 2);
        EXPECT_EQ(QByteArrayView(bytes, 2), digits.toLatin1());
        all.append(char(v));
        none += digits;
        // The between form puts one space between bytes and none at the ends; the after form puts
        // a space after every byte, the last one too.
        between += (v ? u" "_s : QString()) + digits;
        after += digits + u' ';
    }
    EXPECT_EQ(hexText(all, HexGaps::none), none);
    EXPECT_EQ(hexText(all, HexGaps::between), between);
    EXPECT_EQ(hexText(all, HexGaps::after), after);
    for (HexGaps gaps : {HexGaps::none, HexGaps::between, HexGaps::after})
        EXPECT_EQ(hexText(QByteArrayView(), gaps), QString());
    // A single byte in the between form has no space at all.
    EXPECT_EQ(hexText("\x0A", HexGaps::between), u"0A"_s);
}

} // namespace

// Per the cases, \n, \r and \t show as backslash letters and other controls, among them ESC, C1
// 0x9B and DEL, as \x with two lower-case digits. Backslashes and ü pass unchanged. With the
// second argument true, newline and tab stay as they are while \r and ESC are still escaped.
TEST(TextNumbersTest, ControlCharactersOfOutsideTextsShowAsText) {
    const struct {
        QString in, shown;
    } cases[] = {
        {"picocom", "picocom"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {QString("\x1b[31mred"), "\\x1b[31mred"},
        {QString(QChar(0x9B)) + QChar(0x7F), "\\x9b\\x7f"}, // C1 and DEL as well
        {"<b>ü\\</b>", "<b>ü\\</b>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlsAsText(c.in), c.shown) << c.in.toStdString();
    // A message keeps its own line breaks and tabs.
    EXPECT_EQ(controlsAsText(QString("a\n\tb\r\x1b"), true), "a\n\tb\\r\\x1b");
}
