/*
 * Checks the text RowWriter builds from blocks of both sides, where each row is a hex part padded
 * to a full row, a "|" and the character part. Without colour, each side's part is led by its
 * letter. With colour, the parts are wrapped in red or green escape codes and the open row is
 * redrawn in place. The rows helper feeds the pieces in order, ends a batch where a piece asks,
 * finishes and returns the writer's whole buffer.
 */
#include "traffic/RowWriter.h"

#include <gtest/gtest.h>

namespace {

// With endBatch set, endOfBatch follows the block, which is where a colour writer prints the open
// row.
struct Piece {
    Side side;
    QByteArray bytes;
    bool endBatch = false;
};

// finish comes before the buffer is read; each expected text ends with the last, unfilled row
// written out and ended by a newline.
QByteArray rows(const DisplaySettings& params, bool colour, const std::vector<Piece>& pieces) {
    RowWriter writer(colour);
    writer.configure(params);
    for (const Piece& piece : pieces) {
        writer.showBlock(piece.side, piece.bytes.constData(), int(piece.bytes.size()));
        if (piece.endBatch)
            writer.endOfBatch();
    }
    writer.finish();
    return QByteArray(writer.output(), qsizetype(writer.outputSize()));
}

DisplaySettings fourPerRow() {
    DisplaySettings p;
    p.bytesPerRow = 4;
    return p;
}

// The padding counts display characters. Four bytes take "41 42 43 44 " (12 characters); "0D 80 "
// is 6, so six spaces follow it, then " | ".
TEST(RowWriterTest, RowsCarryBothPartsWithTheirSidesAndLineUp) {
    const DisplaySettings p = fourPerRow();
    // A side change inside a row marks both parts; the last row is padded to a full one.
    EXPECT_EQ(rows(p, false, {{Side::A, "AB"}, {Side::B, "CDEFG"}}), "A 41 42 B 43 44  | A ABB CD\n"
                                                                     "B 45 46 47     | B EFG\n");
    // Control bytes show as the character 127, the upper half as Windows-1252 in UTF-8.
    EXPECT_EQ(rows(p, false, {{Side::A, QByteArray("\r\x80", 2)}}),
              "A 0D 80        | A \x7F\xE2\x82\xAC\n");
    // The row width is clamped as the window's is.
    DisplaySettings wide;
    wide.bytesPerRow = 500;
    // 128 bytes give exactly one newline: at a width asked as 500 they still fit one row.
    EXPECT_EQ(rows(wide, false, {{Side::A, QByteArray(128, 'x')}}).count('\n'), 1);
}

TEST(RowWriterTest, SymbolsReplaceTheTextsAndCountAsTheCharactersTheyShow) {
    DisplaySettings p = fourPerRow();
    p.useHexSymbols = p.useAsciiSymbols = true;
    p.symbols.hex['A'] = QString::fromUtf8("<\xC3\xA4>"); // three characters, four bytes
    p.symbols.ascii['A'] = "[A]";
    // "<ä> <ä> " is 8 characters but 10 bytes. The six spaces before "|" (one gap, four of padding
    // to 12, one gap) show that padding counts characters.
    EXPECT_EQ(rows(p, false, {{Side::B, "AA"}}), "B <\xC3\xA4> <\xC3\xA4>      | B [A][A]\n");
}

TEST(RowWriterTest, OnATerminalTheOpenRowIsRedrawnInPlaceUntilComplete) {
    const DisplaySettings p = fourPerRow();
    // Red is side A, green side B, with no side letters. After each batch the open row is printed;
    // the next batch returns to its start with "\r\033[K" and prints it whole again. The row ends
    // with a newline once four bytes fill it, and finish redraws and ends the last row.
    const QByteArray out =
        rows(p, true, {{Side::A, "AB", true}, {Side::B, "CD", true}, {Side::B, "E", true}});
    EXPECT_EQ(out, "\033[31m41 42 \033[0m       | \033[31mAB\033[0m"
                   "\r\033[K\033[31m41 42 \033[32m43 44 \033[0m | \033[31mAB\033[32mCD\033[0m\n"
                   "\033[32m45 \033[0m          | \033[32mE\033[0m"
                   "\r\033[K\033[32m45 \033[0m          | \033[32mE\033[0m\n");
}

} // namespace

TEST(RowWriterTest, ALineEventEndsTheRowAndStandsOnALineOfItsOwn) {
    RowWriter writer(false);
    writer.configure(fourPerRow());
    writer.showBlock(Side::A, "ab", 2);
    writer.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Break});
    writer.showBlock(Side::A, "c", 1);
    // The message tells the byte given here, 'c', as 0x63.
    writer.markLineEvent(Side::A, LineEvent{LineEvent::Kind::Framing, 0, 'c', 0});
    writer.finish();
    EXPECT_EQ(QByteArray(writer.output(), qsizetype(writer.outputSize())),
              "A 61 62        | A ab\n"
              "! Comport A: break\n"
              "A 63           | A c\n"
              "! Comport A: framing error (0x63 as received)\n");
}
