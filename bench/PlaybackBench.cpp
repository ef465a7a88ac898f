// playback_bench: measures how closely brevant-relay --play keeps the delays of a recorder
// file. It writes a file of known delays, lets brevant-relay play it to side A (a pseudo-
// terminal pair that it creates itself, linked as COM1 in a temporary ports folder), stamps
// every byte as it arrives at the device end and compares the gap between two bytes with the
// delay the file gives for the second of them.
//
// With --traffic a second pair serves side B, and a stream of bytes is written to it all the
// while, which the relay passes on to side A between the played bytes: the playback then
// shares side A's port and the main thread with the relay. Played bytes are 0x80 and up,
// relayed bytes below 0x80, so both are told apart at the device end.
//
// Exit status: 0 when every played byte arrived once and in order, 1 when one was lost,
// changed, doubled or out of order, 2 when the measurement could not be set up. The timing
// never changes it.
//
//   playback_bench [--relay PATH] [--records N] [--traffic] [--keep]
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
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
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

// The delays of the file, in this order over and over (the first record has 0): from
// back-to-back bytes to half a second, the range of the gaps of real traffic.
constexpr int kDelayCycle[] = {0, 1, 2, 3, 5, 8, 13, 20, 35, 50, 100, 250, 500, 1, 0, 7};
constexpr int kTrafficChunk = 256;    // bytes of relayed traffic written at once
constexpr int kTrafficPauseUs = 2000; // between two chunks: about 128 kB/s
constexpr int kEndSlackMs = 30000;    // beyond the file's length: the relay hangs

// Starts `argv` in `cwd` with stdout and stderr going to files there.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd) {
    return spawnProcess(argv, env, cwd, cwd + "/stdout.txt", cwd + "/stderr.txt");
}

// Waits for the child until `timeoutMs`; its exit status, -1 when it was killed instead.
int waitChild(pid_t pid, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (msSince(start) > timeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Options {
    std::string relay;
    int records = 300;
    bool traffic = false;
    bool keep = false;
};

int usage(const char* problem) {
    std::fprintf(stderr,
                 "%s\nusage: playback_bench [--relay PATH] [--records N] [--traffic] [--keep]\n",
                 problem);
    return 2;
}

bool parse(int argc, char** argv, Options& o, const char*& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--relay" && hasValue) {
            o.relay = argv[++i];
        } else if (arg == "--records" && hasValue) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 2 || value > 1000000) {
                problem = "--records takes a whole number from 2 to 1000000";
                return false;
            }
            o.records = int(value);
        } else if (arg == "--traffic") {
            o.traffic = true;
        } else if (arg == "--keep") {
            o.keep = true;
        } else {
            problem = "unknown or incomplete option";
            return false;
        }
    }
    return true;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const char* problem = nullptr;
    if (!parse(argc, argv, options, problem))
        return usage(problem);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string relay = findRelay(options.relay);
    if (relay.empty() || ::access(relay.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "brevant-relay not found or not executable: '%s'\n", relay.c_str());
        return 2;
    }

    PtyPair sideA, sideB;
    std::string error;
    if (!openPair(sideA, error) || !openPair(sideB, error)) {
        std::fprintf(stderr, "cannot create a pty pair: %s\n", error.c_str());
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/playback_bench.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "mkdtemp %s: %s\n", folder.c_str(), std::strerror(errno));
        return 2;
    }
    const fs::path dir = folder;
    std::error_code fsError;
    fs::create_directory(dir / "ports", fsError);
    fs::create_symlink(sideA.slavePath, dir / "ports" / "COM1", fsError);
    if (!fsError)
        fs::create_symlink(sideB.slavePath, dir / "ports" / "COM2", fsError);
    if (fsError) {
        std::fprintf(stderr, "cannot lay out %s: %s\n", dir.c_str(), fsError.message().c_str());
        return 2;
    }

    // The file: record i has the byte 0x80 | (i & 0x7F) and a delay from the cycle.
    std::vector<int> delays(size_t(options.records));
    std::vector<unsigned char> records;
    long long totalMs = 0;
    for (int i = 0; i < options.records; ++i) {
        delays[size_t(i)] = i == 0 ? 0 : kDelayCycle[size_t(i) % std::size(kDelayCycle)];
        totalMs += delays[size_t(i)];
        const std::uint32_t d = std::uint32_t(delays[size_t(i)]);
        for (int shift : {24, 16, 8, 0})
            records.push_back(static_cast<unsigned char>(d >> shift));
        records.push_back(static_cast<unsigned char>(0x80 | (i & 0x7F)));
    }
    const fs::path recPath = dir / "bench.rec";
    {
        std::ofstream rec(recPath, std::ios::binary);
        rec.write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size()));
        if (!rec) {
            std::fprintf(stderr, "cannot write %s\n", recPath.c_str());
            return 2;
        }
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "BREVANT_PORTS=", 14) != 0)
            env.emplace_back(*e);
    }
    env.push_back("BREVANT_PORTS=" + (dir / "ports").string());
    const std::vector<std::string> args{
        relay, "--quiet", "--sides", options.traffic ? "AB" : "A", "--play", recPath.string()};
    std::printf("playback_bench: %d records, %.1f s of delays%s\n", options.records,
                double(totalMs) / 1000, options.traffic ? ", with relayed traffic on side A" : "");
    std::printf("  BREVANT_PORTS=%s", (dir / "ports").c_str());
    for (const std::string& a : args)
        std::printf(" %s", a.c_str());
    std::printf("\n");
    std::fflush(stdout);

    // The device end of side A: every played byte with the moment it arrived.
    std::vector<Clock::time_point> arrived;
    std::vector<unsigned char> played;
    long long relayedBytes = 0;
    std::atomic<bool> stop{false};
    arrived.reserve(size_t(options.records));
    std::thread reader([&] {
        unsigned char buffer[4096];
        while (!stop.load()) {
            pollfd p{sideA.master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(sideA.master, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] & 0x80) {
                    played.push_back(buffer[i]);
                    arrived.push_back(now);
                } else {
                    ++relayedBytes;
                }
            }
        }
    });
    // The device end of side B sends while the playback runs.
    std::thread sender;
    if (options.traffic) {
        sender = std::thread([&] {
            unsigned char chunk[kTrafficChunk];
            for (int i = 0; i < kTrafficChunk; ++i)
                chunk[i] = static_cast<unsigned char>(i & 0x7F);
            while (!stop.load()) {
                [[maybe_unused]] ssize_t n = ::write(sideB.master, chunk, sizeof chunk);
                std::this_thread::sleep_for(std::chrono::microseconds(kTrafficPauseUs));
            }
        });
    }

    const pid_t pid = spawn(args, env, dir.string());
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", relay.c_str());
        return 2;
    }
    const int status = waitChild(pid, int(totalMs) + kEndSlackMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last bytes arrive
    stop = true;
    reader.join();
    if (sender.joinable())
        sender.join();
    if (status != 0) {
        std::fprintf(stderr, "brevant-relay ended with %s:\n%s",
                     status < 0 ? "a timeout or a signal"
                                : ("status " + std::to_string(status)).c_str(),
                     fileText((dir / "stderr.txt").string()).c_str());
    }

    int faults = 0;
    if (played.size() != size_t(options.records)) {
        std::printf("FAULT: %zu of %d played bytes arrived\n", played.size(), options.records);
        ++faults;
    }
    for (size_t i = 0; i < played.size() && i < size_t(options.records); ++i) {
        if (played[i] != (0x80 | (i & 0x7F))) {
            std::printf("FAULT: played byte %zu is 0x%02X, expected 0x%02zX\n", i, played[i],
                        0x80 | (i & 0x7F));
            ++faults;
            break;
        }
    }

    if (!faults && played.size() >= 2) {
        std::vector<double> deviation, absolute;
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 1; i < arrived.size(); ++i) {
            const double gap =
                std::chrono::duration<double, std::milli>(arrived[i] - arrived[i - 1]).count();
            const double d = gap - delays[i];
            deviation.push_back(d);
            absolute.push_back(std::fabs(d));
            if (std::fabs(d) > std::fabs(worst)) {
                worst = d;
                worstAt = i;
            }
        }
        const double span =
            std::chrono::duration<double, std::milli>(arrived.back() - arrived.front()).count();
        std::printf("\ngap between two played bytes minus the delay of the file, %zu gaps:\n",
                    deviation.size());
        std::printf("  median %+.3f ms   median |dev| %.3f ms   p99 |dev| %.3f ms   worst %+.3f "
                    "ms (record %zu, delay %d ms)\n",
                    percentile(deviation, 0.5), percentile(absolute, 0.5),
                    percentile(absolute, 0.99), worst, worstAt, delays[worstAt]);
        std::printf("  whole file: %.1f ms played for %lld ms of delays (%+.1f ms)\n", span,
                    totalMs, span - double(totalMs));
        if (options.traffic)
            std::printf("  %lld relayed bytes arrived between the played ones\n", relayedBytes);
    }

    if (options.keep)
        std::printf("kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir, fsError);
    if (faults)
        return 1;
    return status == 0 ? 0 : 2;
}
