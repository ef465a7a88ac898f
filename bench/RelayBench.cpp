// relay_bench: measures relays side by side on the same work, between pseudo-terminal pairs
// that it creates itself:
//   - ceiling_relay, the least a relay has to do (bench/ceiling_relay.c), as a yardstick;
//   - socat;
//   - brevant-relay with --quiet, with its traffic rows written to a file, and with --quiet
//     and a capture (--pcap) into a file.
// And the latency of a live capture: brevant-relay --quiet --pcap into a fifo that the
// benchmark reads, one byte written at side A's device end kLatencyRate times a second, each
// timed until its packet (a pcapng enhanced packet block) is read from the fifo.
// Each relay is measured on
//   - throughput of one direction: a stream written to one master, read and checked at the
//     other, and the CPU time of the relay process (all its threads) per MB;
//   - the round trip of a single byte: master 1 -> relay -> master 2 -> relay -> master 1;
//   - throughput of both directions at once, a stream each way, both checked (not with
//     --one-way).
// Every round starts each relay afresh and measures it once, in an order that rotates from
// round to round, so a machine that is busy with other work for a while spreads over all of
// them; the table shows the medians over the rounds, and each figure against socat's.
//
// Exit status: 0 when every byte arrived unchanged, 1 when a byte was lost, corrupted,
// duplicated or echoed, 2 when the measurement could not be set up. Speed never changes it.
//
//   relay_bench [--relay PATH] [--socat PATH] [--ceiling PATH] [--mib N] [--trips N]
//               [--rounds N] [--one-way] [--keep]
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
#include <memory>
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

#ifndef BENCH_CEILING_PATH
#define BENCH_CEILING_PATH ""
#endif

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
constexpr int kLatencyFrames = 300; // frames timed for the capture latency, each round
constexpr int kLatencyRate = 100;   // frames a second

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

// One stream of a throughput run: the pattern written to master `in`, read back at `out`.
struct Stream {
    int in = -1;
    int out = -1;
    std::string name; // for faults, e.g. "socat A->B"
};

struct Throughput {
    bool measured = false;
    double seconds = 0;     // until the last byte of the slowest stream arrived
    std::uint64_t each = 0; // bytes sent on each stream
    size_t streams = 0;
    double mbPerSecondEachWay() const { return seconds > 0 ? double(each) / seconds / 1e6 : 0; }
    std::uint64_t bytes() const { return each * streams; }
};

// `total` bytes of a pattern written to each stream's `in` by a thread of its own, while this
// thread reads all the streams' `out` ends at once and checks every byte. With two streams
// the relay carries both directions at the same time. Lost, changed, extra or echoed bytes
// are faults.
Throughput measureThroughput(const std::vector<Stream>& streams, std::uint64_t total) {
    struct State {
        std::uint64_t seed = 0;
        std::uint64_t received = 0;
        std::uint64_t extra = 0;
        std::atomic<int> writeError{0}; // errno of a failed write, 0 while all is well
    };
    const size_t count = streams.size();
    std::vector<State> state(count);
    const std::uint64_t base = mix(std::uint64_t(Clock::now().time_since_epoch().count()));
    for (size_t s = 0; s < count; ++s)
        state[s].seed = mix(base + s);
    std::atomic<bool> stop{false};
    std::atomic<bool> go{false};

    std::vector<std::thread> writers;
    for (size_t s = 0; s < count; ++s) {
        writers.emplace_back([&, s] {
            const int in = streams[s].in;
            std::vector<unsigned char> buffer(kChunk);
            while (!go.load())
                std::this_thread::yield();
            std::uint64_t sent = 0;
            while (sent < total && !stop.load()) {
                const size_t len = size_t(std::min<std::uint64_t>(kChunk, total - sent));
                fillPattern(state[s].seed, sent, buffer.data(), len);
                size_t done = 0;
                while (done < len && !stop.load()) {
                    const ssize_t n = ::write(in, buffer.data() + done, len - done);
                    if (n > 0) {
                        done += size_t(n);
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                        state[s].writeError = errno;
                        return;
                    } else {
                        waitFor(in, POLLOUT, 100); // short, so that a stop is seen
                    }
                }
                sent += done;
            }
        });
    }

    std::vector<unsigned char> buffer(kChunk);
    std::vector<unsigned char> expected(kChunk);
    std::vector<pollfd> fds(count);
    bool corrupted = false;
    const Clock::time_point start = Clock::now();
    go = true;
    Clock::time_point lastProgress = start;
    auto complete = [&] {
        for (const State& st : state) {
            if (st.received < total)
                return false;
        }
        return true;
    };
    auto writeFailed = [&] {
        for (const State& st : state) {
            if (st.writeError.load() != 0)
                return true;
        }
        return false;
    };
    while (!corrupted && !complete()) {
        for (size_t s = 0; s < count; ++s)
            fds[s] = pollfd{streams[s].out, POLLIN, 0};
        const int ready = ::poll(fds.data(), nfds_t(count), 100);
        if (ready <= 0) {
            if (msSince(lastProgress) > kStallMs || writeFailed())
                break;
            continue;
        }
        for (size_t s = 0; s < count && !corrupted; ++s) {
            if (!(fds[s].revents & POLLIN))
                continue;
            State& st = state[s];
            const ssize_t n = ::read(streams[s].out, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            lastProgress = Clock::now();
            const size_t wanted =
                size_t(std::min<std::uint64_t>(std::uint64_t(n), total - st.received));
            st.extra += std::uint64_t(n) - wanted;
            fillPattern(st.seed, st.received, expected.data(), wanted);
            if (std::memcmp(buffer.data(), expected.data(), wanted) != 0) {
                size_t i = 0;
                while (buffer[i] == expected[i])
                    ++i;
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s: byte %llu of the stream is 0x%02X, expected 0x%02X",
                              streams[s].name.c_str(), (unsigned long long)(st.received + i),
                              buffer[i], expected[i]);
                fault(text);
                corrupted = true;
                break;
            }
            st.received += wanted;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (std::thread& writer : writers)
        writer.join();

    Throughput result;
    for (size_t s = 0; s < count; ++s) {
        const State& st = state[s];
        const std::string& name = streams[s].name;
        if (const int e = st.writeError.load())
            fault(name + ": writing the stream failed: " + std::strerror(e));
        if (st.received < total && !corrupted)
            fault(name + ": " + std::to_string(st.received) + " of " + std::to_string(total) +
                  " bytes arrived (nothing more for " + std::to_string(kStallMs / 1000) + " s)");
    }
    // After a changed byte the rest of every stream is only cleared away, not counted. With
    // two streams an echoed byte shows up as a changed byte of the other stream.
    for (size_t s = 0; s < count; ++s) {
        const size_t rest = drain(streams[s].out);
        const std::uint64_t extra = state[s].extra + (corrupted ? 0 : rest);
        if (extra)
            fault(streams[s].name + ": " + std::to_string(extra) +
                  " bytes more than were sent arrived");
    }
    if (count == 1) {
        if (const size_t echoed = drain(streams[0].in))
            fault(streams[0].name + ": " + std::to_string(echoed) +
                  " bytes came back on the sending side");
    }
    if (!corrupted && complete()) {
        result.measured = true;
        result.seconds = seconds;
        result.each = total;
        result.streams = count;
    }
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

// CPU time (user and system) that process `pid` has used so far, in seconds, and the number of
// its threads; negative seconds when it cannot be read. /proc/<pid>/stat of a process counts
// all of its threads, those still running and those that have ended.
double cpuSeconds(pid_t pid, int* threads = nullptr) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')'); // the command name may hold blanks
    if (name == std::string::npos)
        return -1;
    // After the name: state is field 3, utime field 14, stime field 15, num_threads field 20.
    unsigned long long utime = 0, stime = 0;
    long count = 0;
    if (std::sscanf(stat.c_str() + name + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %ld",
                    &utime, &stime, &count) != 3)
        return -1;
    if (threads)
        *threads = int(count);
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// ---- contenders ----------------------------------------------------------------------------

// The figures of one run of one contender.
struct Sample {
    Throughput oneWay;
    double oneWayCpu = -1; // the relay's CPU seconds during the one-way run
    RoundTrips roundTrips;
    Throughput bothWays; // not with --one-way
    double bothWaysCpu = -1;
};

// A relay program under test, started afresh in every round on pty pairs of its own.
struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    fs::path work;          // its working folder
    std::string outPath;    // its stdout
    std::string outputFile; // the file it writes the traffic to (rows, capture); empty: none
    PtyPair* a = nullptr;   // the relay's first line
    PtyPair* b = nullptr;   // its second
    std::vector<Sample> samples;
    int threads = 0; // most threads seen while it relayed
    std::optional<std::uintmax_t> outputBytes;
    bool isSocat = false;
};

// Runs `c` once: start, probe, measure, stop. False when it could not be set up.
bool runOnce(Contender& c, std::uint64_t bytes, int trips, bool duplex) {
    Child child;
    if (!spawn(c.argv, c.env, c.work.string(), c.outPath, (c.work / "stderr.txt").string(), child))
        return false;
    if (!waitUntilRelaying(c.a->master, c.b->master, child, c.label.c_str())) {
        stopChild(child);
        return false;
    }
    Sample sample;
    std::fprintf(stderr, "  %s: one way...", c.label.c_str());
    double before = cpuSeconds(child.pid);
    sample.oneWay = measureThroughput({{c.a->master, c.b->master, c.label + " A->B"}}, bytes);
    int threads = 0;
    double after = cpuSeconds(child.pid, &threads);
    c.threads = std::max(c.threads, threads);
    if (before >= 0 && after >= 0)
        sample.oneWayCpu = after - before;
    std::fprintf(stderr, " round trips...");
    sample.roundTrips = measureRoundTrips(c.a->master, c.b->master, trips, c.label);
    if (duplex) {
        std::fprintf(stderr, " both ways...");
        before = cpuSeconds(child.pid);
        sample.bothWays = measureThroughput({{c.a->master, c.b->master, c.label + " A->B"},
                                             {c.b->master, c.a->master, c.label + " B->A"}},
                                            bytes);
        after = cpuSeconds(child.pid, &threads);
        c.threads = std::max(c.threads, threads);
        if (before >= 0 && after >= 0)
            sample.bothWaysCpu = after - before;
    }
    std::fprintf(
        stderr, " %s MB/s, %s µs\n",
        sample.oneWay.measured ? std::to_string(int(sample.oneWay.mbPerSecondEachWay())).c_str()
                               : "-",
        sample.roundTrips.measured ? std::to_string(int(sample.roundTrips.medianUs)).c_str() : "-");
    const bool alive = childAlive(child);
    const std::string ended = stopChild(child);
    if (!alive)
        fault(c.label + " ended while it was measured");
    else if (ended != "exit status 0" && ended != "exit status 143" &&
             ended != "ended by signal 15") // socat ends with 143 on SIGTERM
        std::fprintf(stderr, "%s %s\n", c.label.c_str(), ended.c_str());
    const std::string messages = fileText(child.errPath);
    if (!messages.empty())
        std::fprintf(stderr, "%s said on stderr:\n%s", c.label.c_str(), messages.c_str());
    if (!c.outputFile.empty()) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(c.outputFile, error);
        if (!error)
            c.outputBytes = size;
    }
    c.samples.push_back(std::move(sample));
    return true;
}

// ---- live capture latency ------------------------------------------------------------------

struct Latencies {
    bool measured = false;
    std::vector<double> ms; // each frame's, sorted
    double at(double fraction) const {
        return ms.empty() ? 0 : ms[size_t(std::ceil(fraction * double(ms.size()))) - 1];
    }
};

// Reads what the fifo holds into `pending`; counts the enhanced packet blocks (type 6) that are
// complete, and drops every complete block.
int takePackets(int fifo, std::vector<unsigned char>& pending) {
    unsigned char chunk[65536];
    for (ssize_t n; (n = ::read(fifo, chunk, sizeof chunk)) > 0;)
        pending.insert(pending.end(), chunk, chunk + n);
    int packets = 0;
    size_t at = 0;
    while (pending.size() - at >= 8) {
        std::uint32_t type = 0, length = 0;
        std::memcpy(&type, pending.data() + at, 4);
        std::memcpy(&length, pending.data() + at + 4, 4);
        if (length < 12 || pending.size() - at < length)
            break;
        packets += type == 6;
        at += length;
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
    return packets;
}

// brevant-relay --quiet --pcap <fifo> on the pairs of `c`: kLatencyFrames single bytes at side
// A, paced at kLatencyRate a second, each timed from its write to its packet read.
Latencies measureCaptureLatency(const std::string& relay, const std::vector<std::string>& env,
                                const fs::path& work, PtyPair& a, PtyPair& b) {
    Latencies result;
    const fs::path fifo = work / "live.pcapng";
    std::error_code error;
    fs::remove(fifo, error);
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::fprintf(stderr, "mkfifo %s: %s\n", fifo.c_str(), std::strerror(errno));
        return result;
    }
    // Open before the relay, so that its open finds a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0)
        return result;
    Child child;
    if (!spawn({relay, "--quiet", "--pcap", fifo.string()}, env, work.string(),
               (work / "stdout.txt").string(), (work / "stderr.txt").string(), child)) {
        ::close(reader);
        return result;
    }
    std::vector<unsigned char> pending;
    if (waitUntilRelaying(a.master, b.master, child, "brevant-relay --pcap fifo")) {
        const auto settle = [&] { // the probe's packets, and anything late
            const Clock::time_point start = Clock::now();
            while (msSince(start) < kSilenceMs)
                takePackets(reader, pending), waitFor(reader, POLLIN, 20);
        };
        settle();
        const auto period = std::chrono::microseconds(1000000 / kLatencyRate);
        Clock::time_point next = Clock::now();
        for (int i = 0; i < kLatencyFrames; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            const unsigned char value = static_cast<unsigned char>(i);
            const Clock::time_point written = Clock::now();
            if (!writeAll(a.master, &value, 1, kRoundTripWaitMs)) {
                fault("capture latency: could not write frame " + std::to_string(i));
                break;
            }
            int got = 0;
            while (got == 0 && msSince(written) < kRoundTripWaitMs) {
                waitFor(reader, POLLIN, 50);
                got = takePackets(reader, pending);
            }
            if (got != 1) {
                fault("capture latency: frame " + std::to_string(i) +
                      (got == 0 ? " never reached the capture" : " came with others"));
                break;
            }
            result.ms.push_back(msSince(written));
            drain(b.master);
        }
        result.measured = int(result.ms.size()) == kLatencyFrames;
    }
    stopChild(child);
    ::close(reader);
    fs::remove(fifo, error);
    std::sort(result.ms.begin(), result.ms.end());
    return result;
}

// ---- options and output --------------------------------------------------------------------

struct Options {
    std::string relay;
    std::string socat;
    std::string ceiling;
    std::uint64_t mib = 64;
    int trips = 5000;
    int rounds = 3;
    bool duplex = true;
    bool keep = false;
};

int usage(const char* problem) {
    std::fprintf(
        stderr,
        "%s\nusage: relay_bench [--relay PATH] [--socat PATH] [--ceiling PATH] [--mib N]\n"
        "                   [--trips N] [--rounds N] [--one-way] [--keep]\n"
        "  --relay PATH    brevant-relay to measure (default: the one built beside this)\n"
        "  --socat PATH    socat to compare with (default: socat from PATH)\n"
        "  --ceiling PATH  ceiling_relay to compare with (default: the one built beside this)\n"
        "  --mib N         MiB sent one way for the throughput (default 64)\n"
        "  --trips N       measured one-byte round trips (default 5000)\n"
        "  --rounds N      rounds, each running every relay once (default 3)\n"
        "  --one-way       skip the run with N MiB both ways at once through every relay\n"
        "  --keep          keep the temporary folder with the relays' output\n",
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
        } else if (arg == "--ceiling" && hasValue) {
            o.ceiling = argv[++i];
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
        } else if (arg == "--rounds" && hasValue) {
            if (!parsePositive(argv[++i], 1000, value)) {
                problem = "--rounds takes a whole number from 1 to 1000";
                return false;
            }
            o.rounds = int(value);
        } else if (arg == "--one-way") {
            o.duplex = false;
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

// The ceiling relay given on the command line, else the one built with this program, else
// the one beside it.
std::string findCeiling(const std::string& given) {
    if (!given.empty())
        return given;
    if (executable(BENCH_CEILING_PATH))
        return BENCH_CEILING_PATH;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (self.parent_path() / "ceiling_relay").string();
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

std::string loadAverage() {
    std::string text = fileText("/proc/loadavg");
    const size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

// The median of the measured values; nullopt when no round measured it.
std::optional<double> median(std::vector<double> values) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of the table, each the median over the rounds.
struct Figures {
    std::optional<double> mbPerSecond, cpuMsPerMb, medianUs, p99Us, bothMbPerSecond, bothCpuMsPerMb;
};

// CPU milliseconds per MB moved through the relay.
std::optional<double> msPerMb(double cpuSeconds, const Throughput& t) {
    if (!t.measured || cpuSeconds < 0 || t.bytes() == 0)
        return std::nullopt;
    return cpuSeconds * 1000.0 / (double(t.bytes()) / 1e6);
}

Figures figuresOf(const Contender& c) {
    std::vector<double> rate, cpu, med, p99, bothRate, bothCpu;
    for (const Sample& s : c.samples) {
        if (s.oneWay.measured)
            rate.push_back(s.oneWay.mbPerSecondEachWay());
        if (const auto v = msPerMb(s.oneWayCpu, s.oneWay))
            cpu.push_back(*v);
        if (s.roundTrips.measured) {
            med.push_back(s.roundTrips.medianUs);
            p99.push_back(s.roundTrips.p99Us);
        }
        if (s.bothWays.measured)
            bothRate.push_back(s.bothWays.mbPerSecondEachWay());
        if (const auto v = msPerMb(s.bothWaysCpu, s.bothWays))
            bothCpu.push_back(*v);
    }
    return {median(rate), median(cpu), median(med), median(p99), median(bothRate), median(bothCpu)};
}

std::string cell(const std::optional<double>& value, const char* format) {
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

// `value` against socat's as "1.23×"; "-" when either is missing.
std::string times(const std::optional<double>& value, const std::optional<double>& socat) {
    if (!value || !socat || *socat <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", *value / *socat);
    return text;
}

// Pads `text` to `width` columns; "µs" and "×" take more bytes than columns.
std::string pad(const std::string& text, size_t width) {
    size_t columns = 0;
    for (unsigned char ch : text)
        columns += (ch & 0xC0) != 0x80;
    return columns >= width ? text : std::string(width - columns, ' ') + text;
}

void printTable(const std::vector<Contender>& contenders, bool duplex) {
    const Contender* socat = nullptr;
    for (const Contender& c : contenders) {
        if (c.isSocat)
            socat = &c;
    }
    std::vector<std::string> heads{"MB/s", "CPU ms/MB", "median µs", "p99 µs"};
    if (duplex) {
        heads.push_back("both MB/s");
        heads.push_back("both ms/MB");
    }
    auto line = [](const std::string& label, const std::vector<std::string>& cells,
                   const std::string& tail) {
        std::string text = label + std::string(label.size() < 30 ? 30 - label.size() : 1, ' ');
        for (const std::string& c : cells)
            text += pad(c, 11);
        std::printf("%s%s\n", text.c_str(), tail.c_str());
    };
    std::printf("\nmedians over the rounds\n");
    line("", heads, "   threads  output file");
    for (const Contender& c : contenders) {
        const Figures f = figuresOf(c);
        std::vector<std::string> cells{cell(f.mbPerSecond, "%.1f"), cell(f.cpuMsPerMb, "%.2f"),
                                       cell(f.medianUs, "%.0f"), cell(f.p99Us, "%.0f")};
        if (duplex) {
            cells.push_back(cell(f.bothMbPerSecond, "%.1f"));
            cells.push_back(cell(f.bothCpuMsPerMb, "%.2f"));
        }
        line(c.label, cells,
             pad(std::to_string(c.threads), 10) + "  " +
                 (c.outputBytes ? human(*c.outputBytes) : std::string()));
    }
    if (socat) {
        const Figures s = figuresOf(*socat);
        std::printf("\nagainst socat (× socat's figure)\n");
        line("", heads, "");
        for (const Contender& c : contenders) {
            const Figures f = figuresOf(c);
            std::vector<std::string> cells{times(f.mbPerSecond, s.mbPerSecond),
                                           times(f.cpuMsPerMb, s.cpuMsPerMb),
                                           times(f.medianUs, s.medianUs), times(f.p99Us, s.p99Us)};
            if (duplex) {
                cells.push_back(times(f.bothMbPerSecond, s.bothMbPerSecond));
                cells.push_back(times(f.bothCpuMsPerMb, s.bothCpuMsPerMb));
            }
            line(c.label, cells, "");
        }
        std::printf("(MB/s above 1× is faster than socat; CPU and round trips above 1× cost "
                    "more or take longer)\n");
    }
    std::printf("MB = 10^6 bytes; MB/s is each way; CPU ms/MB = CPU time of the relay process "
                "(all threads)\nper MB it carried; every byte was checked against the sent "
                "pattern.\n");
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
    const std::string ceiling = findCeiling(options.ceiling);
    if (!executable(ceiling)) {
        std::fprintf(stderr, "ceiling_relay not found or not executable: '%s'\n", ceiling.c_str());
        return 2;
    }
    const std::string socat = options.socat.empty() ? findInPath("socat") : options.socat;
    const bool haveSocat = executable(socat);
    if (!haveSocat)
        std::fprintf(stderr, "socat not found%s: measuring without it\n",
                     options.socat.empty() ? " in PATH" : (" at " + options.socat).c_str());

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/relay_bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
        return 2;
    }
    const fs::path dir = pattern;

    // The relays see the benchmark's environment; Brevant gets a ports folder of its own.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "BREVANT_PORTS=", 14) != 0)
            env.emplace_back(*e);
    }

    // Every contender gets two pairs of its own, so that nothing one relay left on a line
    // (exclusive use, settings) meets the next.
    std::vector<std::unique_ptr<PtyPair>> pairs;
    std::vector<Contender> contenders;
    auto add = [&](const std::string& label, const std::string& folder) -> Contender* {
        Contender c;
        c.label = label;
        c.work = dir / folder;
        c.env = env;
        c.outPath = (c.work / "stdout.txt").string();
        std::error_code error;
        fs::create_directory(c.work, error);
        for (PtyPair** p : {&c.a, &c.b}) {
            pairs.push_back(std::make_unique<PtyPair>());
            std::string why;
            if (!openPair(*pairs.back(), why)) {
                std::fprintf(stderr, "cannot create a pty pair: %s\n", why.c_str());
                return nullptr;
            }
            *p = pairs.back().get();
        }
        if (error) {
            std::fprintf(stderr, "cannot create %s: %s\n", c.work.c_str(), error.message().c_str());
            return nullptr;
        }
        contenders.push_back(std::move(c));
        return &contenders.back();
    };
    // Quiet, with the rows to stdout (a file), or quiet with a capture into a file.
    enum class Output { None, Rows, Capture };
    auto addBrevant = [&](const std::string& label, const std::string& folder, Output output) {
        Contender* c = add(label, folder);
        if (!c)
            return false;
        const fs::path ports = c->work / "ports";
        std::error_code error;
        fs::create_directory(ports, error);
        if (!error)
            fs::create_symlink(c->a->slavePath, ports / "COM1", error);
        if (!error)
            fs::create_symlink(c->b->slavePath, ports / "COM2", error);
        if (error) {
            std::fprintf(stderr, "cannot lay out the ports folder %s: %s\n", ports.c_str(),
                         error.message().c_str());
            return false;
        }
        c->env.push_back("BREVANT_PORTS=" + ports.string());
        c->argv = {relay};
        if (output != Output::Rows)
            c->argv.push_back("--quiet");
        if (output == Output::Rows)
            c->outputFile = c->outPath;
        if (output == Output::Capture) {
            c->outputFile = (c->work / "capture.pcapng").string();
            c->argv.insert(c->argv.end(), {"--pcap", c->outputFile});
        }
        return true;
    };
    contenders.reserve(5);
    bool ready = true;
    if (Contender* c = add("ceiling", "ceiling"))
        c->argv = {ceiling, c->a->slavePath, c->b->slavePath};
    else
        ready = false;
    if (ready && haveSocat) {
        if (Contender* c = add("socat", "socat")) {
            c->argv = {socat, c->a->slavePath + ",raw,echo=0", c->b->slavePath + ",raw,echo=0"};
            c->isSocat = true;
        } else {
            ready = false;
        }
    }
    ready = ready && addBrevant("brevant-relay --quiet", "quiet", Output::None) &&
            addBrevant("brevant-relay, rows to file", "rows", Output::Rows) &&
            addBrevant("brevant-relay --pcap file", "pcap", Output::Capture);
    if (!ready) {
        fs::remove_all(dir);
        return 2;
    }

    const std::uint64_t bytes = options.mib * 1024 * 1024;
    std::printf("relay_bench: %d round(s); %llu MiB one way%s, %d round trips (after %d "
                "unmeasured); %u cores, load average %s\n",
                options.rounds, (unsigned long long)options.mib,
                options.duplex ? " and both ways at once" : "", options.trips, kWarmupTrips,
                std::thread::hardware_concurrency(), loadAverage().c_str());
    for (const Contender& c : contenders) {
        std::string command;
        for (const std::string& a : c.argv)
            command += " " + a;
        std::printf("  %-28s%s%s\n", c.label.c_str(), command.c_str(),
                    c.outputFile == c.outPath ? " >stdout.txt" : "");
    }
    std::printf("  (brevant-relay with BREVANT_PORTS=<its folder>/ports, COM1 and COM2 linked "
                "to its pty slaves)\n");
    std::fflush(stdout);

    int setupFailed = 0;
    const size_t n = contenders.size();
    for (int round = 0; round < options.rounds && !setupFailed; ++round) {
        std::fprintf(stderr, "round %d of %d:\n", round + 1, options.rounds);
        for (size_t i = 0; i < n && !setupFailed; ++i) {
            Contender& c = contenders[(i + size_t(round)) % n]; // each round starts elsewhere
            if (!runOnce(c, bytes, options.trips, options.duplex))
                setupFailed = 2;
            if (!c.outputFile.empty() && !options.keep) {
                std::error_code error;
                fs::remove(c.outputFile, error); // rows and captures are large: one at a time
            }
        }
    }

    printTable(contenders, options.duplex);

    // The live capture's latency, on the pairs of the capture's contender.
    Latencies latency;
    for (const Contender& c : contenders) {
        if (c.label != "brevant-relay --pcap file" || setupFailed)
            continue;
        for (int round = 0; round < options.rounds; ++round) {
            std::fprintf(stderr, "capture latency, round %d of %d...\n", round + 1, options.rounds);
            Latencies one = measureCaptureLatency(relay, c.env, c.work, *c.a, *c.b);
            latency.measured = one.measured;
            if (!one.measured)
                break;
            latency.ms.insert(latency.ms.end(), one.ms.begin(), one.ms.end());
        }
    }
    std::sort(latency.ms.begin(), latency.ms.end());
    if (latency.measured)
        std::printf("\nlive capture (brevant-relay --quiet --pcap FIFO, %d frames a second, "
                    "%zu frames): from a byte written at a device end to its packet read "
                    "from the fifo: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    kLatencyRate, latency.ms.size(), latency.at(0.5), latency.at(0.99),
                    latency.ms.back());
    else
        std::printf("\nlive capture latency: not measured\n");

    std::error_code error;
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
