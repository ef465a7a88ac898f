/*
 * Checks TrafficDisplay, which turns each block of one side's bytes into an ASCII text and a hex
 * text. It hands them, and then the totals, to a DisplaySink. Both sides share one row, whose
 * column carries over between calls. The display reads params.display when it shows, so a test can
 * change the width or symbols between calls. The last tests carry timestamps through an
 * EngineOutbox and clamp a typed row width.
 */
#include "traffic/TrafficDisplay.h"

#include "base/Cp1252.h"
#include "engine/EngineOutbox.h"
#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Bytes below 32 show as this character in the ASCII view.
const QString kDel(QChar(char16_t(127)));

// Keeps every call of the display stage in order.
class RecordingSink : public DisplaySink {
public:
    // The texts of one showTraffic call.
    struct Block {
        Side side;
        QString ascii;
        QString hex;
    };
    void showTraffic(Side side, const QString& ascii, const QString& hex) override {
        blocks.push_back({side, ascii, hex});
    }
    void showTotals(qint64 counterA, qint64 counterB) override {
        totals.push_back({counterA, counterB});
    }
    void clearTraffic() override { ++clears; }

    std::vector<Block> blocks;
    std::vector<std::pair<qint64, qint64>> totals;
    int clears = 0;
};

class TrafficDisplayTest : public ::testing::Test {
protected:
    void show(Side side, const QByteArray& bytes) {
        display.show(side, bytes.constData(), int(bytes.size()));
    }
    // All shown text of one view, as the view would hold it.
    QString asciiText() const {
        QString text;
        for (const auto& b : sink.blocks)
            text += b.ascii;
        return text;
    }
    QString hexText() const {
        QString text;
        for (const auto& b : sink.blocks)
            text += b.hex;
        return text;
    }

    Parameters params;
    RecordingSink sink;
    // Declared after params and sink, so both exist when the display is built from them.
    TrafficDisplay display{params.display, sink};
};

TEST_F(TrafficDisplayTest, ShowsOneBlockPerCallInTheSidesTextAndCountsIt) {
    show(Side::A, "A");
    show(Side::B, "\r");
    ASSERT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.blocks[0].side, Side::A);
    EXPECT_EQ(sink.blocks[0].ascii, "A");
    // Each byte takes two upper-case hex digits and a space.
    EXPECT_EQ(sink.blocks[0].hex, "41 ");
    EXPECT_EQ(sink.blocks[1].side, Side::B);
    EXPECT_EQ(sink.blocks[1].ascii, kDel);
    EXPECT_EQ(sink.blocks[1].hex, "0D ");
    EXPECT_EQ(display.counter(Side::A), 1);
    EXPECT_EQ(display.counter(Side::B), 1);
    // showTotals follows each show, so two calls give two totals.
    ASSERT_EQ(sink.totals.size(), 2u);
    EXPECT_EQ(sink.totals.back(), std::make_pair(qint64(1), qint64(1)));
    EXPECT_EQ(totalsText(1, 1), "Total : ComA = 1, ComB = 1");
}

TEST_F(TrafficDisplayTest, RowsAreSharedByBothSides) {
    params.display.bytesPerRow = 8;
    show(Side::A, "AAAAA");
    show(Side::B, "BBBBB");
    ASSERT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.blocks[0].ascii, "AAAAA");
    // Side A's five bytes leave the column at 5. B's first three fill the row of 8, the newline
    // follows at once and the last two start the next row, so the column is 2.
    EXPECT_EQ(sink.blocks[1].ascii, "BBB\nBB");
    EXPECT_EQ(sink.blocks[1].hex, "42 42 42 \n42 42 ");
    EXPECT_EQ(display.column(), 2);

    // A long block breaks every eight bytes in both texts.
    show(Side::A, QByteArray(20, 'x'));
    // From column 2, six bytes fill the row, eight make a full row and six remain, so the column
    // is 6.
    EXPECT_EQ(sink.blocks[2].ascii, "xxxxxx\nxxxxxxxx\nxxxxxx");
    EXPECT_EQ(sink.blocks[2].hex.count('\n'), 2);
    EXPECT_EQ(display.column(), 6);
}

TEST_F(TrafficDisplayTest, RowWidthBounds) {
    params.display.bytesPerRow = 1;
    show(Side::A, "ab");
    // A row that fills gets its newline right away, so the text ends in one.
    EXPECT_EQ(sink.blocks.back().ascii, "a\nb\n");
    EXPECT_EQ(sink.blocks.back().hex, "61 \n62 \n");

    params.display.bytesPerRow = 128;
    display.clear();
    sink.blocks.clear();
    show(Side::A, QByteArray(300, 'z'));
    const QStringList rows = asciiText().split('\n');
    // 300 bytes give rows of 128, 128 and 44; the last is open, so there is no third newline.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].size(), 128);
    EXPECT_EQ(rows[1].size(), 128);
    EXPECT_EQ(rows[2].size(), 44);
    EXPECT_EQ(hexText().split('\n')[0].size(), 3 * 128);
}

TEST_F(TrafficDisplayTest, LoweringTheRowWidthMidRowEndsTheRowWithTheNextByte) {
    params.display.bytesPerRow = 16;
    show(Side::A, "0123456789");
    params.display.bytesPerRow = 4;
    show(Side::B, "abcdef");
    // The column is 10 when the width drops to 4. "a" takes it to 11, at or past the width, so the
    // row ends. "bcde" fills the next, and "f" leaves the column at 1.
    EXPECT_EQ(sink.blocks.back().ascii, "a\nbcde\nf");
    EXPECT_EQ(display.column(), 1);
}

TEST_F(TrafficDisplayTest, EveryByteValueShowsItsWindows1252CharacterAndItsHexDigits) {
    params.display.bytesPerRow = 128; // no breaks inside a row of the check below
    QByteArray all;
    for (int v = 0; v < 256; ++v)
        all.append(char(v));
    show(Side::A, all);
    const QString ascii = asciiText().remove('\n');
    const QString hex = hexText().remove('\n');
    ASSERT_EQ(ascii.size(), 256);
    ASSERT_EQ(hex.size(), 3 * 256);
    for (int v = 0; v < 256; ++v) {
        // Below 32 the character is 127; from 32 up, cp1252Char gives it.
        const QChar expected = v < 32 ? QChar(char16_t(127)) : cp1252Char(quint8(v));
        EXPECT_EQ(ascii[v], expected) << v;
        EXPECT_EQ(hex.mid(3 * v, 3), QStringLiteral("%1 ").arg(v, 2, 16, QChar('0')).toUpper())
            << v;
    }
    EXPECT_EQ(ascii[0x80], QChar(char16_t(0x20AC))); // the euro sign
    EXPECT_EQ(ascii[0xFF], QChar(char16_t(0xFF)));
    EXPECT_EQ(ascii[' '], QChar(' '));
}

TEST_F(TrafficDisplayTest, SymbolsReplaceTheTextsOfTheirView) {
    params.display.useHexSymbols = true;
    show(Side::A, "\rA");
    // The hex view's default symbol for 13 is "CR"; 'A' has no symbol, so it keeps "41 ".
    EXPECT_EQ(sink.blocks.back().hex, "CR 41 ");
    EXPECT_EQ(sink.blocks.back().ascii, kDel + "A"); // the ASCII view is not affected

    params.display.useHexSymbols = false;
    show(Side::A, "\r");
    EXPECT_EQ(sink.blocks.back().hex, "0D ");

    // A longer ASCII symbol widens only the ASCII row; rows still end after the same byte.
    params.display.bytesPerRow = 2;
    params.display.useAsciiSymbols = true;
    params.display.symbols.ascii['\r'] = "[CR]";
    params.display.symbols.hex['A'] = "letter A";
    params.display.useHexSymbols = true;
    display.clear();
    show(Side::B, "\rA\r");
    // Each symbol stands for its one byte, so the rows still break after "\rA".
    EXPECT_EQ(sink.blocks.back().ascii, "[CR]A\n[CR]");
    EXPECT_EQ(sink.blocks.back().hex, "CR letter A \nCR ");
}

// A table filled in code may hold a symbol of any length: the display shows as much of it as
// a symbol may hold, and its texts stay the size of a block of such symbols.
TEST_F(TrafficDisplayTest, AHugeSymbolShowsItsFirstCharactersOnly) {
    const QString huge(10 << 20, QLatin1Char('s'));
    params.display.symbols.ascii['x'] = huge;
    params.display.symbols.hex['x'] = huge;
    params.display.useAsciiSymbols = params.display.useHexSymbols = true;
    params.display.bytesPerRow = 128;
    // 10240 bytes at 128 per row make 80 full rows; 'y', the 10241st, starts the next row as "y"
    // and "79 ".
    show(Side::A, QByteArray(10240, 'x') + "y");
    const QString shown = huge.left(SymbolTables::kMaxSymbolLength);
    const QString row = shown.repeated(128) + "\n";
    EXPECT_EQ(sink.blocks.back().ascii, row.repeated(80) + "y");
    EXPECT_EQ(sink.blocks.back().hex,
              (shown + " ").repeated(128).append('\n').repeated(80) + "79 ");
}

TEST_F(TrafficDisplayTest, DisabledShowsNothingButKeepsCountingAndShowingTotals) {
    params.display.bytesPerRow = 4;
    show(Side::A, "ab");
    display.setEnabled(false);
    EXPECT_FALSE(display.enabled());
    show(Side::A, "cdefgh");
    show(Side::B, "xyz");
    EXPECT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(display.counter(Side::A), 8);
    EXPECT_EQ(display.counter(Side::B), 3);
    // Totals still reach the sink while nothing is shown.
    EXPECT_EQ(sink.totals.back(), std::make_pair(qint64(8), qint64(3)));

    // The row goes on where it stopped.
    display.setEnabled(true);
    show(Side::B, "123");
    // The column stays at 2 through the hidden bytes; "12" fills the row of 4, so the newline
    // comes before "3".
    EXPECT_EQ(sink.blocks.back().ascii, "12\n3");
}

TEST_F(TrafficDisplayTest, ClearStartsARowAndTheCountsAfresh) {
    params.display.bytesPerRow = 4;
    show(Side::A, "abc");
    show(Side::B, "d");
    display.clear();
    EXPECT_EQ(sink.clears, 1);
    EXPECT_EQ(display.column(), 0);
    EXPECT_EQ(display.counter(Side::A), 0);
    EXPECT_EQ(display.counter(Side::B), 0);
    // Clearing calls clearTraffic once and sends zero totals.
    EXPECT_EQ(sink.totals.back(), std::make_pair(qint64(0), qint64(0)));
    show(Side::A, "efghi");
    // With the column back at 0, the first four bytes fill a row.
    EXPECT_EQ(sink.blocks.back().ascii, "efgh\ni");
}

TEST_F(TrafficDisplayTest, NoBytesShowNothing) {
    show(Side::A, QByteArray());
    // A negative length and a null pointer are taken as no bytes, and no bytes are counted.
    display.show(Side::A, "x", -5);
    display.show(Side::A, nullptr, 4);
    EXPECT_TRUE(sink.blocks.empty());
    EXPECT_EQ(display.counter(Side::A), 0);
}

// Local ports and pseudo-terminals move tens of MB/s: a 32-bit count would wrap in a minute.
TEST_F(TrafficDisplayTest, CountersGoBeyondTwoGigabytes) {
    // Disabled, so no text is built; 2100 blocks of 1 MiB is past INT32_MAX, just under 2048 MiB.
    display.setEnabled(false);
    const QByteArray block(1 << 20, '\0');
    for (int i = 0; i < 2100; ++i)
        show(Side::B, block);
    EXPECT_EQ(display.counter(Side::B), qint64(2100) << 20);
    EXPECT_GT(sink.totals.back().second, qint64(INT32_MAX));
}

// The display stage stamps each block with the engine's clock as it takes it, and the outbox
// carries the stamp to the front end's thread with the block.
TEST(TrafficDisplayStamps, EachBlockCarriesTheEnginesTimeToTheFrontEnd) {
    struct StampSink : BlockSink {
        // A block that arrives without a stamp records -1, which fails the check against before.
        void showBlock(Side, const char*, int) override { stamps.push_back(-1); }
        void showBlockAt(Side, const char*, int, qint64 stampMs) override {
            stamps.push_back(stampMs);
        }
        void skipBlock(int) override {}
        void clearBlocks() override {}
        void showTotals(qint64, qint64) override {}
        std::vector<qint64> stamps;
    };
    struct NoNotices : Notices {
        void showMessage(const QString&) override {}
    } notices;
    StampSink sink;
    // The outbox holds the blocks until drain hands them to the sink.
    EngineOutbox outbox(notices, sink, EngineOutbox::Overflow::DropOldest, 1 << 20);
    Parameters params;
    TrafficDisplay display(params.display, outbox);
    const qint64 before = monotonicMs();
    display.show(Side::A, "ab", 2);
    // The two stamps lie at least 20 ms apart.
    QThread::msleep(20);
    display.show(Side::B, "c", 1);
    const qint64 after = monotonicMs();
    outbox.drain();
    ASSERT_EQ(sink.stamps.size(), 2u);
    EXPECT_GE(sink.stamps[0], before);
    // The engine's clock is taken between before and after, so the stamps can be checked against
    // both.
    EXPECT_GE(sink.stamps[1], sink.stamps[0] + 20);
    EXPECT_LE(sink.stamps[1], after);
}

TEST(TakeRowWidth, ClampsWhatTheFieldHolds) {
    const struct {
        const char* typed;
        int width;
    } cases[] = {
        {"16", 16},  {"64", 64}, {"1", 1},      {"128", 128}, {"0", 1},
        {"-3", 1},   {"", 1},    {"abc", 1},    {"500", 128}, {"129", 128},
        {" 32", 32}, {"+8", 8},  {"12abc", 12}, {"007", 7},   {"99999999999999999999", 128},
    };
    for (const auto& c : cases) {
        // takeRowWidth also writes the width it takes back into shown.
        QString shown = QStringLiteral("unchanged");
        // Leading digits are read, with a space or a plus sign before them, and anything after
        // them is ignored. Anything without digits, and anything below 1, gives 1. Anything above
        // 128 gives 128, even a number past 64 bits.
        EXPECT_EQ(TrafficDisplay::takeRowWidth(QString::fromLatin1(c.typed), shown), c.width)
            << c.typed;
        EXPECT_EQ(shown, QString::number(c.width)) << c.typed;
    }
}

} // namespace
