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
        const TriggerResult r = m.matchTrigger(s, b.constData(), int(b.size()));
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

TEST(MatchTriggerTest, FindsThePatternAndCountsTheBytesAfterIt) {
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
TEST(MatchTriggerTest, KeepsOnlyTheBegunMatchAcrossManySmallReads) {
    const TriggerSettings s = pattern("AAAB", 1);
    TriggerMatcher m;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_FALSE(m.matchTrigger(s, "A", 1).hit);
        ASSERT_LT(m.collected(), s.patternLength());
    }
    const TriggerResult r = m.matchTrigger(s, "Bq", 2);
    EXPECT_TRUE(r.hit);
    EXPECT_EQ(r.afterCount, 1);
    EXPECT_EQ(m.collected(), 0);

    // A begun match is forgotten on reset (new settings, a new start of side A).
    EXPECT_FALSE(m.matchTrigger(s, "xAA", 3).hit);
    m.reset();
    EXPECT_FALSE(m.matchTrigger(s, "AB", 2).hit);
}

TEST(ParsePostscalerTest, ReadsLikeAtoiWithoutOverflow) {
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
        EXPECT_EQ(parsePostscaler(QString::fromLatin1(c.text)), c.value);
    }
}

} // namespace
