#include "app/HeadlessFrontEnd.h"

#include "terminal/JobControl.h"

#include <QCoreApplication>

namespace {

const char kRed[] = "\033[31m";
const char kGreen[] = "\033[32m";
const char kReset[] = "\033[0m";

// UTF-8 of a text that is mostly ASCII, appended in place without a temporary.
void appendUtf8(QByteArray& out, QStringView text) {
    const qsizetype start = out.size();
    out.resize(start + 3 * text.size()); // the most one character of a display text takes
    char* p = out.data() + start;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else {
            // Display texts come from single bytes: no surrogate pairs reach here.
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    out.resize(p - out.data());
}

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
}

// One write per batch of blocks. A terminal shows the open row until it is complete.
void HeadlessFrontEnd::endOfBatch() {
    if (m_colour && m_rowOpen) {
        writeRow(false);
        m_partialShown = true;
    }
    flushOutput();
}

void HeadlessFrontEnd::flushOutput() {
    if (m_output.isEmpty())
        return;
    std::fwrite(m_output.constData(), 1, size_t(m_output.size()), m_out);
    std::fflush(m_out);
    m_output.resize(0); // keeps its capacity for the next block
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
    appendUtf8(m_hexRow, hex);
    appendUtf8(m_asciiRow, ascii);
    m_hexWidth += int(hex.size());
    m_rowOpen = true;
}

void HeadlessFrontEnd::writeRow(bool complete) {
    if (m_partialShown)
        m_output += "\r\033[K"; // redraw the open row in place
    m_output += m_hexRow;
    if (m_colour)
        m_output += kReset;
    // Pad the hex part to the width of a full row so the ASCII parts line up.
    m_output.append(std::max(m_bytesPerRow * 3 - m_hexWidth, 0) + 1, ' ');
    m_output += "| ";
    m_output += m_asciiRow;
    if (m_colour)
        m_output += kReset;
    if (complete)
        m_output += '\n';
}

void HeadlessFrontEnd::endRow() {
    writeRow(true);
    m_partialShown = false;
    m_hexRow.resize(0); // keep the capacity: every row needs about the same
    m_asciiRow.resize(0);
    m_hexWidth = 0;
    m_rowOpen = false;
}

void HeadlessFrontEnd::finish() {
    if (m_rowOpen)
        endRow();
    flushOutput();
}

void HeadlessFrontEnd::runJob(JobControl& job) {
    m_job = &job;
    const QMetaObject::Connection progress =
        QObject::connect(&job, &JobControl::progressChanged, [this, &job](int percent) {
            const char* name = job.kind() == JobControl::Kind::Upload ? "Upload" : "Playback";
            std::fprintf(m_err, "%s: %d %%\n", name, percent);
            std::fflush(m_err);
        });
    job.dialogInitialised();
    while (!job.isFinished() && !job.isShutDown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(progress);
    m_job = nullptr;
}

void HeadlessFrontEnd::abortJob() {
    if (m_job)
        m_job->requestAbort();
}
