#pragma once

#include <functional>
#include <thread>

class JobControl;

// The worker thread of a job. When it goes while the worker still runs, the job is shut down
// (every wait and hand-over of the worker ends at once) and the worker joined; so an owner
// declares it after everything the worker uses.
class JobThread {
public:
    explicit JobThread(JobControl& job) : m_job(job) {}
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Starts the worker; false when no thread could be started.
    bool start(std::function<void()> work);
    // Waits for the worker (after the job reported its end, the thread ends at once).
    void join();

private:
    JobControl& m_job;
    std::thread m_thread;
};
