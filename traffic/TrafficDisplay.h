#pragma once

#include "serial/PortSettings.h"

#include <QString>
#include <QtGlobal>

struct Parameters;
class LogWriter;

// Where the display stage puts what it builds: the main window's views, the headless front
// end, or a test.
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    // One call per shown block: the texts to append to the ASCII and the Hex view in the
    // side's colour. Row breaks are "\n" inside the texts.
    virtual void showTraffic(Side side, const QString& ascii, const QString& hex) = 0;
    // "Total : ComA = %1, ComB = %2" (see totalsText).
    virtual void showTotals(qint64 counterA, qint64 counterB) = 0;
    // "Clear": empty both views.
    virtual void clearTraffic() = 0;
};

// The status text of the byte counters.
QString totalsText(qint64 counterA, qint64 counterB);

// The display stage of the data path: turns each block of one side into the texts of the
// ASCII and the Hex view, breaks the rows after the same number of bytes in both views
// (the row is shared by both sides), and counts the bytes of each side.
//
// Counters are 64-bit: at the rates of local ports and pseudo-terminals a 32-bit count
// would overflow within a minute.
class TrafficDisplay {
public:
    // Keeps references to both: the row width, the symbol tables and their switches are read
    // from `params` for every block, so changes take effect with the next block.
    TrafficDisplay(const Parameters& params, DisplaySink& sink);

    // Shows `count` bytes of `side` (nothing for a count of 0 or less). While the display is
    // disabled nothing is shown, but the side's counter grows and the totals are shown.
    void show(Side side, const char* data, int count);

    // Empties the views, starts a new row, sets both counters to 0 and shows the totals.
    void clear();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }

    // The log writer that takes every shown block of a side chosen for logging.
    void setLogWriter(LogWriter* log) { m_log = log; }

    qint64 counter(Side side) const { return m_counter[index(side)]; }
    // Bytes in the current row, shared by both sides.
    int column() const { return m_column; }

    // Takes what the user typed into the row width field: leading blanks and a sign are
    // allowed and the leading digits count; no number, 0 or less gives 1, above 128 gives
    // 128. Returns the width and sets `shownText` to what the field must show.
    static int takeRowWidth(const QString& fieldText, QString& shownText);

    static constexpr int kMinRowWidth = 1;
    static constexpr int kMaxRowWidth = 128;

private:
    static int index(Side side) { return side == Side::A ? 0 : 1; }
    void buildPlain(const unsigned char* bytes, int count, int rowWidth);
    void buildWithSymbols(const unsigned char* bytes, int count, int rowWidth);

    const Parameters& m_params;
    DisplaySink& m_sink;
    LogWriter* m_log = nullptr;
    bool m_enabled = true;
    int m_column = 0;
    qint64 m_counter[2] = {0, 0};
    // The texts of the block being shown; kept between blocks so their storage is reused
    // whenever the sink did not keep a copy.
    QString m_ascii;
    QString m_hex;
};
