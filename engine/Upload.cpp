/*
 * Runs the upload loop on the worker thread. It reads the file block by block, hands each block to
 * the send function on the main thread through the job control, reports the percentage sent and
 * pauses after each block when paced. The loop ends on a read of nothing, a failed read, a refused
 * hand-over or an abort. The result and the closing report then follow that precedence: Failed,
 * then Aborted, then Completed.
 */
#include "engine/Upload.h"

#include "base/JobControl.h"
#include "base/Notices.h"

#include <QDir>
#include <QFileDevice>
#include <QIODevice>
#include <QLocale>

Upload::Upload(JobControl& job, Notices& notices, QIODevice& file, bool paced, int pauseMs,
               int chunk, SendBlock send, const QString& name)
    : m_job(job), m_notices(notices), m_file(file), m_paced(paced), m_pauseMs(pauseMs),
      m_chunk(chunk), m_send(std::move(send)), m_name(name) {
    if (m_name.isEmpty()) {
        // Without a given name, a file device's own name is used; any other device leaves the name
        // empty.
        if (const auto* named = qobject_cast<const QFileDevice*>(&file))
            m_name = named->fileName();
    }
}

void Upload::run() {
    m_job.resetAbort();
    // A failed dialog wait ends the upload as Aborted without a finished report.
    if (!m_job.waitForDialog()) {
        m_result = Result::Aborted;
        return;
    }
    const qint64 size = m_file.size();
    // Paced blocks are at least one byte, so a chunk of zero or less reads byte by byte.
    const qint64 chunk = m_paced ? qMax(1, m_chunk) : kUnpacedBlock;
    QByteArray block;
    bool aborted = false;
    bool failed = false;
    QString failure; // the system's reason of a failed read
    qint64 sent = 0;
    int lastPercent = 0;
    qint64 n = 0;
    do {
        block.resize(chunk);
        n = m_file.read(block.data(), chunk);
        if (n < 0) {
            // Not the end of the file: what follows was never sent, and the user hears so.
            failed = true;
            failure = m_file.errorString();
            const QString text =
                QStringLiteral("Reading the upload file '%1' failed: %2.\nUpload stopped.")
                    .arg(QDir::toNativeSeparators(m_name), m_file.errorString());
            m_job.runOnMainThread([&] { m_notices.showMessage(text); });
            break;
        }
        if (n > 0) {
            block.resize(n);
            // A false return means the job is shutting down, and this block is not counted as
            // sent.
            if (!m_job.runOnMainThread([&] { m_send(block); })) {
                aborted = true; // shut down
                break;
            }
            m_sent = sent += n;
            // For example, 250 of 1000 bytes gives 25. qMin caps the value at 100 if more is read
            // than size() gave, and a size of 0 reports 100.
            const int percent = size > 0 ? int(100 * qMin(sent, size) / size) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                m_job.reportProgress(percent);
            }
            if (m_paced && !m_job.sleepUntil(JobControl::Clock::now() +
                                             std::chrono::milliseconds(m_pauseMs))) {
                aborted = true;
                break;
            }
        }
        if (m_job.takeAbort())
            aborted = true;
        // A short read is not taken for the end: the end is a read of nothing, so that a read
        // that fails after a short one is still seen.
    } while (n > 0 && !aborted);
    m_result = failed ? Result::Failed : aborted ? Result::Aborted : Result::Completed;
    m_job.reportFinished(failed    ? QStringLiteral("Upload failed: %1").arg(failure)
                         : aborted ? QStringLiteral("Upload aborted after %1 bytes")
                                         .arg(QLocale(QLocale::English).toString(sent))
                                   : QStringLiteral("Upload finished: %1 bytes")
                                         .arg(QLocale(QLocale::English).toString(sent)));
}
