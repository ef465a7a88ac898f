/*
 * Runs work on a Qt thread of its own through a context QObject moved onto it. post() queues a
 * functor on the context; runAndWait() queues one and blocks until it ran, waking every 5 ms to
 * call m_whileWaiting. Until start() succeeds, m_thread is null and post() runs work inline.
 */
#include "engine/EngineThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <condition_variable>
#include <mutex>

EngineThread::EngineThread() : m_context(std::make_unique<QObject>()) {}

EngineThread::~EngineThread() {
    if (!m_thread)
        return;
    // The context is deleted on its own thread as the thread finishes, with what is still
    // queued for it.
    m_context.release()->deleteLater();
    m_thread->quit();
    m_thread->wait();
}

bool EngineThread::start() {
    if (m_thread)
        return true;
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("engine"));
    m_context->moveToThread(thread.get());
    thread->start();
    if (!thread->isRunning()) {
        // The context must not stay bound to a thread that never ran.
        m_context->moveToThread(QThread::currentThread());
        return false;
    }
    m_thread = std::move(thread);
    return true;
}

bool EngineThread::onEngineThread() const {
    return !m_thread || QThread::currentThread() == m_thread.get();
}

void EngineThread::post(std::function<void()> work) {
    if (!m_thread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

void EngineThread::runAndWait(const std::function<void()>& work) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the lambda, so the mutex outlives the lambda's unlock even after this call has
    // returned.
    auto done = std::make_shared<Done>();
    // `work` lives on the caller's stack: this function returns only after it ran.
    QMetaObject::invokeMethod(
        m_context.get(),
        [done, &work] {
            work();
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(done->mutex);
    while (!done->done) {
        done->cv.wait_for(lock, std::chrono::milliseconds(5));
        if (!done->done && m_whileWaiting) {
            lock.unlock();
            // Run unlocked, so the engine can mark the work done while the hook runs.
            m_whileWaiting();
            lock.lock();
        }
    }
}
