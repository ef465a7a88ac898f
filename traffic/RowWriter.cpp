#include "traffic/RowWriter.h"

#include "settings/Cp1252.h"
#include "settings/ParameterFile.h"

#include <algorithm>

namespace {

const char kRed[] = "\033[31m";
const char kGreen[] = "\033[32m";
const char kReset[] = "\033[0m";

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

RowWriter::RowWriter(bool colour) : m_colour(colour) {
    configure(Parameters());
}

void RowWriter::configure(const Parameters& params) {
    m_rowWidth =
        std::clamp(params.bytesPerRow, TrafficDisplay::kMinRowWidth, TrafficDisplay::kMaxRowWidth);
    static const char kDigits[] = "0123456789ABCDEF";
    for (int v = 0; v < 256; ++v) {
        if (params.useHexSymbols) {
            const QString text = params.symbols.hex[v] + QLatin1Char(' ');
            m_hex[v] = {utf8(text), int(text.size())};
        } else {
            m_hex[v] = {std::string{kDigits[v >> 4], kDigits[v & 15], ' '}, 3};
        }
        // Without symbols a control byte shows as the character 127, which breaks no row.
        m_ascii[v] = params.useAsciiSymbols
                         ? utf8(params.symbols.ascii[v])
                         : utf8(QString(v < 32 ? QChar(char16_t(127)) : cp1252Char(quint8(v))));
    }
    m_hexRow.reserve(size_t(m_rowWidth) * 8 + 16);
    m_asciiRow.reserve(size_t(m_rowWidth) * 4 + 16);
}

void RowWriter::showBlock(Side side, const char* data, int count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int i = 0; i < count; ++i) {
        if (!m_rowOpen || m_side != side) {
            const char* mark =
                m_colour ? (side == Side::A ? kRed : kGreen) : (side == Side::A ? "A " : "B ");
            m_hexRow += mark;
            m_asciiRow += mark;
            m_side = side;
            m_rowOpen = true;
        }
        const Text& hex = m_hex[bytes[i]];
        m_hexRow += hex.bytes;
        m_hexWidth += hex.width;
        m_asciiRow += m_ascii[bytes[i]];
        if (++m_column >= m_rowWidth)
            endRow();
    }
}

void RowWriter::skipBlock(int count) {
    if (count > 0 && m_rowOpen)
        endRow();
    m_column = 0;
}

void RowWriter::writeRow(bool complete) {
    if (m_partialShown)
        m_output += "\r\033[K"; // redraw the open row in place
    m_output.append(m_hexRow.data(), qsizetype(m_hexRow.size()));
    if (m_colour)
        m_output += kReset;
    // Pad the hex part to the width of a full row so the ASCII parts line up.
    m_output.append(std::max(m_rowWidth * 3 - m_hexWidth, 0) + 1, ' ');
    m_output += "| ";
    m_output.append(m_asciiRow.data(), qsizetype(m_asciiRow.size()));
    if (m_colour)
        m_output += kReset;
    if (complete)
        m_output += '\n';
}

void RowWriter::endRow() {
    writeRow(true);
    m_partialShown = false;
    m_hexRow.clear(); // keeps the capacity: every row needs about the same
    m_asciiRow.clear();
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
