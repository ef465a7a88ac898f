#pragma once

#include <sys/types.h>

// The four priority classes of "Extras -> Priority...", in the order of the dialog's buttons,
// and how they map to Linux scheduling:
//   Realtime  SCHED_RR at priority kRealtimePriority (or the highest RLIMIT_RTPRIO allows)
//   High      SCHED_OTHER at nice kHighNice
//   Normal    SCHED_OTHER at nice 0
//   Idle      SCHED_IDLE
// A class the process may not take falls back, silently, to the highest one granted.
enum class priorityClass { Realtime = 0, High = 1, Normal = 2, Idle = 3 };

namespace priority {

inline constexpr int kRealtimePriority = 10;
inline constexpr int kHighNice = -10;
inline constexpr int kIdleNice = 19;

// The class a thread with this policy and nice value counts as: real-time policies are
// Realtime, SCHED_IDLE and nice 19 Idle, nice -10 and below High; everything between the
// classes counts as Normal.
priorityClass classOf(int policy, int nice);

// The class of one thread (0: the calling one); Normal when it cannot be read.
priorityClass readThread(pid_t tid = 0);

// The class of the process as the user sees it: that of the calling (main) thread.
inline priorityClass readProcess() {
    return readThread(0);
}

// Gives every thread of the process the class, or the highest one the system grants. New
// threads inherit it from the thread that starts them.
void setProcess(priorityClass wanted);

} // namespace priority
