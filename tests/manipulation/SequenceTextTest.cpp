/*
 * Table-driven tests of turning sequence and pattern text into bytes and back, in ASCII and hex
 * mode, plus the build of ExchangeSets' working copies from the stored ones. Sequence parsing
 * drops blanks before pairing digits, while pattern parsing counts a blank as the digit 0, and
 * both cap the result at 80 bytes. A round trip over all 256 byte values checks that formatting
 * followed by parsing returns the same bytes.
 */
#include "manipulation/ExchangeSet.h"
#include "manipulation/TriggerSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// All 256 byte values in ascending order, for the round-trip test.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Hex text is read two digits to a byte, so "G1" gives 0x01. In "4\t1" the tab is kept as 0: "4\t"
// makes 0x40 and the lone "1" is dropped. ASCII maps U+00E4 to 0xE4, U+20AC to 0x80, and a
// character with no byte to "?".
TEST(SequenceText, ParseSequenceTakesCharactersOrDigitPairs) {
    const struct {
        QString text;
        bool ascii;
        QByteArray bytes;
    } cases[] = {
        {u"0d 0a"_s, false, "\r\n"},
        {u"0D0A"_s, false, "\r\n"},
        {u"0D0"_s, false, "\r"},    // odd last digit ignored
        {u"G1"_s, false, "\x01"},   // not a digit: 0
        {u"4 1"_s, false, "A"},     // blanks go before pairing
        {u"4\t1"_s, false, "\x40"}, // only blanks are removed; the tab counts 0
        {u"7"_s, false, ""},
        {u"   "_s, false, ""},
        {u"ff Fe"_s, false, "\xFF\xFE"},
        {QString(81, u'a'), true, QByteArray(80, 'a')},
        {u"41"_s.repeated(81), false, QByteArray(80, 'A')},
        {u"41 "_s.repeated(81), false, QByteArray(80, 'A')},
        {u"A ?\u00E4\u20AC"_s, true, "A ?\xE4\x80"},
        {u"\u4E2D"_s, true, "?"},
        {u""_s, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseSequence(c.text, c.ascii), c.bytes);
    }
}

// In "0D 0A" the pairs are "0D", " 0" and a dropped "A", giving CR and 0x00.
TEST(SequenceText, ParsePatternKeepsBlanksAsDigitZero) {
    const struct {
        QString text;
        bool ascii;
        QByteArray bytes;
    } cases[] = {
        {u"0D0A"_s, false, "\r\n"},
        {u"0d0a"_s, false, "\r\n"},
        {u"0D 0A"_s, false, QByteArray("\r\x00", 2)},
        {u"7 "_s, false, "\x70"},
        {u"41"_s.repeated(90), false, QByteArray(80, 'A')},
        {u"A B"_s, true, "A B"},
        {QString(100, u'z'), true, QByteArray(80, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parsePattern(c.text, c.ascii), c.bytes);
    }
}

// Sequences get a blank after every pair, patterns none; in ASCII mode 0x80 comes back as U+20AC.
TEST(SequenceText, FormattingWritesUpperCaseDigitPairs) {
    EXPECT_EQ(formatSequence("\r\n", false), u"0D 0A "_s);
    EXPECT_EQ(formatSequence("\x05\xFF\x10", false), u"05 FF 10 "_s);
    EXPECT_EQ(formatSequence("", false), u""_s);
    EXPECT_EQ(formatSequence("OK\x80", true), u"OK\u20AC"_s);
    EXPECT_EQ(formatSequence(QByteArray(90, 'b'), true), QString(80, u'b'));
    EXPECT_EQ(formatPattern("\r\n\xAB", false), u"0D0AAB"_s);
    EXPECT_EQ(formatPattern("AB", true), u"AB"_s);
}

TEST(SequenceText, EveryByteSurvivesFormatAndParseInBothModes) {
    const QByteArray all = allBytes();
    // Chunks of kMaxSequenceBytes, so no chunk is cut by the length cap.
    for (qsizetype from = 0; from < all.size(); from += kMaxSequenceBytes) {
        const QByteArray chunk = all.mid(from, kMaxSequenceBytes);
        for (bool ascii : {true, false}) {
            SCOPED_TRACE(testing::Message() << "from " << from << (ascii ? " ascii" : " hex"));
            EXPECT_EQ(parseSequence(formatSequence(chunk, ascii), ascii), chunk);
            EXPECT_EQ(parsePattern(formatPattern(chunk, ascii), ascii), chunk);
        }
    }
}

// CR LF is appended where addEnter is set; a full-length search grows to kMaxWorkingSequenceBytes,
// and a set without flags is copied unchanged.
TEST(ExchangeSets, WorkingSetsAddEnterWhereAsked) {
    ExchangeSets sets;
    EXPECT_FALSE(sets.anyStoredSetActive());
    sets.stored[0].searchBytes = "OK";
    sets.stored[0].addEnterSearch = true;
    sets.stored[1].searchBytes = QByteArray(kMaxSequenceBytes, 'x');
    sets.stored[1].replaceBytes = "r";
    sets.stored[1].addEnterSearch = true;
    sets.stored[1].addEnterReplace = true;
    sets.stored[2].searchBytes = "s";
    sets.stored[2].active = true;
    const auto stored = sets.stored;

    sets.rebuildWorkingSets();
    EXPECT_EQ(sets.stored, stored);
    EXPECT_EQ(sets.working[0].searchBytes, QByteArray("OK\r\n"));
    EXPECT_EQ(sets.working[0].replaceBytes, QByteArray());
    EXPECT_EQ(sets.working[1].searchLength(), kMaxWorkingSequenceBytes);
    EXPECT_EQ(sets.working[1].replaceBytes, QByteArray("r\r\n"));
    EXPECT_EQ(sets.working[2], sets.stored[2]);
    EXPECT_TRUE(sets.anyStoredSetActive());

    // Working sets are rebuilt from the untouched stored ones, so a second rebuild gives the same
    // result.
    sets.rebuildWorkingSets(); // rebuilding again does not add a second CR LF
    EXPECT_EQ(sets.working[0].searchBytes, QByteArray("OK\r\n"));
}

} // namespace
