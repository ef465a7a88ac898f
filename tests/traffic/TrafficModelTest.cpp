#include "traffic/TrafficModel.h"

#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "traffic/TrafficFormatter.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// One colour letter per character: r side A, g side B, b marked; '|' for a row break.
QChar letter(TrafficModel::Colour colour) {
    switch (colour) {
    case TrafficModel::Colour::SideA:
        return QLatin1Char('r');
    case TrafficModel::Colour::SideB:
        return QLatin1Char('g');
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

// The model's rows show exactly what the views' texts showed, character and colour.
TEST_P(TrafficModelLayoutTest, RowsEqualTheDisplayText) {
    const LayoutCase& c = GetParam();
    Parameters params;
    params.useAsciiSymbols = c.asciiSymbols;
    params.useHexSymbols = c.hexSymbols;
    params.symbols.ascii[13] = QStringLiteral("[CR]");
    TextSink sink;
    TrafficFormatter formatter(params, sink);
    TrafficModel model(params);
    qint64 stamp = 0;
    for (const Step& step : c.steps) {
        params.bytesPerRow = step.width;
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
    TrafficModel model{params};
};

// Bytes the window could not take in time are not kept: the row they were in ends (its bytes
// are no longer side by side with the others) and the next row starts where it would have.
TEST_F(TrafficModelTest, SkippedBytesEndTheirRowAndKeepTheColumn) {
    params.bytesPerRow = 4;
    append(Side::A, "ab");
    model.skip(3); // "ab" and three unseen bytes fill a row and one more
    append(Side::A, "cdef");
    model.skip(2); // within the row of "f"
    append(Side::A, "gh");
    EXPECT_EQ(wholeText(model).ascii, "ab\ncde\nfg\nh");
}

// Past its bound the store drops whole rows from the front and keeps the newest bytes.
TEST_F(TrafficModelTest, AStorePastItsBoundDropsWholeOldestRows) {
    params.bytesPerRow = 16;
    model.setBound(8192);
    const QByteArray stream = patternBytes(100000, 2);
    for (qsizetype at = 0; at < stream.size(); at += 999)
        append(at / 999 % 2 ? Side::B : Side::A, stream.mid(at, 999), at);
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
    EXPECT_EQ(model.sideAt(first), first / 999 % 2 ? Side::B : Side::A);
    EXPECT_EQ(model.stampAt(first), first / 999 * 999);
}

TEST_F(TrafficModelTest, KeepClassicRowsTrimsByTenAtAHundredLines) {
    params.bytesPerRow = 1;
    model.setKeepClassicRows(true);
    append(Side::A, QByteArray(99, 'x')); // 99 rows and the empty line after them
    EXPECT_EQ(model.rowCount(), 89);
    EXPECT_EQ(model.firstRow(), 10);
    append(Side::A, QByteArray(5, 'y'));
    EXPECT_EQ(model.rowCount(), 94);
    EXPECT_TRUE(wholeText(model).ascii.endsWith("x\ny\ny\ny\ny\ny\n"));
}

TEST_F(TrafficModelTest, FindsAcrossRowBreaksAndSidesWithHexWildCards) {
    params.bytesPerRow = 4;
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
    params.bytesPerRow = 128;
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
    params.bytesPerRow = 16;
    append(Side::A, "xA");
    append(Side::B, "q");
    append(Side::A, "Byy");
    model.markHit(2, 2); // "AB" before the last two bytes of side A
    EXPECT_EQ(wholeText(model).asciiColours, "rbgbrr");
    EXPECT_EQ(wholeText(model).hexColours, "rrrbbbgggbbbrrrrrr");
    EXPECT_TRUE(model.markedAt(1));
    EXPECT_FALSE(model.markedAt(2));
    append(Side::A, "AB");
    model.markHit(2, 0);
    EXPECT_EQ(wholeText(model).asciiColours, "rbgbrrbb");
}

TEST_F(TrafficModelTest, RowsCarryTheirTimeAndTheDifferenceToThePreviousRow) {
    params.bytesPerRow = 2;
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

} // namespace
