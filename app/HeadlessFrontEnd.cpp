#include "app/HeadlessFrontEnd.h"

namespace {

const char kRed[] = "\033[31m";
const char kGreen[] = "\033[32m";
const char kReset[] = "\033[0m";

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool colour, bool quiet)
    : m_out(out), m_err(err), m_colour(colour), m_quiet(quiet) {}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    finish();
}

void HeadlessFrontEnd::showMessage(const QString& text) {
    std::fprintf(m_err, "%s\n", text.toUtf8().constData());
    std::fflush(m_err);
}

bool HeadlessFrontEnd::askYesNo(const QString& text, bool) {
    std::fprintf(m_err, "%s\n(answered No)\n", text.toUtf8().constData());
    std::fflush(m_err);
    return false;
}

bool HeadlessFrontEnd::askOkCancel(const QString& text) {
    std::fprintf(m_err, "%s\n(answered Cancel)\n", text.toUtf8().constData());
    std::fflush(m_err);
    return false;
}

QString HeadlessFrontEnd::chooseFileToOpen(const QString&, const QString&, const QString&) {
    return QString();
}

QString HeadlessFrontEnd::chooseFileToSave(const QString&, const QString&, const QString&) {
    return QString();
}

void HeadlessFrontEnd::showTraffic(Side side, const QString& ascii, const QString& hex) {
    if (m_quiet)
        return;
    // Both texts break their rows at the same bytes: walk them row by row together.
    qsizetype a = 0, h = 0;
    for (;;) {
        const qsizetype aEnd = ascii.indexOf(QLatin1Char('\n'), a);
        const qsizetype hEnd = hex.indexOf(QLatin1Char('\n'), h);
        if (aEnd < 0 || hEnd < 0) {
            addSegment(side, QStringView(ascii).mid(a), QStringView(hex).mid(h));
            break;
        }
        addSegment(side, QStringView(ascii).mid(a, aEnd - a), QStringView(hex).mid(h, hEnd - h));
        endRow();
        a = aEnd + 1;
        h = hEnd + 1;
    }
    if (m_colour && m_rowOpen) {
        writeRow(false);
        m_partialShown = true;
    }
    std::fflush(m_out);
}

void HeadlessFrontEnd::addSegment(Side side, QStringView ascii, QStringView hex) {
    if (ascii.isEmpty() && hex.isEmpty())
        return;
    const char* mark =
        m_colour ? (side == Side::A ? kRed : kGreen) : (side == Side::A ? "A " : "B ");
    if (!m_rowOpen || m_hexSide != side)
        m_hexRow += mark;
    if (!m_rowOpen || m_asciiSide != side)
        m_asciiRow += mark;
    m_hexSide = m_asciiSide = side;
    m_hexRow += hex.toUtf8();
    m_asciiRow += ascii.toUtf8();
    m_hexWidth += int(hex.size());
    m_rowOpen = true;
}

void HeadlessFrontEnd::writeRow(bool complete) {
    QByteArray line;
    if (m_partialShown)
        line += "\r\033[K"; // redraw the open row in place
    line += m_hexRow;
    if (m_colour)
        line += kReset;
    // Pad the hex part to the width of a full row so the ASCII parts line up.
    const int padding = m_bytesPerRow * 3 - m_hexWidth;
    line += QByteArray(std::max(padding, 0) + 1, ' ');
    line += "| ";
    line += m_asciiRow;
    if (m_colour)
        line += kReset;
    if (complete)
        line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
}

void HeadlessFrontEnd::endRow() {
    writeRow(true);
    m_partialShown = false;
    m_hexRow.clear();
    m_asciiRow.clear();
    m_hexWidth = 0;
    m_rowOpen = false;
}

void HeadlessFrontEnd::finish() {
    if (m_rowOpen)
        endRow();
    std::fflush(m_out);
}
