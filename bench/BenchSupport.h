#pragma once

// What the benchmarks share: pseudo-terminal pairs held by the benchmark, finding the relay
// program, reading small files, measuring time.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef BREVANT_RELAY_PATH
#define BREVANT_RELAY_PATH ""
#endif

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pseudo-terminal pair: the benchmark drives the master, a relay opens the slave.
struct PtyPair {
    int master = -1;
    int slave = -1; // kept open so the raw settings persist and the master never hangs up
    std::string slavePath;

    PtyPair() = default;
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// Opens a pair with a raw slave and a non-blocking master (driven with poll, so a relay that
// stops cannot hang the benchmark); false with the reason in `error`.
inline bool openPair(PtyPair& pair, std::string& error) {
    pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.master < 0 || ::grantpt(pair.master) != 0 || ::unlockpt(pair.master) != 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(pair.master);
    if (!name) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    pair.slavePath = name;
    pair.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (pair.slave < 0 || ::tcgetattr(pair.slave, &t) != 0) {
        error = "open " + pair.slavePath + ": " + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&t);
    if (::tcsetattr(pair.slave, TCSANOW, &t) != 0) {
        error = "tcsetattr " + pair.slavePath + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(pair.master, F_SETFL, ::fcntl(pair.master, F_GETFL) | O_NONBLOCK);
    return true;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool executable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 &&
           !std::filesystem::is_directory(path);
}

// The relay given on the command line, else the one this program was built with, else the
// one beside this program.
inline std::string findRelay(const std::string& given) {
    if (!given.empty())
        return given;
    if (executable(BREVANT_RELAY_PATH))
        return BREVANT_RELAY_PATH;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (self.parent_path() / "brevant-relay").string();
}

// Starts `argv` in `cwd` with stdout and stderr going to the given files; the child's pid, or
// -1 with errno set. The child gets SIGTERM when the benchmark dies, so no relay outlives it.
inline pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, const std::string& outPath,
                          const std::string& errPath) {
    // Everything the child needs is prepared before fork: after it only system calls run.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = -1;
    if (out >= 0 && err >= 0) {
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            if (::chdir(cwd.c_str()) != 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
                ::dup2(err, STDERR_FILENO) < 0)
                ::_exit(127);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    const int saved = errno;
    if (out >= 0)
        ::close(out);
    if (err >= 0)
        ::close(err);
    errno = saved;
    return pid;
}

} // namespace bench
