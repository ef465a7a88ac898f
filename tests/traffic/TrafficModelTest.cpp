#include "traffic/TrafficModel.h"

#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "traffic/TrafficFormatter.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// One colour letter per character: r side A, g side B, b marked, o a bad frame; '|' for a
// row break.
QChar letter(TrafficModel::Colour colour) {
    switch (colour) {
    case TrafficModel::Colour::SideA:
        return QLatin1Char('r');
    case TrafficModel::Colour::SideB:
        return QLatin1Char('g');
    case TrafficModel::Colour::Bad:
        return QLatin1Char('o');
    case TrafficModel::Colour::Mark:
        break;
    }
    return QLatin1Char('b');
}

// What the views showed before the model: the formatter's texts, appended in order.
class TextSink : public DisplaySink {
public:
    void showTraffic(Side side, const QString& a, const QString& h) override {
        for (auto [text, colours, part] :
             {std::tuple{&ascii, &asciiColours, &a}, std::tuple{&hex, &hexColours, &h}}) {
            *text += *part;
            for (QChar c : *part)
                *colours += c == QLatin1Char('\n') ? QLatin1Char('|')
                                                   : QLatin1Char(side == Side::A ? 'r' : 'g');
        }
    }
    void showTotals(qint64, qint64) override {}
    void clearTraffic() override {}
    QString ascii, hex, asciiColours, hexColours;
};

// The model's rows as one text with row breaks, as a view of all rows shows them.
struct ModelText {
    QString ascii, hex, asciiColours, hexColours;
};
ModelText wholeText(const TrafficModel& model) {
    ModelText out;
    for (qint64 row = model.firstRow(); row < model.endRow(); ++row) {
        const TrafficModel::RowText text = model.rowText(row);
        if (row > model.firstRow()) {
            out.ascii += QLatin1Char('\n');
            out.hex += QLatin1Char('\n');
            out.asciiColours += QLatin1Char('|');
            out.hexColours += QLatin1Char('|');
        }
        out.ascii += text.ascii;
        out.hex += text.hex;
        for (const auto& run : text.asciiRuns)
            out.asciiColours += QString(run.length, letter(run.colour));
        for (const auto& run : text.hexRuns)
            out.hexColours += QString(run.length, letter(run.colour));
    }
    if (model.lastRowEnded()) {
        out.ascii += QLatin1Char('\n');
        out.hex += QLatin1Char('\n');
        out.asciiColours += QLatin1Char('|');
        out.hexColours += QLatin1Char('|');
    }
    return out;
}

struct Step {
    int width;
    Side side;
    QByteArray bytes;
};
struct LayoutCase {
    const char* name;
    bool asciiSymbols, hexSymbols;
    std::vector<Step> steps;
};

QByteArray patternBytes(int n, int seed) {
    std::mt19937 random(seed);
    QByteArray bytes(n, '\0');
    for (char& b : bytes)
        b = char(random() & 0xFF);
    return bytes;
}

std::vector<LayoutCase> layoutCases() {
    const QByteArray all = patternBytes(300, 1);
    return {
        {"RowSplitAcrossSides", false, false, {{8, Side::A, "AAAAA"}, {8, Side::B, "BBBBB"}}},
        {"ControlBytesAndCR",
         false,
         false,
         {{16, Side::A, QByteArray("\r\n\0A", 4)}, {16, Side::B, "\r"}}},
        {"Symbols",
         true,
         true,
         {{4, Side::A, QByteArray("\r\nAB\x01", 5)}, {4, Side::B, "\r\xFF"}}},
        {"Width1", false, false, {{1, Side::A, "ABC"}, {1, Side::B, "D"}}},
        {"Width128",
         false,
         false,
         {{128, Side::A, all.left(100)},
          {128, Side::B, all.mid(100, 100)},
          {128, Side::A, all.mid(200)}}},
        {"WidthLoweredMidRow",
         false,
         false,
         {{16, Side::A, "0123456789"}, {4, Side::B, "abc"}, {4, Side::A, "defghi"}}},
        {"WidthRaisedMidRow", false, false, {{4, Side::A, "012345"}, {8, Side::B, "abcdefgh"}}},
    };
}

class TrafficModelLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Keeping 100 rows, the model's rows show exactly what the classic display's texts showed,
// character and colour, the sides mixed in a row.
TEST_P(TrafficModelLayoutTest, ClassicRowsEqualTheDisplayText) {
    const LayoutCase& c = GetParam();
    Parameters params;
    params.display.useAsciiSymbols = c.asciiSymbols;
    params.display.useHexSymbols = c.hexSymbols;
    params.display.symbols.ascii[13] = QStringLiteral("[CR]");
    TextSink sink;
    TrafficFormatter formatter(params.display, sink);
    TrafficModel model(params.display, params.log);
    model.setKeepClassicRows(true);
    qint64 stamp = 0;
    for (const Step& step : c.steps) {
        params.display.bytesPerRow = step.width;
        formatter.showBlock(step.side, step.bytes.constData(), int(step.bytes.size()));
        model.append(step.side, step.bytes.constData(), int(step.bytes.size()), ++stamp);
    }
    const ModelText text = wholeText(model);
    EXPECT_EQ(text.ascii, sink.ascii);
    EXPECT_EQ(text.hex, sink.hex);
    EXPECT_EQ(text.asciiColours, sink.asciiColours);
    EXPECT_EQ(text.hexColours, sink.hexColours);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrafficModelLayoutTest, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class TrafficModelTest : public ::testing::Test {
protected:
    void append(Side side, const QByteArray& bytes, qint64 stamp = 0) {
        model.append(side, bytes.constData(), int(bytes.size()), stamp);
    }
    Parameters params;
    TrafficModel model{params.display, params.log};
};

// Bytes the window could not take in time are not kept: the row they were in ends (its bytes
// are no longer side by side with the others) and the next row starts where it would have.
TEST_F(TrafficModelTest, SkippedBytesEndTheirRowAndKeepTheColumn) {
    params.display.bytesPerRow = 4;
    append(Side::A, "ab");
    model.skip(3); // "ab" and three unseen bytes fill a row and one more
    append(Side::A, "cdef");
    model.skip(2); // within the row of "f"
    append(Side::A, "gh");
    EXPECT_EQ(wholeText(model).ascii, "ab\ncde\nfg\nh");
}

// Past its bound the store drops whole rows from the front and keeps the newest bytes.
TEST_F(TrafficModelTest, AStorePastItsBoundDropsWholeOldestRows) {
    params.display.bytesPerRow = 16;
    model.setBound(8192);
    const QByteArray stream = patternBytes(100000, 2);
    for (qsizetype at = 0; at < stream.size(); at += 1024)
        append(at / 1024 % 2 ? Side::B : Side::A, stream.mid(at, 1024), at);
    EXPECT_LE(model.usedBytes(), 8192);
    EXPECT_GT(model.usedBytes(), 4096);
    EXPECT_GT(model.firstRow(), 0);
    EXPECT_EQ(model.beginOffset(), model.rowStart(model.firstRow()));
    EXPECT_EQ(model.beginOffset() % 16, 0); // a row boundary of the whole stream
    EXPECT_EQ(model.firstRow(), model.beginOffset() / 16);
    for (qint64 row : {model.firstRow(), model.firstRow() + 255, model.endRow() - 1}) {
        EXPECT_EQ(model.rowStart(row), row * 16);
        EXPECT_EQ(model.rowOf(row * 16 + 15), row);
    }
    EXPECT_EQ(model.bytes(0, model.endOffset()), stream.mid(model.beginOffset()));
    EXPECT_EQ(model.endOffset(), stream.size());
    // The oldest kept byte still knows its side and its time.
    const qint64 first = model.beginOffset();
    EXPECT_EQ(model.sideAt(first), first / 1024 % 2 ? Side::B : Side::A);
    EXPECT_EQ(model.stampAt(first), first / 1024 * 1024);
}

TEST_F(TrafficModelTest, KeepClassicRowsTrimsByTenAtAHundredLines) {
    params.display.bytesPerRow = 1;
    model.setKeepClassicRows(true);
    append(Side::A, QByteArray(99, 'x')); // 99 rows and the empty line after them
    EXPECT_EQ(model.rowCount(), 89);
    EXPECT_EQ(model.firstRow(), 10);
    append(Side::A, QByteArray(5, 'y'));
    EXPECT_EQ(model.rowCount(), 94);
    EXPECT_TRUE(wholeText(model).ascii.endsWith("x\ny\ny\ny\ny\ny\n"));
}

TEST_F(TrafficModelTest, FindsAcrossRowBreaksAndSidesWithHexWildCards) {
    params.display.bytesPerRow = 4;
    append(Side::A, "abcd");
    append(Side::B, "efgh");
    append(Side::A, "xcdef");
    EXPECT_EQ(model.rowOf(2), 0);
    EXPECT_EQ(model.rowOf(5), 1);
    const auto text = TrafficModel::parsePattern(QStringLiteral("cdef"), false);
    EXPECT_EQ(model.find(text, 0, true), 2);
    EXPECT_EQ(model.find(text, 3, true), 9);
    EXPECT_EQ(model.find(text, model.endOffset(), false), 9);
    EXPECT_EQ(model.find(text, 9, false), 2);
    EXPECT_EQ(model.find(text, 2, false), -1);
    // "3F" matches any byte, also in the first place; "?" in a text is itself.
    EXPECT_EQ(model.find(TrafficModel::parsePattern(QStringLiteral("63 3F 66"), true), 0, true),
              -1);
    EXPECT_EQ(model.find(TrafficModel::parsePattern(QStringLiteral("63 3F 3F 66"), true), 0, true),
              2);
    EXPECT_EQ(model.find(TrafficModel::parsePattern(QStringLiteral("3F6566"), true), 5, true), 10);
    EXPECT_EQ(model.find(TrafficModel::parsePattern(QStringLiteral("c?"), false), 0, true), -1);
    EXPECT_EQ(model.find(TrafficModel::parsePattern(QStringLiteral("zz"), false), 0, true), -1);
}

TEST_F(TrafficModelTest, FindLooksOnlyAtKeptBytesAndAcrossChunks) {
    params.display.bytesPerRow = 128;
    model.setBound(300000);
    QByteArray stream(400000, '.');
    stream.replace(1000, 4, "MARK");
    stream.replace(3 * 65536 - 2, 4, "MARK"); // across two of the store's chunks
    stream.replace(399000, 4, "MARK");
    append(Side::A, stream);
    ASSERT_GT(model.beginOffset(), 1000);
    ASSERT_LT(model.beginOffset(), 3 * 65536 - 2);
    const auto mark = TrafficModel::parsePattern(QStringLiteral("4D 41 52 4B"), true);
    EXPECT_EQ(model.find(mark, 0, true), 3 * 65536 - 2);
    EXPECT_EQ(model.find(mark, 3 * 65536, true), 399000);
    EXPECT_EQ(model.find(mark, model.endOffset(), false), 399000);
    EXPECT_EQ(model.find(mark, 399000, false), 3 * 65536 - 2);
    EXPECT_EQ(model.find(mark, 3 * 65536 - 2, false), -1);
}

// The trigger's mark lands on the hit's bytes of side A, across blocks, passing over side B.
TEST_F(TrafficModelTest, MarksLandOnTheHitBytes) {
    params.display.bytesPerRow = 16;
    append(Side::A, "xA");
    append(Side::B, "q");
    append(Side::A, "Byy");
    model.markHit(2, 2); // "AB" before the last two bytes of side A
    EXPECT_EQ(wholeText(model).asciiColours, "rb|g|brr");
    EXPECT_EQ(wholeText(model).hexColours, "rrrbbb|ggg|bbbrrrrrr");
    EXPECT_TRUE(model.markedAt(1));
    EXPECT_FALSE(model.markedAt(2));
    append(Side::A, "AB");
    model.markHit(2, 0);
    EXPECT_EQ(wholeText(model).asciiColours, "rb|g|brrbb");
}

TEST_F(TrafficModelTest, RowsCarryTheirTimeAndTheDifferenceToThePreviousRow) {
    params.display.bytesPerRow = 2;
    const qint64 t0 = monotonicMs();
    append(Side::A, "ab", t0);
    append(Side::B, "cd", t0 + 1250);
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    EXPECT_TRUE(clock.match(model.rowStampText(0)).hasMatch())
        << model.rowStampText(0).toStdString();
    EXPECT_TRUE(model.rowStampText(1).endsWith(QStringLiteral(" +1.250")));
    EXPECT_EQ(model.stampAt(3), t0 + 1250);
    EXPECT_EQ(model.byteAtChar(1, true, 4), 3); // "63 64 ": the second byte's digits
    EXPECT_EQ(model.charsOfByte(3, true), std::make_pair(qsizetype(3), qsizetype(6)));
    EXPECT_EQ(model.byteAtChar(1, false, 2), -1);
}

TEST_F(TrafficModelTest, ClearStartsAfresh) {
    append(Side::A, "abc");
    model.markHit(1, 0);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.endOffset(), 0);
    append(Side::B, "z");
    EXPECT_EQ(wholeText(model).asciiColours, "g");
}

// What a row-breaking case feeds the model: bytes of a side at an engine time (ms), or the
// start of a frame of a side.
struct Feed {
    Side side;
    QByteArray bytes; // empty: a frame starts
    qint64 stamp = 0; // ms of the bytes, µs of the frame's first byte
    qint64 pauseUs = -1;
    bool afterCut = false;
};
Feed frameOf(Side side, qint64 stampUs, qint64 pauseUs = -1, bool afterCut = false) {
    return {side, QByteArray(), stampUs, pauseUs, afterCut};
}
struct RowsCase {
    const char* name;
    int width;
    bool classic;
    std::vector<Feed> feeds;
    const char* rows;  // ASCII texts, '|' between rows
    const char* kinds; // P plain, F frame, X frame after a cut, C continued
    std::vector<qint64> stampsUs;
};

std::vector<RowsCase> rowsCases() {
    using S = Side;
    return {
        {"ASideChangeBeginsARow",
         8,
         false,
         {{S::A, "abc", 1}, {S::B, "de", 2}, {S::A, "fghijklmn", 3}},
         "abc|de|fghijklm|n",
         "PPPP",
         {1000, 2000, 3000, 3000}},
        {"AFrameBeginsARowMidStream",
         8,
         false,
         {{S::A, "ab", 1}, frameOf(S::A, 1500, 400), {S::A, "cd", 2}, {S::A, "e", 3}},
         "ab|cde",
         "PF",
         {1000, 1500}},
        {"AFrameAcrossBlocksWrapsIntoContinuedRows",
         4,
         false,
         {frameOf(S::A, 10000),
          {S::A, "abc", 10},
          {S::A, "defgh", 11},
          frameOf(S::A, 20000, 5000),
          {S::A, "ij", 20},
          {S::B, "xyzuv", 21},
          {S::A, "k", 22}},
         "abcd|efgh|ij|xyzu|v|k",
         "FCFPPP",
         {10000, 11000, 20000, 21000, 21000, 22000}},
        {"AFrameWaitsForItsSide",
         8,
         false,
         {frameOf(S::B, 5000), {S::A, "aa", 4}, {S::B, "bb", 5}},
         "aa|bb",
         "PF",
         {4000, 5000}},
        {"AFrameAfterACut",
         2,
         false,
         {frameOf(S::B, 7000), {S::B, "abc", 7}, frameOf(S::B, 8000, 0, true), {S::B, "def", 8}},
         "ab|c|de|f",
         "FCXC",
         {7000, 7000, 8000, 8000}},
        {"ClassicRowsMixTheSides",
         8,
         true,
         {{S::A, "ab", 1}, frameOf(S::B, 2000), {S::B, "cdefgh", 2}, {S::A, "ij", 3}},
         "abcdefgh|ij",
         "PP",
         {1000, 3000}},
    };
}

class TrafficModelRowsTest : public ::testing::TestWithParam<RowsCase> {};

// Each row holds one side's bytes with its first byte's time; frames begin rows, and the rows
// a frame wraps into are its continuation.
TEST_P(TrafficModelRowsTest, RowsHoldOneSideAndBeginWithFrames) {
    const RowsCase& c = GetParam();
    Parameters params;
    params.display.bytesPerRow = c.width;
    TrafficModel model(params.display, params.log);
    model.setKeepClassicRows(c.classic);
    for (const Feed& feed : c.feeds) {
        if (feed.bytes.isEmpty())
            model.startFrame(feed.side, {feed.stamp, feed.pauseUs, feed.afterCut});
        else
            model.append(feed.side, feed.bytes.constData(), int(feed.bytes.size()), feed.stamp);
    }
    QStringList rows;
    QString kinds;
    std::vector<qint64> stamps;
    for (qint64 row = model.firstRow(); row < model.endRow(); ++row) {
        rows << model.rowText(row).ascii;
        kinds += QLatin1Char("PFXC"[int(model.rowKind(row))]);
        if (!c.classic) { // one side in every row
            EXPECT_EQ(model.sideAt(model.rowEnd(row) - 1), model.rowSide(row)) << row;
        }
        stamps.push_back(model.rowStampUs(row));
    }
    EXPECT_EQ(rows.join('|'), c.rows);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(stamps, c.stampsUs);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrafficModelRowsTest, ::testing::ValuesIn(rowsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame's first row shows its time and the pause before it; its continuation the mark; a
// frame after a cut the mark before its time. The side column names a side as the log does.
TEST(TrafficModelStampsTest, FrameRowsShowTheirTimePauseAndContinuation) {
    Parameters params;
    params.display.bytesPerRow = 2;
    TrafficModel model(params.display, params.log);
    const qint64 t0 = monotonicUs();
    model.startFrame(Side::A, {t0, -1, false});
    model.append(Side::A, "abc", 3, t0 / 1000 + 2);
    model.startFrame(Side::A, {t0 + 4250, 3500, false});
    model.append(Side::A, "de", 2, t0 / 1000 + 6);
    model.startFrame(Side::A, {t0 + 9000, 0, true});
    model.append(Side::A, "f", 1, t0 / 1000 + 9);
    model.append(Side::B, "g", 1, t0 / 1000 + 1009);
    const QString clock = model.clockText(t0 / 1000);
    const QString mark(QChar(TrafficModel::kContinuedMark));
    EXPECT_EQ(model.rowStampText(0), clock);
    EXPECT_EQ(model.rowStampText(1), mark);
    EXPECT_EQ(model.rowStampText(2), model.clockText((t0 + 4250) / 1000) + " +0.004");
    EXPECT_EQ(model.rowStampText(3), mark + " " + model.clockText((t0 + 9000) / 1000));
    EXPECT_EQ(model.rowStampText(4),
              model.clockText(t0 / 1000 + 1009) +
                  QStringLiteral(" +%1").arg(double(t0 / 1000 * 1000 + 1009000 - t0 - 9000) / 1e6,
                                             0, 'f', 3));
    // Copied as hex, each frame begins a line of its own; a wrapped row does not.
    EXPECT_EQ(model.hexOfRows(0, 4), "61 62 63\n64 65\n66 67");
    EXPECT_EQ(model.hexOfRows(1, 2), "63\n64 65");

    EXPECT_EQ(model.sideLabel(Side::A), "A");
    params.log.nameB = QStringLiteral(" Meter ");
    EXPECT_EQ(model.sideLabel(Side::B), "B Meter");
}

// The clock text is the local time of day, as QDateTime tells it.
TEST(TrafficModelStampsTest, ClockTextIsTheLocalTimeOfDay) {
    Parameters params;
    TrafficModel model(params.display, params.log);
    const qint64 now = monotonicMs();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    for (qint64 back : {0LL, 1234LL, 3600LL * 1000 * 7 + 59999, 86400LL * 1000 * 100}) {
        const QString expected =
            QDateTime::fromMSecsSinceEpoch(wallNow - back).toString(QStringLiteral("hh:mm:ss.zzz"));
        const QString got = model.clockText(now - back);
        // Taken a moment apart: the same time within a few ms.
        EXPECT_EQ(got.left(8), expected.left(8)) << back;
    }
}

// A frame that failed its check: its bytes (of its side only) take the bad frame's colour and
// tell the check's text; a trigger's mark shows over it.
TEST(TrafficModelBadFrameTest, BadFramesColourTheirBytesAndTellTheirText) {
    Parameters params;
    params.display.bytesPerRow = 8;
    TrafficModel model(params.display, params.log);
    const auto append = [&](Side side, const QByteArray& bytes) {
        model.append(side, bytes.constData(), int(bytes.size()), 0);
    };
    append(Side::A, "ab");
    model.startFrame(Side::A, {1, 0, false});
    append(Side::A, "cdef");
    model.markBadFrame(Side::A, 4, QStringLiteral("CRC expected 0x1234, got 0xABCD"));
    append(Side::B, "x");
    EXPECT_EQ(wholeText(model).asciiColours, "rr|oooo|g");
    EXPECT_EQ(model.badFrameText(2), "CRC expected 0x1234, got 0xABCD");
    EXPECT_EQ(model.badFrameText(5), "CRC expected 0x1234, got 0xABCD");
    EXPECT_EQ(model.badFrameText(1), "");
    EXPECT_EQ(model.badFrameText(6), "");

    // The bad frame's bytes of side B, with bytes of side A between them.
    append(Side::B, "yz");
    append(Side::A, "q");
    append(Side::B, "w");
    model.markBadFrame(Side::B, 3, QStringLiteral("Frame too short for a CRC"));
    EXPECT_EQ(wholeText(model).asciiColours, "rr|oooo|goo|r|o");
    EXPECT_EQ(model.badFrameText(10), "Frame too short for a CRC");
    EXPECT_EQ(model.badFrameText(9), "");
    model.markHit(1, 0); // side A's last byte, "q"
    EXPECT_EQ(wholeText(model).asciiColours, "rr|oooo|goo|b|o");
}

// A byte with an error shows as a bad frame's byte with the event's text; a break stands
// between the bytes of its side where it came (at a row's end only when no row of that side
// follows), and hovering the byte after it tells it.
TEST(TrafficModelBadFrameTest, LineEventsStandWhereTheyCame) {
    Parameters params;
    params.display.bytesPerRow = 4;
    TrafficModel model(params.display, params.log);
    const auto append = [&](Side side, const QByteArray& bytes) {
        model.append(side, bytes.constData(), int(bytes.size()), 0);
    };
    append(Side::A, "ab");
    model.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Break});
    append(Side::A, "cA");
    model.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Parity, 0, 'A', 0});
    EXPECT_EQ(wholeText(model).asciiColours, "rrro|");
    EXPECT_EQ(model.badFrameText(3), "Parity error (0x41 as received)");
    EXPECT_EQ(model.lineEventsIn(0, false), std::vector<qsizetype>{2});
    EXPECT_EQ(model.lineEventsIn(0, true), std::vector<qsizetype>{6}); // "61 62 " before it
    EXPECT_EQ(model.lineEventTextBefore(2), "Break");
    EXPECT_EQ(model.lineEventTextBefore(3), "");

    // At the end of a full row: drawn where the side's next row begins.
    model.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Overrun, 0, 0, 5});
    EXPECT_EQ(model.lineEventsIn(0, false), (std::vector<qsizetype>{2, 4})); // nothing follows yet
    append(Side::A, "e");
    EXPECT_EQ(model.lineEventsIn(0, false), std::vector<qsizetype>{2});
    EXPECT_EQ(model.lineEventsIn(1, false), std::vector<qsizetype>{0});
    EXPECT_EQ(model.lineEventTextBefore(4), "Overrun: 5 bytes lost by the driver");
    // A note on the device stands between bytes as a break does.
    model.markNote(Side::A, "COM1 (/dev/pts/3) gone");
    append(Side::A, "f");
    EXPECT_EQ(model.lineEventsIn(1, false), (std::vector<qsizetype>{0, 1}));
    EXPECT_EQ(model.lineEventTextBefore(5), "COM1 (/dev/pts/3) gone");
    // Before the other side's bytes: at the end of the side's row.
    model.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Break});
    append(Side::B, "x");
    EXPECT_EQ(model.lineEventsIn(1, false), (std::vector<qsizetype>{0, 1, 2}));
    EXPECT_TRUE(model.lineEventsIn(2, false).empty());
    model.clear();
    EXPECT_TRUE(model.lineEventsIn(0, false).empty());
}

// The find, however it goes through the store, finds what a plain search finds: wild bytes
// anywhere, matches across the store's chunks, forward and back, only among the kept bytes.
TEST(TrafficModelFindTest, FindsWhatAPlainSearchFinds) {
    Parameters params;
    params.display.bytesPerRow = 128;
    TrafficModel model(params.display, params.log);
    model.setBound(200000); // some chunks go: the kept bytes begin within a chunk
    std::mt19937 random(5);
    QByteArray stream(300000, '\0');
    for (char& b : stream) // few values, many candidates; 'z' is rare
        b = random() % 500 == 0 ? 'z' : char('a' + random() % 3);
    for (qsizetype at = 0; at < stream.size(); at += 4001)
        model.append(at / 4001 % 2 ? Side::B : Side::A, stream.constData() + at,
                     int(std::min<qsizetype>(4001, stream.size() - at)), 0);
    const qint64 begin = model.beginOffset(), end = model.endOffset();
    ASSERT_GT(begin, 0);
    const auto plain = [&](const TrafficModel::Pattern& p, qint64 from, bool forward) {
        const qint64 n = p.bytes.size();
        const auto fits = [&](qint64 at) {
            for (qint64 i = 0; i < n; ++i) {
                if (!p.wild[i] && stream[at + i] != p.bytes[i])
                    return false;
            }
            return true;
        };
        if (forward) {
            for (qint64 at = std::max(from, begin); at + n <= end; ++at) {
                if (fits(at))
                    return at;
            }
        } else {
            for (qint64 at = std::min(from - 1, end - n); at >= begin; --at) {
                if (fits(at))
                    return at;
            }
        }
        return qint64(-1);
    };
    const char* patterns[] = {"7A 3F 61", "3F 7A",          "61 62 63 7A", "7A 7A 7A",
                              "3F 3F",    "63 3F 3F 7A 61", "62"};
    const qint64 chunkEdge = 3 * 65536;
    for (const char* text : patterns) {
        const auto pattern = TrafficModel::parsePattern(QString::fromLatin1(text), true);
        for (qint64 from :
             {qint64(0), begin, chunkEdge - 2, chunkEdge, qint64(250000), end, end + 5}) {
            for (bool forward : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << text << " from " << from << " forward " << forward);
                EXPECT_EQ(model.find(pattern, from, forward), plain(pattern, from, forward));
            }
        }
    }
}

} // namespace
