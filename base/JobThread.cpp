/*
 * Owns one job's worker thread. The destructor shuts the job down before joining, so a waiting
 * worker returns, and start() turns a failed thread creation into false.
 */
#include "base/JobThread.h"

#include "base/JobControl.h"

#include <system_error>

JobThread::~JobThread() {
    if (m_thread.joinable()) {
        m_job.shutDown();
        m_thread.join();
    }
}

bool JobThread::start(std::function<void()> work) {
    try {
        m_thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void JobThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}
