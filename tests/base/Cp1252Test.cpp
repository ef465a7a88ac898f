/*
 * Checks the Windows-1252 conversions. fromCp1252 and cp1252Char decode bytes, and toCp1252
 * encodes a QString, writing a single '?' for each character the code page has no byte for.
 */
#include "base/Cp1252.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(Cp1252, EveryByteSurvivesDecodeAndEncode) {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QString text = fromCp1252(all);
    // One QChar per byte means no byte is dropped, merged or expanded, so encoding back must give
    // all 256 bytes in their order.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1252(text), all);
}

TEST(Cp1252, DecodesTheCodePage) {
    const struct {
        quint8 byte;
        char16_t expected;
    } cases[] = {
        {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
        {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019},
        {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE4, 0x00E4}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_EQ(cp1252Char(c.byte).unicode(), c.expected);
        // The single-character path and the whole-array path must agree on every byte in the
        // table.
        EXPECT_EQ(fromCp1252(QByteArray(1, char(c.byte))), QString(QChar(c.expected)));
    }
}

TEST(Cp1252, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    EXPECT_EQ(toCp1252(u"Z\u00E4hler \u20AC"), QByteArray("Z\xE4hler \x80"));
    EXPECT_EQ(toCp1252(u"a\u4E2Db"), QByteArray("a?b"));
    EXPECT_EQ(toCp1252(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y")); // U+1F600
    EXPECT_EQ(toCp1252(u"\u0080"), QByteArray("?")); // its byte is the euro sign
    // An unpaired surrogate also becomes one '?', and the character after it is kept.
    EXPECT_EQ(toCp1252(QString(QChar(char16_t(0xD800))) + QChar(u'z')), QByteArray("?z"));
}
