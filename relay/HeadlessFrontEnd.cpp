/*
 * Writes the relay's messages and questions to the error stream, and the traffic rows that
 * RowWriter builds to the output stream. showBlock and skipBlock feed blocks into m_rows' buffer.
 * flushOutput writes that buffer to m_out when it reaches kWriteChunk, at each endOfBatch and at
 * finish. The destructor calls finish too, so a last incomplete row still goes out. Questions get
 * No or Cancel at once, and the file choosers pick nothing. runJob keeps the event loop running
 * until its job ends, and abortJob reaches that job through m_job meanwhile.
 */
#include "relay/HeadlessFrontEnd.h"

#include "base/JobControl.h"
#include "base/TextNumbers.h"

#include <QCoreApplication>

namespace {

// A message for the terminal: its own line breaks and tabs stay, any other control character
// (a program's, a device's or a peer's text may carry escapes) is written as text.
QByteArray terminalText(const QString& text) {
    return controlsAsText(text, true).toUtf8();
}

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool colour, bool quiet)
    : m_out(out), m_err(err), m_quiet(quiet), m_rows(colour) {}

// An incomplete last row and any buffered bytes reach m_out here even when the owner did not call
// finish itself.
HeadlessFrontEnd::~HeadlessFrontEnd() {
    finish();
}

void HeadlessFrontEnd::showMessage(const QString& text) {
    std::fprintf(m_err, "%s\n", terminalText(text).constData());
    std::fflush(m_err);
}

void HeadlessFrontEnd::fileWriteFailed(const QString& text) {
    m_writeFailed = true;
    showMessage(text);
}

void HeadlessFrontEnd::showLineSettings(Side side, const SerialLine& line) {
    showMessage(QStringLiteral("%1: line %2").arg(sideName(side), line.text()));
}

// The default is ignored: with no one to ask, every question is answered No.
bool HeadlessFrontEnd::askYesNo(const QString& text, bool) {
    std::fprintf(m_err, "%s\n(answered No)\n", terminalText(text).constData());
    std::fflush(m_err);
    return false;
}

bool HeadlessFrontEnd::askOkCancel(const QString& text) {
    std::fprintf(m_err, "%s\n(answered Cancel)\n", terminalText(text).constData());
    std::fflush(m_err);
    return false;
}

// An empty string: no file can be picked without a user.
QString HeadlessFrontEnd::chooseFileToOpen(const QString&, const QString&, const QString&) {
    return QString();
}

QString HeadlessFrontEnd::chooseFileToSave(const QString&, const QString&, const QString&) {
    return QString();
}

void HeadlessFrontEnd::showBlock(Side side, const char* data, int count) {
    // With quiet set, blocks never reach m_rows.
    if (m_quiet)
        return;
    m_rows.showBlock(side, data, count);
    // A long batch goes out in pieces that stay in the processor's cache.
    if (m_rows.outputSize() >= kWriteChunk)
        flushOutput();
}

void HeadlessFrontEnd::skipBlock(int count) {
    if (!m_quiet)
        m_rows.skipBlock(count);
}

void HeadlessFrontEnd::endOfBatch() {
    m_rows.endOfBatch();
    // One write and flush per batch, so rows appear when their batch is done, not when stdio's
    // buffer fills.
    flushOutput();
}

void HeadlessFrontEnd::flushOutput() {
    // An empty buffer returns at once, so a batch with nothing shown costs no write or flush.
    if (m_rows.outputSize() == 0)
        return;
    std::fwrite(m_rows.output(), 1, m_rows.outputSize(), m_out);
    std::fflush(m_out);
    m_rows.clearOutput(); // keeps its room for the next batch
}

void HeadlessFrontEnd::finish() {
    m_rows.finish();
    flushOutput();
}

void HeadlessFrontEnd::runJob(JobControl& job) {
    m_job = &job;
    // The connection is kept so it can be removed after the loop, because its lambda holds this
    // and a reference to job.
    const QMetaObject::Connection progress =
        QObject::connect(&job, &JobControl::progressChanged, [this, &job](int percent) {
            const char* name = job.kind() == JobControl::Kind::Upload ? "Upload" : "Playback";
            std::fprintf(m_err, "%s: %d %%\n", name, percent);
            std::fflush(m_err);
        });
    job.dialogInitialised();
    // WaitForMoreEvents blocks until an event comes, so the wait does not spin; abortJob, called
    // from an event handled in this loop, reaches the job through m_job.
    while (!job.isFinished() && !job.isShutDown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(progress);
    // Cleared so that abortJob does nothing once the job is over.
    m_job = nullptr;
}

void HeadlessFrontEnd::abortJob() {
    if (m_job)
        m_job->requestAbort();
}
