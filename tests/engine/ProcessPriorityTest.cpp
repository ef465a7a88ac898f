/*
 * Checks how scheduling policy and nice value map to four priority classes, and how
 * `priority::setProcess` applies a class to the process. Changes reach every thread that already
 * runs and every thread created afterwards, and `readProcess` and `readThread` read them back. The
 * unprivileged cases fork a child that sets resource limits while still root, drops to user 65534
 * and asks for a class. The child sends what it got back through a pipe. The fixture returns the
 * process to `Normal` after each test, so one test's class never leaks into the next.
 */
#include "engine/ProcessPriority.h"

#include <QDir>
#include <atomic>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using priority::classOf;

// The boundaries: nice -10 and below is High, 19 is Idle, and -9 to 18 reads as Normal, as does
// `SCHED_BATCH`.
TEST(ProcessPriorityTest, PoliciesAndNiceValuesMapToTheFourClasses) {
    const struct {
        int policy;
        int nice;
        priorityClass expected;
    } cases[] = {
        {SCHED_FIFO, 0, priorityClass::Realtime}, {SCHED_RR, 5, priorityClass::Realtime},
        {SCHED_OTHER, -20, priorityClass::High},  {SCHED_OTHER, -10, priorityClass::High},
        {SCHED_OTHER, -9, priorityClass::Normal}, // between High and Normal
        {SCHED_OTHER, 0, priorityClass::Normal},  {SCHED_OTHER, 5, priorityClass::Normal},
        {SCHED_OTHER, 18, priorityClass::Normal}, {SCHED_OTHER, 19, priorityClass::Idle},
        {SCHED_BATCH, 0, priorityClass::Normal},  {SCHED_IDLE, -5, priorityClass::Idle},
    };
    // The policy and nice value are streamed so that a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(classOf(c.policy, c.nice), c.expected) << c.policy << " " << c.nice;
}

// Each directory under /proc/self/task is named by the id of one thread of this process.
QList<pid_t> threads() {
    QList<pid_t> tids;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids << pid_t(task.toInt());
    return tids;
}

// The process back at normal scheduling after each test.
class ProcessPriorityFixture : public ::testing::Test {
protected:
    // This runs even when a test fails, so a process left Realtime or Idle is made Normal again.
    void TearDown() override { priority::setProcess(priorityClass::Normal); }
};

TEST_F(ProcessPriorityFixture, EveryThreadTakesTheClassAndNewThreadsInheritIt) {
    // Going Realtime or High, and coming back from Idle, needs root's rights here.
    ASSERT_EQ(geteuid(), 0u) << "the tests run as root here";
    std::atomic<bool> stop{false};
    std::atomic<pid_t> workerTid{0};
    // The worker already exists when the classes change, so the test sees that `setProcess`
    // reaches running threads and not only new ones.
    std::thread worker([&] {
        workerTid = pid_t(syscall(SYS_gettid));
        while (!stop)
            usleep(1000);
    });
    // This spins until the worker has published its thread id; `threads()` and the checks below
    // need it.
    while (!workerTid)
        usleep(1000);

    // Idle comes between Realtime and High, so the change back up from Idle is also covered.
    for (priorityClass wanted : {priorityClass::Realtime, priorityClass::Idle, priorityClass::High,
                                 priorityClass::Normal}) {
        priority::setProcess(wanted);
        EXPECT_EQ(priority::readProcess(), wanted);
        for (pid_t tid : threads())
            EXPECT_EQ(priority::readThread(tid), wanted) << "thread " << tid;
        priorityClass inherited = priorityClass::Normal;
        // This thread starts after the change, so the class it reads for itself is the inherited
        // one.
        std::thread late([&] { inherited = priority::readThread(0); });
        late.join();
        EXPECT_EQ(inherited, wanted);
    }
    EXPECT_EQ(priority::readThread(workerTid), priorityClass::Normal);
    // On Linux, getpriority with a thread id reads that thread's nice value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(workerTid.load())), 0);
    priority::setProcess(priorityClass::High);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(workerTid.load())), priority::kHighNice);
    priority::setProcess(priorityClass::Realtime);
    sched_param param{};
    // A Realtime class shows on the worker as `SCHED_RR` at `kRealtimePriority`.
    EXPECT_EQ(sched_getscheduler(workerTid), SCHED_RR);
    ASSERT_EQ(sched_getparam(workerTid, &param), 0);
    EXPECT_EQ(param.sched_priority, priority::kRealtimePriority);
    // The worker must be told to stop before the join, or the join waits forever.
    stop = true;
    worker.join();
}

TEST_F(ProcessPriorityFixture, AProcessBetweenTheClassesReadsAsNormalAndOkMakesItNormal) {
    // Nice 5 lies between the classes: it reads as Normal, and setting Normal brings nice back to
    // 0.
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    EXPECT_EQ(priority::readProcess(), priorityClass::Normal);
    priority::setProcess(priorityClass::Normal);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
}

// What a process got: its class, nice value and real-time priority.
struct Outcome {
    // This is copied byte for byte through the pipe, so it holds only plain values.
    priorityClass got = priorityClass::Normal;
    int nice = 0;
    int rtPriority = 0;
};

// In a child process that runs as user 65534 (without CAP_SYS_NICE) under the given limits:
// takes the class `first`, then asks for `wanted`; returns what it got, or nothing when the
// limits cannot be raised this far (that needs CAP_SYS_RESOURCE, which a container may lack).
std::optional<Outcome> unprivileged(priorityClass first, priorityClass wanted, rlim_t rtprio,
                                    rlim_t niceLimit) {
    // The pipe carries one `Outcome` from the child to the parent.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit rt{rtprio, rtprio};
        const rlimit nice{niceLimit, niceLimit};
        // The limits are set while still root, since raising a hard limit needs
        // `CAP_SYS_RESOURCE`. Exit code 2 tells the parent the case could not run.
        if (setrlimit(RLIMIT_RTPRIO, &rt) != 0 || setrlimit(RLIMIT_NICE, &nice) != 0)
            _exit(2);
        // The groups and gid go first, because after setuid the process no longer has the right to
        // change them.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        // `first` sets the starting point, for example Idle, from which `wanted` is then asked.
        priority::setProcess(first);
        priority::setProcess(wanted);
        sched_param param{};
        sched_getparam(0, &param);
        const Outcome outcome{priority::readProcess(), getpriority(PRIO_PROCESS, 0),
                              param.sched_priority};
        // `_exit` keeps the child from running the test framework's exit handling. Exit code 0
        // means a whole `Outcome` was written.
        _exit(write(fds[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
    }
    // The parent closes its write end so that a child that exits without writing makes `read`
    // return 0 instead of blocking.
    close(fds[1]);
    Outcome outcome;
    const ssize_t got = read(fds[0], &outcome, sizeof outcome);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 2 is the only one treated as "not run". Any other failure is reported below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    EXPECT_EQ(got, ssize_t(sizeof outcome));
    return outcome;
}

struct UnprivilegedCase {
    const char* name;
    priorityClass first, wanted;
    rlim_t rtprio, niceLimit;
    priorityClass got;
    int nice, rtPriority;
};

// Runs the cases; the names of those the limits could not be set for.
std::string runUnprivileged(std::initializer_list<UnprivilegedCase> cases) {
    // Names of skipped cases are collected as " [name]" pieces, so one message lists them all.
    std::string notRun;
    for (const auto& c : cases) {
        const std::optional<Outcome> outcome =
            unprivileged(c.first, c.wanted, c.rtprio, c.niceLimit);
        if (!outcome) {
            notRun += std::string(" [") + c.name + "]";
            continue;
        }
        EXPECT_EQ(outcome->got, c.got) << c.name;
        EXPECT_EQ(outcome->nice, c.nice) << c.name;
        EXPECT_EQ(outcome->rtPriority, c.rtPriority) << c.name;
    }
    return notRun;
}

using P = priorityClass;

// A child with no raised limits can go Idle but cannot rise from Normal or return from Idle.
TEST(ProcessPriorityTest, WithoutTheRightTheClassStaysWhereTheSystemKeepsIt) {
    const std::string notRun = runUnprivileged({
        {"Realtime stays Normal", P::Normal, P::Realtime, 0, 0, P::Normal, 0, 0},
        {"High stays Normal", P::Normal, P::High, 0, 0, P::Normal, 0, 0},
        {"anyone may go Idle", P::Normal, P::Idle, 0, 0, P::Idle, 0, 0},
        {"Idle cannot return", P::Idle, P::Normal, 0, 0, P::Idle, 0, 0},
    });
    // Limits of zero only lower the hard limits, which needs no capability, so every case here is
    // expected to run.
    EXPECT_EQ(notRun, "");
}

// Needs the right to raise the hard limits of RLIMIT_RTPRIO and RLIMIT_NICE for the child.
TEST(ProcessPriorityTest, UnderRaisedLimitsTheHighestGrantedClassIsTakenSilently) {
    // Under Linux the nice ceiling is 20 minus `RLIMIT_NICE`. A limit of 25 allows -5, which reads
    // Normal, and 35 allows -15, where High still takes -10. A real-time limit of 5 caps Realtime
    // at 5, while 50 leaves it at 10. A limit of 20 allows nice 0, so Idle can return.
    const std::string notRun = runUnprivileged({
        {"nice limit -5: Realtime gets nice -5", P::Normal, P::Realtime, 0, 25, P::Normal, -5, 0},
        {"nice limit -15: High gets nice -10", P::Normal, P::High, 0, 35, P::High, -10, 0},
        {"real-time limit 5: Realtime at 5", P::Normal, P::Realtime, 5, 0, P::Realtime, 0, 5},
        {"real-time limit 50: Realtime at 10", P::Normal, P::Realtime, 50, 0, P::Realtime, 0, 10},
        {"Idle returns to Normal with the limit", P::Idle, P::Normal, 0, 20, P::Normal, 0, 0},
    });
    // Unlike the test above, cases that could not set their limits only skip the test.
    if (!notRun.empty())
        GTEST_SKIP() << "the limits cannot be raised here (no CAP_SYS_RESOURCE):" << notRun;
}

} // namespace
