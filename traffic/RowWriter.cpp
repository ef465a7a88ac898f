#include "traffic/RowWriter.h"

#include "base/Cp1252.h"
#include "base/TextNumbers.h"

#include <algorithm>
#include <cstring>

namespace {

const char kRed[] = "\033[31m";
const char kGreen[] = "\033[32m";
const char kReset[] = "\033[0m";

// What a row shows of a symbol: its first characters, as in the window's views.
QString shown(const QString& symbol) {
    return symbol.left(SymbolTables::kMaxSymbolLength);
}

} // namespace

void RowWriter::setText(Text& text, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    text = Text();
    text.length = int(utf8.size());
    text.width = int(value.size());
    if (text.length <= kInline) {
        std::memcpy(text.bytes, utf8.constData(), size_t(text.length));
    } else {
        text.pooled = m_pool.size();
        m_pool.insert(m_pool.end(), utf8.cbegin(), utf8.cend());
    }
}

RowWriter::RowWriter(bool colour) : m_colour(colour) {
    configure(DisplaySettings());
}

void RowWriter::configure(const DisplaySettings& display) {
    m_rowWidth = rowWidthIn(display.bytesPerRow);
    m_pool.clear();
    m_longestText = std::strlen(kGreen);
    m_allInline = true;
    for (int v = 0; v < 256; ++v) {
        setText(m_hex[v], display.useHexSymbols ? shown(display.symbols.hex[v]) + QLatin1Char(' ')
                                                : hexByte(quint8(v)) + QLatin1Char(' '));
        // Without symbols a control byte shows as the character 127, which breaks no row.
        setText(m_ascii[v], display.useAsciiSymbols
                                ? shown(display.symbols.ascii[v])
                                : QString(v < 32 ? QChar(char16_t(127)) : cp1252Char(quint8(v))));
        m_longestText =
            std::max({m_longestText, size_t(m_hex[v].length), size_t(m_ascii[v].length)});
    }
}

namespace {

// Copies a text to `to` and returns the end: a short text is one fixed-size copy into the room
// beyond it.
template <class Text>
inline char* putText(char* to, const Text& text, const char* pool, int inlineSize) {
    if (text.length <= inlineSize)
        std::memcpy(to, text.bytes, sizeof text.bytes);
    else
        std::memcpy(to, pool + text.pooled, size_t(text.length));
    return to + text.length;
}

} // namespace

void RowWriter::showBlock(Side side, const char* data, int count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // Room for the rest of the row: each byte may bring a side mark and its texts. The row
    // is built through local pointers, which the compiler keeps in registers.
    const size_t room = (size_t(m_rowWidth) + 1) * 2 * (m_longestText + kInline);
    const char* pool = m_pool.data();
    const char* mark =
        m_colour ? (side == Side::A ? kRed : kGreen) : (side == Side::A ? "A " : "B ");
    const size_t markLength = std::strlen(mark);
    int i = 0;
    while (i < count) {
        m_hexRow.makeRoom(room);
        m_asciiRow.makeRoom(room);
        char* hex = m_hexRow.bytes.data() + m_hexRow.used;
        char* ascii = m_asciiRow.bytes.data() + m_asciiRow.used;
        if (m_rowOpen && m_side != side && m_framing) {
            endRow();
            m_continues = false;
            continue;
        }
        if (!m_rowOpen && m_continues) {
            std::memcpy(hex, "+ ", 2);
            std::memcpy(ascii, "+ ", 2);
            hex += 2;
            ascii += 2;
        }
        if (!m_rowOpen || m_side != side) {
            std::memcpy(hex, mark, markLength);
            std::memcpy(ascii, mark, markLength);
            hex += markLength;
            ascii += markLength;
            m_side = side;
            m_rowOpen = true;
        }
        // The bytes of this block that fit into the row.
        const int take = std::min(count - i, m_rowWidth - m_column);
        int width = 0;
        const unsigned char* const end = bytes + i + take;
        if (m_allInline) { // no long symbol: every text is one fixed-size copy
            for (const unsigned char* b = bytes + i; b != end; ++b) {
                const Text& h = m_hex[*b];
                const Text& a = m_ascii[*b];
                std::memcpy(hex, h.bytes, kInline);
                std::memcpy(ascii, a.bytes, kInline);
                hex += h.length;
                ascii += a.length;
                width += h.width;
            }
        } else {
            for (const unsigned char* b = bytes + i; b != end; ++b) {
                const Text& h = m_hex[*b];
                hex = putText(hex, h, pool, kInline);
                width += h.width;
                ascii = putText(ascii, m_ascii[*b], pool, kInline);
            }
        }
        m_hexRow.used = size_t(hex - m_hexRow.bytes.data());
        m_asciiRow.used = size_t(ascii - m_asciiRow.bytes.data());
        m_hexWidth += width;
        m_column += take;
        i += take;
        if (m_column >= m_rowWidth) {
            endRow();
            m_continues = m_framing;
        }
    }
}

void RowWriter::startFrame(Side, const FrameStart& start) {
    m_framing = true;
    if (m_rowOpen)
        endRow();
    m_continues = start.afterCut;
}

void RowWriter::markBadFrame(Side side, int length, const QString& text) {
    putNote(side, QStringLiteral("%1 (%2 bytes)").arg(text).arg(length));
}

void RowWriter::markLineEvent(Side side, const LineEvent& event) {
    QString text = event.text();
    text[0] = text[0].toLower();
    putNote(side, text);
}

void RowWriter::putNote(Side side, const QString& text) {
    if (m_rowOpen)
        endRow();
    const QByteArray line =
        QStringLiteral("! Comport %1: %2\n").arg(side == Side::A ? 'A' : 'B').arg(text).toUtf8();
    m_output.makeRoom(size_t(line.size()));
    m_output.put(line.constData(), size_t(line.size()));
}

void RowWriter::skipBlock(int count) {
    if (count > 0 && m_rowOpen)
        endRow();
    m_column = 0;
    m_continues = false;
}

void RowWriter::writeRow(bool complete) {
    // Pad the hex part to the width of a full row so the ASCII parts line up.
    const size_t pad = size_t(std::max(m_rowWidth * 3 - m_hexWidth, 0) + 1);
    m_output.makeRoom(m_hexRow.used + m_asciiRow.used + pad + 32);
    if (m_partialShown)
        m_output.put("\r\033[K", 4); // redraw the open row in place
    m_output.put(m_hexRow.bytes.data(), m_hexRow.used);
    if (m_colour)
        m_output.put(kReset, sizeof kReset - 1);
    char* spaces = m_output.bytes.data() + m_output.used;
    if (pad == 1) // a full row: no call for one blank
        *spaces = ' ';
    else
        std::memset(spaces, ' ', pad);
    m_output.used += pad;
    m_output.put("| ", 2);
    m_output.put(m_asciiRow.bytes.data(), m_asciiRow.used);
    if (m_colour)
        m_output.put(kReset, sizeof kReset - 1);
    if (complete)
        m_output.put("\n", 1);
}

void RowWriter::endRow() {
    writeRow(true);
    m_partialShown = false;
    m_hexRow.used = 0; // keeps the room: every row needs about the same
    m_asciiRow.used = 0;
    m_hexWidth = 0;
    m_column = 0;
    m_rowOpen = false;
}

void RowWriter::endOfBatch() {
    if (m_colour && m_rowOpen) {
        writeRow(false);
        m_partialShown = true;
    }
}

void RowWriter::finish() {
    if (m_rowOpen)
        endRow();
}
