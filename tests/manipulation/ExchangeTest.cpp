#include "manipulation/Exchange.h"
#include "support/ExchangeModel.h"
#include "support/QtPrinters.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

struct SetDef {
    QByteArray search, replace;
    bool wildcard = false;
    bool enterSearch = false, enterReplace = false;
};

// Active sets as the dialog leaves them: stored as typed, working rebuilt.
ExchangeSets makeSets(const QList<SetDef>& defs) {
    ExchangeSets sets;
    for (int i = 0; i < defs.size(); ++i) {
        ExchangeSet& s = sets.stored[i];
        s.active = true;
        s.searchBytes = defs[i].search;
        s.replaceBytes = defs[i].replace;
        s.wildcard = defs[i].wildcard;
        s.addEnterSearch = defs[i].enterSearch;
        s.addEnterReplace = defs[i].enterReplace;
    }
    sets.rebuildWorkingSets();
    return sets;
}

// Feeds reads as the relay does: each joins what is held, the final bytes go on.
struct Fed {
    QByteArray out;  // passed on
    QByteArray held; // still pending at the end
};
Fed feed(ExchangeStream& stream, const ExchangeSets& sets, const QList<QByteArray>& reads) {
    Fed fed;
    QByteArray pending;
    for (const QByteArray& read : reads) {
        pending += read;
        do {
            const qsizetype ready = stream.applyExchange(sets, pending);
            fed.out += pending.left(ready);
            pending.remove(0, ready);
        } while (pending.size() > stream.held());
        EXPECT_EQ(stream.held(), pending.size());
    }
    fed.held = pending;
    return fed;
}

Fed feed(const ExchangeSets& sets, const QList<QByteArray>& reads) {
    ExchangeStream stream;
    return feed(stream, sets, reads);
}

TEST(ApplyExchangeTest, ReplacesInTheStreamHoldingOnlyWhatMayBeginAMatch) {
    const struct {
        const char* name;
        QList<SetDef> sets;
        QList<QByteArray> reads;
        QByteArray out, held;
    } cases[] = {
        {"one read", {{"AB", "XYZ"}}, {"1AB2"}, "1XYZ2", ""},
        {"cut after A", {{"AB", "XYZ"}}, {"1A", "B2"}, "1XYZ2", ""},
        {"single byte held", {{"AB", "XYZ"}}, {"A"}, "", "A"},
        {"held byte was no match", {{"AB", "XYZ"}}, {"1A", "C"}, "1AC", ""},
        {"cut into single bytes", {{"ABCD", "-"}}, {"x", "A", "B", "C", "D", "y"}, "x-y", ""},
        {"held while it matches", {{"ABCD", "-"}}, {"xAB", "C"}, "x", "ABC"},
        {"one byte search never holds", {{"A", "b"}}, {"AxA"}, "bxb", ""},
        {"wild card", {{"A?C", "#", true}}, {"ABC A7C A?C AB"}, "# # # ", "AB"},
        {"no wild card", {{"A?C", "#"}}, {"ABC A?C"}, "ABC #", ""},
        {"question mark in the replacement", {{"x", "?"}}, {"x"}, "?", ""},
        {"wild card first byte", {{"?B", "x", true}}, {"aBcBB"}, "xx", "B"},
        {"deletion", {{"ab", ""}}, {"xabyab", "a", "bz"}, "xyz", ""},
        {"chained sets", {{"A", "B"}, {"B", "C"}}, {"AB"}, "CC", ""},
        {"chained sets across reads", {{"AB", "X"}, {"XY", "Z"}}, {"1AB", "Y2"}, "1Z2", ""},
        {"later set holds what the earlier made", {{"A", "XY"}, {"YZ", "-"}}, {"A"}, "X", "Y"},
        {"Add Enter on both", {{"OK", "R", false, true, true}}, {"OK\r\nOK!"}, "R\r\nOK!", ""},
        {"Add Enter holds a cut CR LF", {{"OK", "R", false, true}}, {"OK\r", "\n"}, "R", ""},
        {"replacement holds its search", {{"AB", "ABAB"}}, {"AB", "A", "B"}, "ABABABAB", ""},
        {"replacement not matched again when held", {{"AB", "AAB"}}, {"ABA", "B"}, "AABAAB", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(makeSets(c.sets), c.reads);
        EXPECT_EQ(fed.out, c.out);
        EXPECT_EQ(fed.held, c.held);
    }
}

TEST(ApplyExchangeTest, ReleaseTakesACutMatchAsNoMatchButLaterSetsStillReplace) {
    const ExchangeSets sets = makeSets({{"ABC", "-"}, {"A", "a"}});
    ExchangeStream stream;
    QByteArray pending = "xyAB";
    const int ready = stream.applyExchange(sets, pending);
    EXPECT_EQ(pending.left(ready), "xy");
    pending.remove(0, ready);
    stream.release(sets, pending);
    EXPECT_EQ(pending, "aB");
    EXPECT_EQ(stream.held(), 0);
}

TEST(ApplyExchangeTest, SetsSwitchedOffPassHeldBytesOn) {
    ExchangeSets sets = makeSets({{"AB", "XYZ"}});
    ExchangeStream stream;
    Fed fed = feed(stream, sets, {"1A"});
    EXPECT_EQ(fed.held, "A");

    ASSERT_TRUE(setQuickAccess(sets, 0, false));
    QByteArray pending = fed.held + "B";
    EXPECT_EQ(stream.applyExchange(sets, pending), 2);
    EXPECT_EQ(pending, "AB");

    // Active in the stored copy but without a search sequence (an edited file): no part.
    sets.stored[0] = sets.working[0] = ExchangeSet();
    sets.stored[0].active = sets.working[0].active = true;
    pending = "AB";
    EXPECT_EQ(stream.applyExchange(sets, pending), 2);
    EXPECT_EQ(pending, "AB");
}

// Replacements that grow the block get the room they need, and everything goes on at once.
TEST(ApplyExchangeTest, AGrowingBlockKeepsEveryByte) {
    const QByteArray longest(kMaxSequenceBytes, 'r');
    const ExchangeSets sets = makeSets({{"A", longest, false, false, true}});
    ExchangeStream stream;
    QByteArray pending(10240, 'A');
    const int ready = stream.applyExchange(sets, pending);
    EXPECT_EQ(ready, 10240 * kMaxWorkingSequenceBytes);
    EXPECT_EQ(pending, (longest + "\r\n").repeated(10240));
}

// However the reads cut the stream, the result is that of the whole stream, and what is
// held stays below one search sequence per set.
TEST(ApplyExchangeTest, ResultDoesNotDependOnHowReadsCutTheStream) {
    const QList<QList<SetDef>> configurations = {
        {{"ABA", "B"}, {"BB", "A"}, {"A?", "?A", true}},
        {{"AB", "ABAB"}, {"BA", ""}, {"?", "CC", true}},
        {{"AAAA", "A"}, {"AB", "BA"}, {"CA", "AC"}},
        {{"A", "AA"}, {"AAA", "B"}, {"B?B", "", true}},
    };
    std::mt19937 random(7);
    for (int c = 0; c < configurations.size(); ++c) {
        const ExchangeSets sets = makeSets(configurations[c]);
        int heldLimit = 0;
        for (const ExchangeSet& s : sets.working)
            heldLimit += int(s.searchLength()) - 1;
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(testing::Message() << "configuration " << c << " round " << round);
            QByteArray stream;
            for (int i = 0; i < 60; ++i)
                stream += "ABC?"[random() % 4];
            QList<QByteArray> reads;
            for (qsizetype at = 0; at < stream.size();) {
                const qsizetype size = 1 + random() % 5;
                reads << stream.mid(at, size);
                at += size;
            }
            ExchangeStream exchange;
            QByteArray out, pending;
            for (const QByteArray& read : reads) {
                pending += read;
                const int ready = exchange.applyExchange(sets, pending);
                out += pending.left(ready);
                pending.remove(0, ready);
                ASSERT_LE(pending.size(), heldLimit);
            }
            exchange.release(sets, pending);
            out += pending;
            EXPECT_EQ(out, testsupport::replaceWhole(sets, stream));
        }
    }
}

// Three chained sets within the dialog's limits turn one 'A' into 524,962 bytes, so a read of
// 4,095 of them makes more than 2^31 bytes. The read goes on a slice at a time: each pass makes
// a few MiB at most, the count is right, and every byte comes in order.
TEST(ApplyExchangeTest, AnExpansionBeyondTwoGibibytesGoesOnInBoundedPassesInOrder) {
    const ExchangeSets sets = makeSets({{"A", QByteArray(80, 'B'), false, false, true},
                                        {"B", QByteArray(80, 'C'), false, false, true},
                                        {"C", QByteArray(80, 'D'), false, false, true}});
    const QByteArray one = testsupport::replaceWhole(sets, "A");
    ASSERT_EQ(one.size(), 524962);
    const int reads = 4095;
    ExchangeStream stream;
    QByteArray pending(reads, 'A');
    qint64 total = 0;
    qsizetype largestPass = 0;
    qint64 firstDifference = -1;
    do {
        const qsizetype ready = stream.applyExchange(sets, pending);
        ASSERT_GE(ready, 0);
        ASSERT_LE(ready, pending.size());
        largestPass = std::max(largestPass, ready);
        // The passes together must read as `one` over and over.
        for (qsizetype at = 0; at < ready && firstDifference < 0;) {
            const qsizetype offset = (total + at) % one.size();
            const qsizetype n = std::min(ready - at, one.size() - offset);
            if (std::memcmp(pending.constData() + at, one.constData() + offset, size_t(n)) != 0)
                firstDifference = total + at;
            at += n;
        }
        total += ready;
        pending.remove(0, ready);
    } while (pending.size() > stream.held());
    EXPECT_EQ(total, qint64(reads) * one.size());
    EXPECT_EQ(firstDifference, -1);
    EXPECT_LE(largestPass, 8 << 20);
    EXPECT_TRUE(pending.isEmpty());
}

TEST(QuickAccess, SwitchesBothCopiesAndRefusesASetWithoutSearchBytes) {
    ExchangeSets sets;
    EXPECT_FALSE(setQuickAccess(sets, 1, true));
    EXPECT_FALSE(sets.working[1].active);
    EXPECT_FALSE(sets.stored[1].active);

    // Switched off by the dialog for its empty text, but "Add Enter" makes the working
    // search CR LF: the box accepts it, and it replaces every CR LF.
    sets.stored[2].addEnterSearch = true;
    sets.stored[2].replaceBytes = "|";
    sets.rebuildWorkingSets();
    EXPECT_TRUE(setQuickAccess(sets, 2, true));
    EXPECT_TRUE(sets.stored[2].active);
    EXPECT_TRUE(sets.working[2].active);
    EXPECT_EQ(feed(sets, {"a\r\nb\r\n"}).out, "a|b|");

    EXPECT_TRUE(setQuickAccess(sets, 2, false));
    EXPECT_FALSE(sets.stored[2].active);
    EXPECT_FALSE(sets.working[2].active);
    EXPECT_FALSE(setQuickAccess(sets, 3, true));
}

} // namespace
