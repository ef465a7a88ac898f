#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Where a worker thread running a long job (the playback of a recorder file, an upload) and
// the progress dialog in front of the user meet: the dialog's readiness, the abort request of
// "Abort now !", the progress and the end of the job.
//
// The object lives on the main thread. The worker never touches the dialog: it waits for
// readiness, tests the abort request, and hands everything else to the main thread, where
// progressChanged() and finished() are emitted. Work that must run on the main thread (a
// port write, the display) is handed over with runOnMainThread(), which waits until it ran.
class JobControl : public QObject {
    Q_OBJECT
public:
    enum class Kind { Playback, Upload };
    using Clock = std::chrono::steady_clock;

    explicit JobControl(Kind kind);
    // Shuts down: a worker still running must be joined before the object goes.
    ~JobControl() override;

    Kind kind() const { return m_kind; }

    // ---- main thread (the dialog) ----
    // The dialog is up: clears an earlier abort request and lets the worker begin.
    void dialogInitialised();
    bool isDialogReady() const;
    // "Abort now !": the worker stops at its next test. Requests before the worker saw one
    // count once.
    void requestAbort();
    // The worker reported its end (finished() has been emitted).
    bool isFinished() const { return m_finished; }
    // The last progress reported, 0 until the first.
    int progress() const { return m_progress; }
    // What the worker said of the end ("Upload finished: 1,024 bytes"); empty when it said
    // nothing or has not ended.
    const QString& outcome() const { return m_outcome; }

    // ---- worker thread ----
    void resetAbort();
    // Tests the readiness every 100 ms until the dialog is up; false when shut down first.
    bool waitForDialog();
    // Tests the abort request without waiting and clears it.
    bool takeAbort();
    // Sleeps until `deadline`. False when an abort request (which it clears) or the shutdown
    // came first; the sleep ends at once then.
    bool sleepUntil(Clock::time_point deadline);
    // Runs `work` on the main thread (or the thread of the work context) and waits until it
    // ran. False, and `work` does not run, once the job is shut down.
    bool runOnMainThread(const std::function<void()>& work);
    // Emitted on the main thread later; the worker does not wait.
    void reportProgress(int percent);
    // `outcome` is shown to the user with the end (see outcome()).
    void reportFinished(const QString& outcome = QString());

    // ---- owner, main thread ----
    // The work of runOnMainThread() runs on the thread of `context` instead (the engine's
    // thread, which owns the ports). Set before the worker starts. Hand-overs dropped by a
    // shutdown may still wait in that thread's queue and refer to this object: once the
    // worker is joined, the owner lets that thread pass them (they find the shutdown and
    // return) before the object goes.
    void setWorkContext(QObject* context) { m_workContext = context; }
    // Every wait and hand-over of the worker ends at once and hand-overs not yet run are
    // dropped, so that the worker can be joined without serving the event loop.
    void shutDown();
    bool isShutDown() const;

signals:
    void progressChanged(int percent);
    void finished();

private:
    const Kind m_kind;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_abort = false;
    bool m_shutDown = false;
    std::uint64_t m_posted = 0;  // number of the last hand-over posted
    std::uint64_t m_handled = 0; // number of the last hand-over that ran
    bool m_inWork = false;       // the main thread runs a hand-over
    QPointer<QObject> m_workContext;
    // Main thread only.
    bool m_finished = false;
    int m_progress = 0;
    QString m_outcome;
};
