/*
 * Coordinates a worker thread with the main thread through one mutex and one condition variable:
 * each flag change is made under the lock and then followed by notify_all, which wakes
 * waitForDialog, sleepUntil and the hand-over wait alike. Hand-overs are numbered so that a queued
 * call can tell whether it is still the one being waited for, and shutDown wakes every wait.
 */
#include "base/JobControl.h"

#include <QThread>

JobControl::JobControl(Kind kind) : m_kind(kind) {}

JobControl::~JobControl() {
    shutDown();
}

void JobControl::dialogInitialised() {
    {
        std::lock_guard lock(m_mutex);
        m_abort = false;
        m_ready = true;
    }
    m_changed.notify_all();
}

bool JobControl::isDialogReady() const {
    std::lock_guard lock(m_mutex);
    return m_ready;
}

void JobControl::requestAbort() {
    {
        std::lock_guard lock(m_mutex);
        m_abort = true;
    }
    m_changed.notify_all();
}

void JobControl::resetAbort() {
    std::lock_guard lock(m_mutex);
    m_abort = false;
}

bool JobControl::waitForDialog() {
    std::unique_lock lock(m_mutex);
    while (!m_ready && !m_shutDown)
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
    return !m_shutDown;
}

bool JobControl::takeAbort() {
    std::lock_guard lock(m_mutex);
    const bool abort = m_abort;
    m_abort = false;
    return abort;
}

bool JobControl::sleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    // Shutdown is tested before abort, so a shut-down job leaves its abort request uncleared;
    // either one ends the wait early.
    m_changed.wait_until(lock, deadline, [this] { return m_abort || m_shutDown; });
    if (m_shutDown)
        return false;
    if (m_abort) {
        m_abort = false;
        return false;
    }
    return true;
}

bool JobControl::runOnMainThread(const std::function<void()>& work) {
    QObject* const target = m_workContext ? m_workContext.data() : this;
    // On the target thread itself the work runs inline, because posting and then waiting would
    // block the very loop that must run it.
    if (QThread::currentThread() == target->thread()) {
        if (isShutDown())
            return false;
        work();
        return true;
    }
    std::uint64_t number;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return false;
        number = ++m_posted;
    }
    // `work` stays valid: this thread waits below until it ran or was dropped, and a call
    // that runs after the shutdown finds m_shutDown set and does not touch it.
    QMetaObject::invokeMethod(
        target,
        [this, number, &work] {
            {
                std::lock_guard lock(m_mutex);
                // The call runs only while the job is not shut down and it is still the latest
                // hand-over posted; otherwise it returns without touching `work`.
                if (m_shutDown || m_posted != number)
                    return;
                m_inWork = true;
            }
            work();
            {
                std::lock_guard lock(m_mutex);
                m_inWork = false;
                m_handled = number;
            }
            m_changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    // Once begun, `work` is waited for even after a shutdown: it refers to this frame.
    m_changed.wait(lock, [&] { return m_handled >= number || (m_shutDown && !m_inWork); });
    // False when the shutdown ended the wait before the call ran.
    return m_handled >= number;
}

void JobControl::reportProgress(int percent) {
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (isShutDown())
                return;
            m_progress = percent;
            emit progressChanged(percent);
        },
        Qt::QueuedConnection);
}

void JobControl::reportFinished(const QString& outcome) {
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            // m_finished lets only the first report count; later reports are dropped.
            if (isShutDown() || m_finished)
                return;
            m_finished = true;
            m_outcome = outcome;
            emit finished();
        },
        Qt::QueuedConnection);
}

void JobControl::shutDown() {
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
    }
    m_changed.notify_all();
}

bool JobControl::isShutDown() const {
    std::lock_guard lock(m_mutex);
    return m_shutDown;
}
