#include "traffic/TrafficFormatter.h"

#include "base/Cp1252.h"
#include "base/TextNumbers.h"

#include <algorithm>

namespace {

// What a byte shows without symbols: one character in the ASCII view (the character 127
// for control bytes, which would otherwise break or garble the row), two upper-case hex
// digits and a blank in the Hex view.
struct PlainTexts {
    QChar ascii[256];
    QChar hex[256][3];

    PlainTexts() {
        for (int v = 0; v < 256; ++v) {
            ascii[v] = v < 32 ? QChar(char16_t(127)) : cp1252Char(quint8(v));
            *putHexByte(quint8(v), hex[v]) = QLatin1Char(' ');
        }
    }
};

const PlainTexts& plainTexts() {
    static const PlainTexts texts;
    return texts;
}

const QChar kRowBreak = QLatin1Char('\n');

} // namespace

TrafficFormatter::TrafficFormatter(const DisplaySettings& display, DisplaySink& sink)
    : m_display(display), m_sink(sink) {}

int TrafficFormatter::rowWidth() const {
    return rowWidthIn(m_display.bytesPerRow);
}

void TrafficFormatter::showBlock(Side side, const char* data, int count) {
    if (count <= 0 || data == nullptr)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (m_display.useAsciiSymbols || m_display.useHexSymbols)
        buildWithSymbols(bytes, count, rowWidth());
    else
        buildPlain(bytes, count, rowWidth());
    m_sink.showTraffic(side, m_ascii, m_hex);
}

void TrafficFormatter::skipBlock(int count) {
    if (count > 0)
        m_column = int((qint64(m_column) + count) % rowWidth());
}

void TrafficFormatter::clearBlocks() {
    m_column = 0;
    m_sink.clearTraffic();
}

void TrafficFormatter::showTotals(qint64 counterA, qint64 counterB) {
    m_sink.showTotals(counterA, counterB);
}

void TrafficFormatter::endOfBatch() {
    m_sink.endOfBatch();
}

// The usual case, written straight into the two texts: the exact room is known up front.
void TrafficFormatter::buildPlain(const unsigned char* bytes, int count, int rowWidth) {
    const PlainTexts& texts = plainTexts();
    // One break per full row, one more if the current row is already at (or, after the
    // width was lowered, beyond) the width.
    const qsizetype maxBreaks = count / rowWidth + 1;
    m_ascii.resize(count + maxBreaks);
    m_hex.resize(3 * qsizetype(count) + maxBreaks);
    QChar* const asciiStart = m_ascii.data();
    QChar* const hexStart = m_hex.data();
    QChar* a = asciiStart;
    QChar* h = hexStart;
    int column = m_column;
    for (int i = 0; i < count; ++i) {
        const unsigned char v = bytes[i];
        *a++ = texts.ascii[v];
        *h++ = texts.hex[v][0];
        *h++ = texts.hex[v][1];
        *h++ = texts.hex[v][2];
        // ">=" so that a row that is already wider than a newly lowered width still ends.
        if (++column >= rowWidth) {
            *a++ = kRowBreak;
            *h++ = kRowBreak;
            column = 0;
        }
    }
    m_column = column;
    m_ascii.truncate(a - asciiStart);
    m_hex.truncate(h - hexStart);
}

// Symbols may be of any length up to kMaxSymbolLength (a longer one, which the table may hold
// when it was filled in code, shows its first kMaxSymbolLength characters): the first pass
// measures, the second copies.
void TrafficFormatter::buildWithSymbols(const unsigned char* bytes, int count, int rowWidth) {
    const PlainTexts& texts = plainTexts();
    const SymbolTables& symbols = m_display.symbols;
    const bool asciiSymbols = m_display.useAsciiSymbols;
    const bool hexSymbols = m_display.useHexSymbols;
    const auto shown = [](const QString& symbol) {
        return std::min<qsizetype>(symbol.size(), SymbolTables::kMaxSymbolLength);
    };
    const qsizetype maxBreaks = count / rowWidth + 1;
    qsizetype asciiSize = maxBreaks;
    qsizetype hexSize = maxBreaks;
    for (int i = 0; i < count; ++i) {
        const unsigned char v = bytes[i];
        asciiSize += asciiSymbols ? shown(symbols.ascii[v]) : 1;
        hexSize += hexSymbols ? shown(symbols.hex[v]) + 1 : 3;
    }
    m_ascii.resize(asciiSize);
    m_hex.resize(hexSize);
    QChar* const asciiStart = m_ascii.data();
    QChar* const hexStart = m_hex.data();
    QChar* a = asciiStart;
    QChar* h = hexStart;
    int column = m_column;
    for (int i = 0; i < count; ++i) {
        const unsigned char v = bytes[i];
        if (asciiSymbols) {
            const QString& symbol = symbols.ascii[v];
            a = std::copy_n(symbol.cbegin(), shown(symbol), a);
        } else {
            *a++ = texts.ascii[v];
        }
        if (hexSymbols) {
            const QString& symbol = symbols.hex[v];
            h = std::copy_n(symbol.cbegin(), shown(symbol), h);
            *h++ = QLatin1Char(' ');
        } else {
            h = std::copy(texts.hex[v], texts.hex[v] + 3, h);
        }
        if (++column >= rowWidth) {
            *a++ = kRowBreak;
            *h++ = kRowBreak;
            column = 0;
        }
    }
    m_column = column;
    m_ascii.truncate(a - asciiStart);
    m_hex.truncate(h - hexStart);
}
