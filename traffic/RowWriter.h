#pragma once

#include "base/BlockSinks.h"
#include "traffic/DisplaySettings.h"

#include <array>
#include <cstring>
#include <vector>

// The traffic rows of brevant-relay: each row holds the hex and the ASCII texts of the same
// bytes side by side, "hex... | ascii...", in UTF-8. Rows break after the row width of the
// parameters, shared by both sides as in the window's views; with frames, after each frame too. On
// a terminal side A is red and side B green and the open row is shown until it is complete;
// otherwise each part of a row starts every run of one side with "A " or "B ".
//
// The texts of every byte value are made once (from the symbol tables where they are used),
// so a byte costs a table look-up and two copies; the rows of a batch of blocks collect in
// one buffer that the front end writes out at once.
class RowWriter : public BlockSink {
public:
    explicit RowWriter(bool colour);

    // Takes the row width and the texts of every byte (symbols or not) from `params`.
    void configure(const DisplaySettings& display);

    void showBlock(Side side, const char* data, int count) override;
    // Bytes that went by unshown end the open row: what follows starts a new one.
    void skipBlock(int count) override;
    // From the first frame on, rows hold one side only and a frame begins a row; a row that
    // goes on with the frame of the row before begins both parts with "+ ".
    void startFrame(Side side, const FrameStart& start) override;
    // A line of its own below the frame's rows: "! Comport A: CRC expected 0x..., got 0x...".
    void markBadFrame(Side side, int length, const QString& text) override;
    // A line of its own where it came: "! Comport A: break", "! Comport B: parity error (0x41
    // as received)".
    void markLineEvent(Side side, const LineEvent& event) override;
    void markNote(Side side, const QString& text) override { putNote(side, text); }
    // Rows already written stay: a clear changes nothing.
    void clearBlocks() override {}
    void showTotals(qint64, qint64) override {}
    // On a terminal the open row is (re)drawn in place.
    void endOfBatch() override;
    // Ends an open row (at the end of a run).
    void finish();

    // What the rows made since the last take; the caller writes it out and then empties it.
    const char* output() const { return m_output.bytes.data(); }
    size_t outputSize() const { return m_output.used; }
    void clearOutput() { m_output.used = 0; }

private:
    // The text of a byte value in one part of a row: up to kInline bytes held here (copied as
    // one fixed-size move), longer symbols in the pool.
    static constexpr int kInline = 8;
    struct Text {
        char bytes[kInline] = {};
        int length = 0;    // UTF-8 bytes
        int width = 0;     // characters on the screen
        size_t pooled = 0; // where a longer text starts in the pool
    };
    // Bytes being built; `used` of them are valid. Room is made before a row or a part of one
    // is added, so that the copies themselves need no checks.
    struct Buffer {
        std::vector<char> bytes;
        size_t used = 0;
        void makeRoom(size_t more) {
            if (used + more > bytes.size())
                bytes.resize(2 * (used + more));
        }
        void put(const char* data, size_t length) {
            std::memcpy(bytes.data() + used, data, length);
            used += length;
        }
    };
    void setText(Text& text, const QString& value);
    // Ends the open row and writes "! Comport <side>: <text>" on a line of its own.
    void putNote(Side side, const QString& text);
    void endRow();
    void writeRow(bool complete);

    const bool m_colour;
    int m_rowWidth = 16;
    std::array<Text, 256> m_hex;
    std::array<Text, 256> m_ascii;
    std::vector<char> m_pool;

    size_t m_longestText = 0; // UTF-8 bytes of the longest text, or of a side mark
    bool m_allInline = true;  // every text is held inline

    int m_column = 0;
    Buffer m_hexRow; // the current row, with its side marks
    Buffer m_asciiRow;
    int m_hexWidth = 0; // characters of hex text in the current row
    Side m_side = Side::A;
    bool m_rowOpen = false;
    bool m_framing = false;      // frames came: rows do not mix sides
    bool m_continues = false;    // the next row goes on with the frame of the row before
    bool m_partialShown = false; // a terminal shows the open row until it is complete
    Buffer m_output;
};
