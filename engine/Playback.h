#pragma once

#include "base/JobThread.h"
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

class LineFile;
class JobControl;
class Notices;

// Plays a checked recorder file on a worker thread: waits the delay of each record, then has
// its byte sent, and reports the progress. The worker only waits and reads the file; sending
// the byte (the port write, the display, the log) and every message run on the main thread
// through the job's hand-over, so that nothing it does can interleave with the relay.
//
// The delay of a record counts from the moment the previous byte was sent, so that a busy
// moment of the main thread never shortens the gaps that follow it. "Abort now !" ends a
// wait at once; the byte whose delay was cut short is not sent.
class Playback {
public:
    // Runs on the main thread: sends one byte. False (side A is not open) ends the playback;
    // the function has told the user.
    using SendByte = std::function<bool(char byte)>;

    enum class Result { Running, Completed, Aborted, Failed };

    // `file` is open for reading at the first of its `records` records; the worker reads it
    // and closes it at its end. A file that ends early is told through `notices`, on the main
    // thread.
    Playback(JobControl& job, Notices& notices, LineFile& file, qint64 records, SendByte send);

    // Starts the worker; false when no thread could be started.
    bool start() {
        return m_thread.start([this] { run(); });
    }
    // Joins the worker (after the job reported its end, the thread ends at once).
    void join() { m_thread.join(); }

    Result result() const { return m_result.load(); }
    qint64 sent() const { return m_sent.load(); }

private:
    void run();

    JobControl& m_job;
    Notices& m_notices;
    LineFile& m_file;
    const qint64 m_records; // 64 bits: a file beyond 2 GiB plays whole
    SendByte m_send;
    std::atomic<Result> m_result{Result::Running};
    std::atomic<qint64> m_sent{0};
    JobThread m_thread{m_job}; // last: goes first, while what the worker uses is still there
};
