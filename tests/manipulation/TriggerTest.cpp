#include "manipulation/Trigger.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"

#include <QList>
#include <climits>
#include <gtest/gtest.h>

namespace {

TriggerSettings pattern(const QByteArray& bytes, int postscaler = 0, bool autoDeactivate = true) {
    TriggerSettings s;
    s.active = true;
    s.pattern = bytes;
    s.postscaler = postscaler;
    s.autoDeactivate = autoDeactivate;
    return s;
}

// What the matcher reports for each block, in a compact form: "hit+<after>", "wait",
// "wait off" (with deactivate) or "-".
QStringList reports(TriggerMatcher& m, const TriggerSettings& s, const QList<QByteArray>& blocks) {
    QStringList out;
    for (const QByteArray& b : blocks) {
        const TriggerResult r = m.MatchTrigger(s, b.constData(), int(b.size()));
        EXPECT_EQ(r.patternLength, s.patternLength());
        EXPECT_FALSE(r.hit && r.waiting) << "waiting is never reported with a hit";
        if (r.hit)
            out << QStringLiteral("hit+%1").arg(r.afterCount);
        else if (r.waiting)
            out << (r.deactivate ? "wait off" : "wait");
        else
            out << "-";
    }
    return out;
}

TEST(MatchTrigger, FindsThePatternAndCountsTheBytesAfterIt) {
    const struct {
        const char* name;
        TriggerSettings settings;
        QList<QByteArray> blocks;
        QStringList expected;
    } cases[] = {
        {"one block", pattern("AB", 100), {"xxxABxxxxx"}, {"hit+5"}},
        {"split pattern", pattern("AB", 100), {"xA", "Bz"}, {"-", "hit+1"}},
        {"split, then no match", pattern("AB", 100), {"xA", "xB"}, {"-", "-"}},
        {"one-byte pattern", pattern("\r", 100), {"ab\rcd"}, {"hit+2"}},
        {"first hit only", pattern("AB", 100), {"ABAB"}, {"hit+2"}},
        {"long pattern byte by byte",
         pattern("ABCDE", 100),
         {"A", "B", "C", "x", "A", "B", "C", "D", "E"},
         {"-", "-", "-", "-", "-", "-", "-", "-", "hit+0"}},
        // A hit at 3 of 10 bytes leaves 5 behind it: with postscaler 5 the next block waits.
        {"postscaler 5", pattern("AB", 5), {"xxxABxxxxx", "y"}, {"hit+5", "wait off"}},
        {"postscaler 5, no auto deactivate",
         pattern("AB", 5, false),
         {"xxxABxx", "yy", "y", "y"},
         {"hit+2", "-", "wait", "-"}},
        // Nothing happens before the first hit, whatever the postscaler.
        {"postscaler 0", pattern("AB", 0), {"xx", "AB", "y", "y"}, {"-", "hit+0", "wait off", "-"}},
        {"postscaler below 0", pattern("AB", -4), {"x", "ABx", "y"}, {"-", "hit+1", "wait off"}},
        {"hit inside counting restarts the count",
         pattern("AB", 10),
         {"AB", "xxxx", "xABx", "xxxxxxxx", "x"},
         {"hit+0", "-", "hit+1", "-", "wait off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TriggerMatcher m;
        EXPECT_EQ(reports(m, c.settings, c.blocks), c.expected);
    }
}

// A stream that keeps looking like the pattern's start must not pile up: only the begun
// match is kept, and the pattern is still found when its end comes.
TEST(MatchTrigger, KeepsOnlyTheBegunMatchAcrossManySmallReads) {
    const TriggerSettings s = pattern("AAAB", 1);
    TriggerMatcher m;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_FALSE(m.MatchTrigger(s, "A", 1).hit);
        ASSERT_LT(m.collected(), s.patternLength());
    }
    const TriggerResult r = m.MatchTrigger(s, "Bq", 2);
    EXPECT_TRUE(r.hit);
    EXPECT_EQ(r.afterCount, 1);
    EXPECT_EQ(m.collected(), 0);

    // A begun match is forgotten on reset (new settings, a new start of side A).
    EXPECT_FALSE(m.MatchTrigger(s, "xAA", 3).hit);
    m.reset();
    EXPECT_FALSE(m.MatchTrigger(s, "AB", 2).hit);
}

TEST(MarkHit, CountsTheCharactersTheDisplayWritesForHitAndAfter) {
    Parameters p;
    EXPECT_EQ(MarkHit(p, "AB", "xyz"), (HitMark{2, 3, 6, 9, 2, 3}));
    EXPECT_EQ(MarkHit(p, "AB", ""), (HitMark{2, 0, 6, 0, 2, 0}));

    p.symbols.ascii['\r'] = "<CR>";
    p.useAsciiSymbols = true;
    p.useHexSymbols = true; // "NUL " for 0, "CR " for 13, "41 " for A
    EXPECT_EQ(MarkHit(p, QByteArray("A\r", 2), QByteArray("\0", 1)), (HitMark{5, 1, 6, 4, 2, 1}));
}

// `counted`: capitals and digits are bytes of side A, small letters those of side B,
// "\n" row breaks, blanks belong to the byte before them in the Hex view.
TEST(FindHitRanges, WalksBackOverRowBreaksAndTheOtherSide) {
    const struct {
        const char* text;
        int hit, after;
        QList<TextRange> runs;
    } cases[] = {
        {"ABCD", 2, 1, {{1, 3}}},
        {"ABCD", 2, 0, {{2, 4}}},
        {"AB\nC", 2, 1, {{0, 2}}},
        {"AB\n", 2, 0, {{0, 2}}},
        {"AxyB", 2, 0, {{0, 1}, {3, 4}}},
        {"AB\nxC", 1, 1, {{1, 2}}},
        {"41 42 \n43 ", 6, 3, {{0, 6}}},
        {"41 42 43 ", 3, 0, {{6, 9}}},
        {"AB", 5, 0, {{0, 2}}}, // the hit began before the text
        {"AB", 1, 5, {}},
        {"", 2, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text);
        const auto counted = [&](qsizetype i) {
            return text[i] != '\n' && !(text[i] >= 'a' && text[i] <= 'z');
        };
        EXPECT_EQ(FindHitRanges(text.size(), c.hit, c.after, counted), c.runs);
    }
}

TEST(ParsePostscaler, ReadsLikeAtoiWithoutOverflow) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"5", 5},
        {" -3", -3},
        {"+7x", 7},
        {"\t12", 12},
        {"1 2", 1},
        {"abc", 0},
        {"", 0},
        {"- 4", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePostscaler(QString::fromLatin1(c.text)), c.value);
    }
}

} // namespace
