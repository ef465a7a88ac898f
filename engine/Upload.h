#pragma once

#include "base/JobThread.h"
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

class JobControl;
class Notices;
class QIODevice;

// Sends a file through the terminal on a worker thread, byte for byte, as if the user had
// typed it. Unpaced it hands the file over in blocks of kUnpacedBlock bytes back to back;
// paced in blocks of `chunk` bytes with a pause of `pauseMs` after each. Every block is sent
// through the job's hand-over and has been relayed when the hand-over returns, so the pause
// counts from the moment the block went out. "Abort now !" takes effect after the current
// block (a pause it cuts short ends at once). A read of the file that fails ends the upload
// as Failed, with a message naming the file and the system's reason, told through the notices
// on the thread of the job's work context; what was read before it has been sent.
class Upload {
public:
    static constexpr int kUnpacedBlock = 128;
    // Runs on the thread of the job's work context: relays one block.
    using SendBlock = std::function<void(const QByteArray&)>;
    enum class Result { Running, Completed, Aborted, Failed };

    // `file` is open for reading; the caller closes it after join(). `name` names it in the
    // message of a failed read (by default the name of a file device).
    Upload(JobControl& job, Notices& notices, QIODevice& file, bool paced, int pauseMs, int chunk,
           SendBlock send, const QString& name = QString());

    bool start() {
        return m_thread.start([this] { run(); });
    }
    void join() { m_thread.join(); }

    Result result() const { return m_result.load(); }
    qint64 sentBytes() const { return m_sent.load(); }

private:
    void run();

    JobControl& m_job;
    Notices& m_notices;
    QIODevice& m_file;
    const bool m_paced;
    const int m_pauseMs;
    const int m_chunk;
    SendBlock m_send;
    QString m_name;
    std::atomic<Result> m_result{Result::Running};
    std::atomic<qint64> m_sent{0};
    JobThread m_thread{m_job}; // last: goes first, while what the worker uses is still there
};
