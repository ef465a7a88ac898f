/*
 * Applies a priority class to each thread of the process and reads it back. setProcess() lists
 * /proc/self/task and applies the class to every numeric thread id. applyTo() tries the strongest
 * setting first and steps down, ignoring failures: SCHED_RR at full priority, then SCHED_RR capped
 * by RLIMIT_RTPRIO, then the normal policy at high nice. readThread() classifies the policy and
 * nice value it reads.
 */
#include "engine/ProcessPriority.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>

namespace priority {

namespace {

int niceOf(pid_t tid) {
    // getpriority() may legitimately return -1, so only errno tells an error.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    return errno == 0 ? nice : 0;
}

rlim_t softLimit(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 ? limit.rlim_cur : 0;
}

bool setPolicy(pid_t tid, int policy, int rtPriority = 0) {
    sched_param param{};
    param.sched_priority = rtPriority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

// Sets the nice value, or the lowest one RLIMIT_NICE lets an unprivileged thread reach when
// that is still lower than what the thread has.
void setNice(pid_t tid, int wanted) {
    if (setpriority(PRIO_PROCESS, id_t(tid), wanted) == 0)
        return;
    const rlim_t limit = softLimit(RLIMIT_NICE);
    // An RLIMIT_NICE of r allows nice down to 20 - r: wanted -10 with r = 25 reaches -5, applied
    // only if the thread sits above it.
    const int floor = 20 - int(std::min<rlim_t>(limit, 40));
    const int reachable = std::max(wanted, floor);
    if (reachable < niceOf(tid))
        setpriority(PRIO_PROCESS, id_t(tid), reachable);
}

// Leaves a real-time or idle policy for the normal one, where permitted.
void setNormalPolicy(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    // SCHED_BATCH counts as normal and is kept.
    if (policy != SCHED_OTHER && policy != SCHED_BATCH)
        setPolicy(tid, SCHED_OTHER);
}

void applyTo(pid_t tid, priorityClass wanted) {
    switch (wanted) {
    case priorityClass::Realtime: {
        if (setPolicy(tid, SCHED_RR, kRealtimePriority))
            return;
        const rlim_t limit = softLimit(RLIMIT_RTPRIO);
        // Capped at kRealtimePriority: a limit of 99 still gives 10.
        if (limit > 0 && setPolicy(tid, SCHED_RR, int(std::min<rlim_t>(limit, kRealtimePriority))))
            return;
        setNormalPolicy(tid);
        setNice(tid, kHighNice);
        return;
    }
    case priorityClass::High:
    case priorityClass::Normal:
        setNormalPolicy(tid);
        setNice(tid, wanted == priorityClass::High ? kHighNice : 0);
        return;
    case priorityClass::Idle:
        // Without SCHED_IDLE, the highest nice value stands in.
        if (!setPolicy(tid, SCHED_IDLE))
            setNice(tid, kIdleNice);
        return;
    }
}

} // namespace

priorityClass classOf(int policy, int nice) {
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return priorityClass::Realtime;
    if (policy == SCHED_IDLE || nice >= kIdleNice)
        return priorityClass::Idle;
    if (nice <= kHighNice)
        return priorityClass::High;
    return priorityClass::Normal;
}

priorityClass readThread(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    if (policy < 0)
        return priorityClass::Normal;
    return classOf(policy, niceOf(tid));
}

void setProcess(priorityClass wanted) {
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        bool ok = false;
        const pid_t tid = pid_t(task.toInt(&ok));
        // Entries that are not numbers are skipped.
        if (ok)
            applyTo(tid, wanted);
    }
}

} // namespace priority
