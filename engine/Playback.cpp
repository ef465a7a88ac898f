/*
 * Reads fixed-size records, sleeps until each one's delay after the previous send, and has the
 * byte sent on the main thread through the job. Progress is reported only when the whole percent
 * changes, and an abort or a shutdown ends the loop between steps. The file is closed and the
 * result set before reportFinished.
 */
#include "engine/Playback.h"

#include "base/JobControl.h"
#include "base/LineFile.h"
#include "base/Notices.h"
#include "logging/SerialRecorder.h"

Playback::Playback(JobControl& job, Notices& notices, LineFile& file, qint64 records, SendByte send)
    : m_job(job), m_notices(notices), m_file(file), m_records(records), m_send(std::move(send)) {}

void Playback::run() {
    m_job.resetAbort();
    if (!m_job.waitForDialog()) {
        m_file.close();
        m_result = Result::Aborted;
        return;
    }
    bool aborted = false;
    bool failed = false;
    bool shortRead = false;
    qint64 sent = 0;
    int lastPercent = 0;
    // The first record's delay counts from the start of the loop.
    JobControl::Clock::time_point lastSend = JobControl::Clock::now();
    for (qint64 i = 0; i < m_records && !aborted; ++i) {
        char record[recorder::kRecordSize];
        if (m_file.readBlock(record, recorder::kRecordSize) != recorder::kRecordSize) {
            shortRead = true;
            break;
        }
        const auto delay = std::chrono::milliseconds(recorder::recordDelay(record));
        if (!m_job.sleepUntil(lastSend + delay)) {
            aborted = true;
            break;
        }
        bool sentByte = false;
        if (!m_job.runOnMainThread([&] { sentByte = m_send(record[4]); })) {
            aborted = true; // shut down
            break;
        }
        lastSend = JobControl::Clock::now();
        if (!sentByte) {
            aborted = true;
            failed = true;
        } else {
            m_sent = ++sent;
        }
        // The 64-bit product cannot overflow: 3 of 200 sent gives 300 / 200 = 1.
        const int percent = int(qint64(100) * sent / m_records);
        if (percent != lastPercent) {
            lastPercent = percent;
            m_job.reportProgress(percent);
        }
        if (m_job.takeAbort())
            aborted = true;
    }
    if (!aborted && (sent < m_records || shortRead)) {
        failed = true;
        m_job.runOnMainThread([&] {
            m_notices.showMessage(QStringLiteral("Error during processing the recorder file"));
        });
    }
    m_file.close();
    // A failed send sets both flags, so Failed is checked before Aborted.
    m_result = failed ? Result::Failed : aborted ? Result::Aborted : Result::Completed;
    m_job.reportFinished();
}
