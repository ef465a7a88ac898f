#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The thread that owns the data path. It runs a Qt event loop of its own, in which the
// ports' readiness, the timers of the data path and the commands of the front end are
// served, one after the other.
//
// Before start() (and in tools and tests that never start it) there is no thread of its own:
// post() and call() then run their work at once on the caller's thread.
class EngineThread {
public:
    EngineThread();
    // Ends the thread's event loop and joins it. What its objects need for their end must have
    // been run with call() before.
    ~EngineThread();
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Starts the thread; false when it could not be started (everything then stays on the
    // caller's thread).
    bool start();
    bool running() const { return m_thread != nullptr; }
    // True on the engine's thread, and always while it has no thread of its own.
    bool onEngineThread() const;

    // An object living on the engine's thread: queued calls and the timers and socket
    // notifiers of the data path belong to it.
    QObject* context() const { return m_context.get(); }

    // Runs `work` on the engine's thread after what was posted before; returns at once.
    void post(std::function<void()> work);

    // Runs `work` on the engine's thread after what was posted before and returns its
    // result. The caller waits; while it waits, `whileWaiting` (if set) runs every few
    // milliseconds on the caller's thread, so that a queue the engine may be waiting on is
    // drained. The engine itself never waits for the caller, so this cannot dead-lock.
    template <class F> auto call(F&& work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (onEngineThread())
            return work();
        if constexpr (std::is_void_v<R>) {
            runAndWait([&] { work(); });
        } else {
            std::optional<R> result;
            runAndWait([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    void setWhileWaiting(std::function<void()> relieve) { m_whileWaiting = std::move(relieve); }

private:
    void runAndWait(const std::function<void()>& work);

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QThread> m_thread;
    std::function<void()> m_whileWaiting;
};
