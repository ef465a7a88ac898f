// relay_bench: measures brevant-relay and socat on the same work, side by side, between
// pseudo-terminal pairs that it creates itself:
//   - throughput of one direction: a stream written to one master, read and checked at the
//     other;
//   - the round trip of a single byte: master 1 -> relay -> master 2 -> relay -> master 1.
// Brevant runs twice, without traffic output (--quiet) and with it (stdout to a file); socat
// is measured right after each Brevant run, so each pair of figures shares the same moment
// of a machine that may be busy with other work.
//
// Exit status: 0 when every byte arrived unchanged, 1 when a byte was lost, corrupted,
// duplicated or echoed, 2 when the measurement could not be set up. Speed never changes it.
//
//   relay_bench [--relay PATH] [--socat PATH] [--mib N] [--trips N] [--keep]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kStallMs = 10000;        // no progress for this long: the bytes are lost
constexpr int kRoundTripWaitMs = 5000; // one byte that takes longer is lost
constexpr int kSilenceMs = 200;        // quiet time that ends a drain
constexpr int kStartWaitMs = 10000;    // a relay must pass the probe within this time
constexpr int kWarmupTrips = 100;      // round trips before the measured ones
constexpr size_t kChunk = 64 * 1024;

// Faults in the data, collected over the whole run: any of them makes the exit status 1.
std::vector<std::string> g_faults;

void fault(const std::string& what) {
    g_faults.push_back(what);
    std::fprintf(stderr, "FAULT: %s\n", what.c_str());
}

// ---- the byte pattern ----------------------------------------------------------------------

// Byte p of a stream is byte p % 8 of a 64-bit mix of (seed, p / 8): every byte value
// occurs, nothing repeats with a period that a lost or doubled block could hide behind,
// and each side computes any stretch from its offset alone.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void fillPattern(std::uint64_t seed, std::uint64_t offset, unsigned char* out, size_t len) {
    size_t i = 0;
    while (i < len) {
        const std::uint64_t position = offset + i;
        const std::uint64_t word = mix(seed ^ (position / 8) * 0xD1B54A32D192ED03ull);
        const unsigned shift = unsigned(position % 8);
        const size_t take = std::min<size_t>(8 - shift, len - i);
        for (size_t k = 0; k < take; ++k)
            out[i + k] = static_cast<unsigned char>(word >> (8 * (shift + k)));
        i += take;
    }
}

// ---- pseudo-terminals ----------------------------------------------------------------------

// Waits until `fd` is ready for `events`; false on timeout.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (p.revents & events);
    }
}

// Writes all of `len` bytes; false when the descriptor refuses or stays full too long.
bool writeAll(int fd, const unsigned char* data, size_t len, int timeoutMs) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            return false;
        } else if (!waitFor(fd, POLLOUT, timeoutMs)) {
            return false;
        }
    }
    return true;
}

// Reads and discards whatever arrives on `fd` until it stays quiet for kSilenceMs; returns
// the number of bytes read.
size_t drain(int fd) {
    size_t total = 0;
    unsigned char buffer[4096];
    while (waitFor(fd, POLLIN, kSilenceMs)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += size_t(n);
    }
    return total;
}

// Reads one byte within `timeoutMs`; the count read (0 on timeout, more than 1 when extra
// bytes came along).
int readByte(int fd, unsigned char& byte, int timeoutMs) {
    if (!waitFor(fd, POLLIN, timeoutMs))
        return 0;
    unsigned char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return 0;
    byte = buffer[0];
    return int(n);
}

// ---- relay processes -----------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    std::string errPath;
};

// Starts `argv` in `cwd` with stdout and stderr going to the given files.
bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, const std::string& outPath, const std::string& errPath,
           Child& child) {
    const pid_t pid = spawnProcess(argv, env, cwd, outPath, errPath);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s (output to %s, %s): %s\n", argv[0].c_str(),
                     outPath.c_str(), errPath.c_str(), std::strerror(errno));
        return false;
    }
    child.pid = pid;
    child.errPath = errPath;
    return true;
}

bool childAlive(Child& child) {
    if (child.pid < 0)
        return false;
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.pid = -1;
        return false;
    }
    return true;
}

// Ends the child with SIGTERM (SIGKILL after 10 s); a description of how it ended.
std::string stopChild(Child& child) {
    if (child.pid < 0)
        return "had already ended";
    ::kill(child.pid, SIGTERM);
    const Clock::time_point start = Clock::now();
    int status = 0;
    std::string how;
    for (;;) {
        const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid)
            break;
        if (r < 0) {
            how = "could not be waited for";
            break;
        }
        if (msSince(start) > 10000) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            how = "did not end on SIGTERM within 10 s and was killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.pid = -1;
    if (!how.empty())
        return how;
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Waits until a byte passes the relay both ways, then lets any probe that was still under
// way arrive, so the measurement starts on empty lines. A relay may drop bytes until both of
// its sides are open; those probes are simply repeated.
bool waitUntilRelaying(int m1, int m2, Child& child, const char* name) {
    const Clock::time_point start = Clock::now();
    bool forth = false, back = false;
    unsigned char probe = 0xA5;
    unsigned char got = 0;
    while (msSince(start) < kStartWaitMs && !(forth && back)) {
        if (!childAlive(child)) {
            std::fprintf(stderr, "%s ended before it relayed:\n%s", name,
                         fileText(child.errPath).c_str());
            return false;
        }
        if (!forth) {
            if (!writeAll(m1, &probe, 1, 1000))
                break;
            forth = readByte(m2, got, 250) > 0;
        } else {
            if (!writeAll(m2, &probe, 1, 1000))
                break;
            back = readByte(m1, got, 250) > 0;
        }
    }
    if (!(forth && back)) {
        std::fprintf(stderr, "%s did not pass a probe byte within %d s\n", name,
                     kStartWaitMs / 1000);
        return false;
    }
    drain(m1);
    drain(m2);
    return true;
}

// ---- measurements --------------------------------------------------------------------------

struct Throughput {
    bool measured = false;
    double seconds = 0;
    std::uint64_t bytes = 0;
    double mbPerSecond() const { return seconds > 0 ? double(bytes) / seconds / 1e6 : 0; }
};

// `total` bytes of the pattern written to `in` by a second thread while this one reads them
// from `out` and checks every byte. Lost, changed, extra or echoed bytes are faults.
Throughput measureThroughput(int in, int out, std::uint64_t total, const std::string& name) {
    Throughput result;
    const std::uint64_t seed = mix(std::uint64_t(Clock::now().time_since_epoch().count()));
    std::atomic<bool> stop{false};
    std::atomic<bool> go{false};
    std::atomic<int> writeError{0}; // errno of a failed write, 0 while all is well

    std::thread writer([&] {
        std::vector<unsigned char> buffer(kChunk);
        while (!go.load())
            std::this_thread::yield();
        std::uint64_t sent = 0;
        while (sent < total && !stop.load()) {
            const size_t len = size_t(std::min<std::uint64_t>(kChunk, total - sent));
            fillPattern(seed, sent, buffer.data(), len);
            size_t done = 0;
            while (done < len && !stop.load()) {
                const ssize_t n = ::write(in, buffer.data() + done, len - done);
                if (n > 0) {
                    done += size_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    writeError = errno;
                    return;
                } else {
                    waitFor(in, POLLOUT, 100); // short, so that a stop is seen
                }
            }
            sent += done;
        }
    });

    std::vector<unsigned char> buffer(kChunk);
    std::vector<unsigned char> expected(kChunk);
    std::uint64_t received = 0;
    std::uint64_t extra = 0;
    bool corrupted = false;
    const Clock::time_point start = Clock::now();
    go = true;
    Clock::time_point lastProgress = start;
    while (received < total) {
        if (!waitFor(out, POLLIN, 100)) {
            if (msSince(lastProgress) > kStallMs || writeError.load() != 0)
                break;
            continue;
        }
        const ssize_t n = ::read(out, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        lastProgress = Clock::now();
        const size_t wanted = size_t(std::min<std::uint64_t>(std::uint64_t(n), total - received));
        extra += std::uint64_t(n) - wanted;
        fillPattern(seed, received, expected.data(), wanted);
        if (std::memcmp(buffer.data(), expected.data(), wanted) != 0) {
            size_t i = 0;
            while (buffer[i] == expected[i])
                ++i;
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s: byte %llu of the stream is 0x%02X, expected 0x%02X", name.c_str(),
                          (unsigned long long)(received + i), buffer[i], expected[i]);
            fault(text);
            corrupted = true;
            break;
        }
        received += wanted;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    writer.join();

    if (const int e = writeError.load())
        fault(name + ": writing the stream failed: " + std::strerror(e));
    if (received == total) {
        result.measured = true;
        result.seconds = seconds;
        result.bytes = total;
    } else if (!corrupted) {
        fault(name + ": " + std::to_string(received) + " of " + std::to_string(total) +
              " bytes arrived (nothing more for " + std::to_string(kStallMs / 1000) + " s)");
    }
    // After a changed byte the rest of the stream is only cleared away, not counted.
    const size_t rest = drain(out);
    if (!corrupted)
        extra += rest;
    if (extra)
        fault(name + ": " + std::to_string(extra) + " bytes more than were sent arrived");
    if (const size_t echoed = drain(in))
        fault(name + ": " + std::to_string(echoed) + " bytes came back on the sending side");
    return result;
}

struct RoundTrips {
    bool measured = false;
    size_t count = 0;
    double medianUs = 0;
    double p99Us = 0;
};

// One byte to `in`, awaited at `out`, written back at `out`, awaited at `in`; `trips` times
// after kWarmupTrips unmeasured ones. The byte value changes every trip.
RoundTrips measureRoundTrips(int in, int out, int trips, const std::string& name) {
    RoundTrips result;
    std::vector<double> micros;
    micros.reserve(size_t(trips));
    for (int i = 0; i < kWarmupTrips + trips; ++i) {
        const unsigned char value = static_cast<unsigned char>(i * 37 + 11);
        unsigned char got = 0;
        const Clock::time_point start = Clock::now();
        if (!writeAll(in, &value, 1, kRoundTripWaitMs)) {
            fault(name + ": could not write round trip byte " + std::to_string(i));
            return result;
        }
        int n = readByte(out, got, kRoundTripWaitMs);
        if (n != 1 || got != value) {
            fault(name + ": round trip " + std::to_string(i) +
                  " forth: " + (n == 0 ? "the byte was lost" : "wrong or extra bytes arrived"));
            return result;
        }
        if (!writeAll(out, &value, 1, kRoundTripWaitMs)) {
            fault(name + ": could not write round trip byte " + std::to_string(i) + " back");
            return result;
        }
        n = readByte(in, got, kRoundTripWaitMs);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (n != 1 || got != value) {
            fault(name + ": round trip " + std::to_string(i) +
                  " back: " + (n == 0 ? "the byte was lost" : "wrong or extra bytes arrived"));
            return result;
        }
        if (i >= kWarmupTrips)
            micros.push_back(us);
    }
    if (const size_t stray = drain(in) + drain(out)) {
        fault(name + ": " + std::to_string(stray) + " stray bytes after the round trips");
        return result;
    }
    std::sort(micros.begin(), micros.end());
    const size_t n = micros.size();
    if (n == 0)
        return result;
    result.measured = true;
    result.count = n;
    result.medianUs = n % 2 ? micros[n / 2] : (micros[n / 2 - 1] + micros[n / 2]) / 2;
    result.p99Us = micros[size_t(std::ceil(0.99 * double(n))) - 1];
    return result;
}

// CPU time (user and system, all threads) that process `pid` has used so far, in seconds;
// negative when it cannot be read.
double cpuSeconds(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')'); // the command name may hold blanks
    if (name == std::string::npos)
        return -1;
    // After the name: state is field 3, utime field 14, stime field 15.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + name + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Row {
    std::string label;
    Throughput throughput;
    double throughputCpu = -1; // the relay's CPU seconds during the throughput run
    RoundTrips roundTrips;
    std::optional<std::uintmax_t> outputBytes; // Brevant's stdout file
};

Row measure(const std::string& label, pid_t relay, PtyPair& a, PtyPair& b, std::uint64_t bytes,
            int trips) {
    Row row;
    row.label = label;
    std::fprintf(stderr, "  %s: throughput...\n", label.c_str());
    const double cpuBefore = cpuSeconds(relay);
    row.throughput = measureThroughput(a.master, b.master, bytes, label);
    const double cpuAfter = cpuSeconds(relay);
    if (cpuBefore >= 0 && cpuAfter >= 0)
        row.throughputCpu = cpuAfter - cpuBefore;
    std::fprintf(stderr, "  %s: round trips...\n", label.c_str());
    row.roundTrips = measureRoundTrips(a.master, b.master, trips, label);
    return row;
}

// ---- options and output --------------------------------------------------------------------

struct Options {
    std::string relay;
    std::string socat;
    std::uint64_t mib = 64;
    int trips = 5000;
    bool keep = false;
};

int usage(const char* problem) {
    std::fprintf(stderr,
                 "%s\nusage: relay_bench [--relay PATH] [--socat PATH] [--mib N] [--trips N] "
                 "[--keep]\n"
                 "  --relay PATH  brevant-relay to measure (default: the one built beside this)\n"
                 "  --socat PATH  socat to compare with (default: socat from PATH)\n"
                 "  --mib N       MiB sent one way for the throughput (default 64)\n"
                 "  --trips N     measured one-byte round trips (default 5000)\n"
                 "  --keep        keep the temporary folder with the relays' output\n",
                 problem);
    return 2;
}

bool parsePositive(const char* text, long long max, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0 && value <= max;
}

bool parse(int argc, char** argv, Options& o, const char*& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (arg == "--relay" && hasValue) {
            o.relay = argv[++i];
        } else if (arg == "--socat" && hasValue) {
            o.socat = argv[++i];
        } else if (arg == "--mib" && hasValue) {
            if (!parsePositive(argv[++i], 1 << 20, value)) {
                problem = "--mib takes a whole number from 1";
                return false;
            }
            o.mib = std::uint64_t(value);
        } else if (arg == "--trips" && hasValue) {
            if (!parsePositive(argv[++i], 100000000, value)) {
                problem = "--trips takes a whole number from 1";
                return false;
            }
            o.trips = int(value);
        } else if (arg == "--keep") {
            o.keep = true;
        } else {
            problem = "unknown or incomplete option";
            return false;
        }
    }
    return true;
}

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string candidate =
            (end > begin ? dirs.substr(begin, end - begin) : std::string(".")) + "/" + name;
        if (executable(candidate))
            return candidate;
        begin = end + 1;
    }
    return std::string();
}

std::string human(std::uintmax_t bytes) {
    char text[32];
    if (bytes >= 10u * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else if (bytes >= 10u * 1000)
        std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%ju B", bytes);
    return text;
}

std::string cell(bool measured, const char* format, double value) {
    if (!measured)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void printRow(const Row& row) {
    std::printf(
        "%-28s %10s %8s %12s %12s %14s\n", row.label.c_str(),
        cell(row.throughput.measured, "%.1f", row.throughput.mbPerSecond()).c_str(),
        cell(row.throughput.measured && row.throughputCpu >= 0, "%.2f", row.throughputCpu).c_str(),
        cell(row.roundTrips.measured, "%.0f", row.roundTrips.medianUs).c_str(),
        cell(row.roundTrips.measured, "%.0f", row.roundTrips.p99Us).c_str(),
        row.outputBytes ? human(*row.outputBytes).c_str() : "");
}

std::string ratio(bool measured, double brevant, double socat) {
    if (!measured || socat <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", brevant / socat);
    return text;
}

std::string loadAverage() {
    std::string text = fileText("/proc/loadavg");
    const size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const char* problem = nullptr;
    if (!parse(argc, argv, options, problem))
        return usage(problem);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string relay = findRelay(options.relay);
    if (!executable(relay)) {
        std::fprintf(stderr, "brevant-relay not found or not executable: '%s'\n", relay.c_str());
        return 2;
    }
    const std::string socat = options.socat.empty() ? findInPath("socat") : options.socat;
    const bool haveSocat = executable(socat);
    if (!haveSocat)
        std::fprintf(stderr, "socat not found%s: measuring Brevant alone\n",
                     options.socat.empty() ? " in PATH" : (" at " + options.socat).c_str());

    PtyPair pairs[4];
    for (PtyPair& pair : pairs) {
        std::string error;
        if (!openPair(pair, error)) {
            std::fprintf(stderr, "cannot create a pty pair: %s\n", error.c_str());
            return 2;
        }
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/relay_bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
        return 2;
    }
    const fs::path dir = pattern;
    const fs::path ports = dir / "ports";
    std::error_code error;
    fs::create_directory(ports, error);
    fs::create_symlink(pairs[0].slavePath, ports / "COM1", error);
    if (!error)
        fs::create_symlink(pairs[1].slavePath, ports / "COM2", error);
    if (error) {
        std::fprintf(stderr, "cannot lay out the ports folder %s: %s\n", ports.c_str(),
                     error.message().c_str());
        return 2;
    }

    // The relays see the benchmark's environment, with the ports folder for Brevant.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "BREVANT_PORTS=", 14) != 0)
            env.emplace_back(*e);
    }
    env.push_back("BREVANT_PORTS=" + ports.string());

    const std::uint64_t bytes = options.mib * 1024 * 1024;
    std::printf("relay_bench: %llu MiB one way, %d round trips (after %d unmeasured), "
                "%u cores, load average %s\n",
                (unsigned long long)options.mib, options.trips, kWarmupTrips,
                std::thread::hardware_concurrency(), loadAverage().c_str());
    std::printf("  Brevant: BREVANT_PORTS=%s %s [--quiet]   (COM1=%s, COM2=%s)\n", ports.c_str(),
                relay.c_str(), pairs[0].slavePath.c_str(), pairs[1].slavePath.c_str());

    int setupFailed = 0;
    Child socatChild;
    if (haveSocat) {
        const std::vector<std::string> socatArgv{socat, pairs[2].slavePath + ",raw,echo=0",
                                                 pairs[3].slavePath + ",raw,echo=0"};
        std::printf("  socat:   %s %s %s\n", socat.c_str(), socatArgv[1].c_str(),
                    socatArgv[2].c_str());
        if (!spawn(socatArgv, env, dir.string(), (dir / "socat-stdout.txt").string(),
                   (dir / "socat-stderr.txt").string(), socatChild) ||
            !waitUntilRelaying(pairs[2].master, pairs[3].master, socatChild, "socat"))
            setupFailed = 2;
    }
    std::fflush(stdout);

    struct Run {
        const char* label;
        const char* folder;
        bool quiet;
    };
    const Run runs[] = {{"Brevant --quiet", "quiet", true},
                        {"Brevant, traffic output", "output", false}};
    std::vector<std::pair<Row, std::optional<Row>>> results;
    for (const Run& run : runs) {
        if (setupFailed)
            break;
        const fs::path work = dir / run.folder;
        fs::create_directory(work, error);
        std::vector<std::string> argv{relay};
        if (run.quiet)
            argv.push_back("--quiet");
        const std::string outPath = (work / "stdout.txt").string();
        Child brevant;
        if (error ||
            !spawn(argv, env, work.string(), outPath, (work / "stderr.txt").string(), brevant)) {
            setupFailed = 2;
            break;
        }
        std::fprintf(stderr, "%s:\n", run.label);
        if (!waitUntilRelaying(pairs[0].master, pairs[1].master, brevant, run.label)) {
            stopChild(brevant);
            setupFailed = 2;
            break;
        }
        Row row = measure(run.label, brevant.pid, pairs[0], pairs[1], bytes, options.trips);
        const std::string ended = stopChild(brevant);
        if (ended != "exit status 0")
            std::fprintf(stderr, "%s %s\n", run.label, ended.c_str());
        const std::string messages = fileText(brevant.errPath);
        if (!messages.empty())
            std::fprintf(stderr, "%s said on stderr:\n%s", run.label, messages.c_str());
        row.outputBytes = fs::file_size(outPath, error);
        if (error)
            row.outputBytes.reset();

        std::optional<Row> paired;
        if (haveSocat) {
            if (!childAlive(socatChild)) {
                std::fprintf(stderr, "socat ended early:\n%s",
                             fileText(socatChild.errPath).c_str());
                setupFailed = 2;
            } else {
                paired = measure("socat", socatChild.pid, pairs[2], pairs[3], bytes, options.trips);
            }
        }
        results.emplace_back(std::move(row), std::move(paired));
    }
    if (haveSocat)
        stopChild(socatChild);

    if (!results.empty())
        // "µs" takes two bytes: one more of width keeps the columns aligned.
        std::printf("\n%-28s %10s %8s %13s %13s %14s\n", "", "MB/s", "CPU s", "median µs", "p99 µs",
                    "stdout file");
    for (const auto& [brevant, paired] : results) {
        printRow(brevant);
        if (paired)
            printRow(*paired);
    }
    if (haveSocat && !results.empty()) {
        std::printf("\nBrevant/socat, each Brevant run against the socat run right after it\n");
        std::printf("%-28s %12s %12s %12s\n", "", "throughput", "median", "p99");
        for (const auto& [brevant, paired] : results) {
            if (!paired)
                continue;
            const bool rt = brevant.roundTrips.measured && paired->roundTrips.measured;
            std::printf("%-28s %12s %12s %12s\n", brevant.label.c_str(),
                        ratio(brevant.throughput.measured && paired->throughput.measured,
                              brevant.throughput.mbPerSecond(), paired->throughput.mbPerSecond())
                            .c_str(),
                        ratio(rt, brevant.roundTrips.medianUs, paired->roundTrips.medianUs).c_str(),
                        ratio(rt, brevant.roundTrips.p99Us, paired->roundTrips.p99Us).c_str());
        }
        std::printf("(throughput above 1 is faster than socat; round trip above 1 is slower)\n");
    }
    if (!results.empty())
        std::printf("MB = 10^6 bytes; CPU s = CPU time of the relay (all its threads) during the "
                    "throughput run;\nevery byte was checked against the sent pattern.\n");

    if (options.keep)
        std::printf("kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir, error);

    if (!g_faults.empty()) {
        std::printf("\n%zu fault(s) in the data: the figures above are not to be trusted\n",
                    g_faults.size());
        for (const std::string& f : g_faults)
            std::printf("  %s\n", f.c_str());
        return 1;
    }
    return setupFailed;
}
