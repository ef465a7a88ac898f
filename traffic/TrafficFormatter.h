#pragma once

#include "base/BlockSinks.h"
#include "serial/PortSettings.h"
#include "traffic/DisplaySettings.h"

#include <QString>

// Turns the blocks of both sides into the texts of the ASCII and the Hex view and hands them
// to a DisplaySink. The rows break after the same number of bytes in both views, and the row
// is shared by both sides. Runs on the front end's thread; the row width, the symbol tables
// and their switches are read from `params` for every block.
class TrafficFormatter : public BlockSink {
public:
    TrafficFormatter(const DisplaySettings& display, DisplaySink& sink);

    // Shows `count` bytes of `side` (nothing for a count of 0 or less).
    void showBlock(Side side, const char* data, int count) override;
    // Bytes that are not shown (they went by while the views could not keep up): the row
    // goes on as if they had been.
    void skipBlock(int count) override;
    // Empties the views and starts a new row.
    void clearBlocks() override;
    void showTotals(qint64 counterA, qint64 counterB) override;
    void endOfBatch() override;

    // Bytes in the current row, shared by both sides.
    int column() const { return m_column; }

private:
    void buildPlain(const unsigned char* bytes, int count, int rowWidth);
    void buildWithSymbols(const unsigned char* bytes, int count, int rowWidth);
    int rowWidth() const;

    const DisplaySettings& m_display;
    DisplaySink& m_sink;
    int m_column = 0;
    // The texts of the block being shown; kept between blocks so their storage is reused
    // whenever the sink did not keep a copy.
    QString m_ascii;
    QString m_hex;
};
