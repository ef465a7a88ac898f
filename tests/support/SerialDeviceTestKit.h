#pragma once

#include "serial/SerialDevice.h"
#include "serial/SerialPort.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace serialtest {

// What a test controls of a FakeModemDevice while the port owns the device.
struct FakeState {
    std::atomic<int> lines{0};      // SerialDevice::ModemBit values
    std::vector<std::size_t> reads; // sizes of the read requests, in order
    speed_t reportedRate = 0;       // when set, the device reads back this rate
    speed_t refusedRate = 0;        // when set, setting this rate fails
    termios2 lastSet{};             // the attributes last handed to the device

    // As a UART's driver: it counts line events (and so is asked to mark them in the stream),
    // and it waits for line changes (TIOCMIWAIT) instead of being polled.
    bool counts = false;
    bool waits = false;
    std::mutex mutex; // guards what follows
    SerialDevice::Counters counted;
    QByteArray marked;             // handed out before the pty's bytes by the next read, as is
    std::vector<bool> breaks;      // setBreak calls, in order
    std::atomic<int> linePolls{0}; // modemBits calls
    std::atomic<int> lineWaits{0}; // waits begun

    // What a driver hands over when it received `bytes` with a break or an error: the marked
    // bytes for the next read, the counts grown.
    void receiveMarked(const QByteArray& bytes, int breaks, int framing, int parity,
                       int overrun = 0) {
        std::lock_guard lock(mutex);
        marked += bytes;
        counted.breaks += breaks;
        counted.framing += framing;
        counted.parity += parity;
        counted.overrun += overrun;
    }
};

// A real pty descriptor with faked modem lines (ptys have none) and a record of the read
// requests; its rate may be made to deviate.
class FakeModemDevice : public SerialDevice {
public:
    FakeModemDevice(int fd, std::shared_ptr<FakeState> state)
        : SerialDevice(fd), m_state(std::move(state)) {}

    ssize_t read(char* buffer, std::size_t count) override {
        m_state->reads.push_back(count);
        std::size_t given = 0;
        {
            std::lock_guard lock(m_state->mutex);
            given = std::min(count, std::size_t(m_state->marked.size()));
            std::memcpy(buffer, m_state->marked.constData(), given);
            m_state->marked.remove(0, qsizetype(given));
        }
        const ssize_t n = SerialDevice::read(buffer + given, count - given);
        if (given > 0)
            return n > 0 ? ssize_t(given) + n : ssize_t(given);
        return n;
    }
    bool getAttributes(termios2& t) override {
        if (!SerialDevice::getAttributes(t))
            return false;
        if (m_state->reportedRate) {
            t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
            t.c_ospeed = m_state->reportedRate;
        }
        return true;
    }
    bool setAttributes(const termios2& t) override {
        if (m_state->refusedRate && t.c_ospeed == m_state->refusedRate) {
            errno = EINVAL;
            return false;
        }
        m_state->lastSet = t;
        return SerialDevice::setAttributes(t);
    }
    bool hasModemLines() override { return true; }
    bool modemBits(int& bits) override {
        ++m_state->linePolls;
        bits = m_state->lines.load();
        return true;
    }
    // Waits as the kernel does: until an input line differs from what it was when the wait
    // began or the driver counted a change of one, or a signal comes (EINTR).
    bool waitModemChange(int bits) override {
        if (!m_state->waits) {
            errno = ENOTTY;
            return false;
        }
        ++m_state->lineWaits;
        const int start = m_state->lines.load() & bits;
        const auto lineCounts = [this] {
            std::lock_guard lock(m_state->mutex);
            const SerialDevice::Counters& c = m_state->counted;
            return std::array<int, 4>{c.cts, c.dsr, c.ring, c.dcd};
        };
        const std::array<int, 4> counted = lineCounts();
        const timespec tick{0, 1000000};
        while ((m_state->lines.load() & bits) == start && lineCounts() == counted) {
            if (::nanosleep(&tick, nullptr) != 0 && errno == EINTR)
                return false;
        }
        return true;
    }
    bool counters(SerialDevice::Counters& counters) override {
        if (!m_state->counts) {
            errno = ENOTTY;
            return false;
        }
        std::lock_guard lock(m_state->mutex);
        counters = m_state->counted;
        return true;
    }
    bool setBreak(bool on) override {
        std::lock_guard lock(m_state->mutex);
        m_state->breaks.push_back(on);
        return true;
    }
    bool setModemBits(int bits) override {
        m_state->lines |= bits;
        return true;
    }
    bool clearModemBits(int bits) override {
        m_state->lines &= ~bits;
        return true;
    }

private:
    std::shared_ptr<FakeState> m_state;
};

inline std::shared_ptr<FakeState> useFakeDevice(SerialPort& port) {
    auto state = std::make_shared<FakeState>();
    port.setDeviceFactory([state](int fd) { return std::make_unique<FakeModemDevice>(fd, state); });
    return state;
}

// Opens the pty slave with its usual line settings (9600 8N1, no handshake).
inline bool openDefault(SerialPort& port, const QString& path, QString& errorText) {
    const SerialPort::OpenResult& result = port.open(path, {9600, 8, 'N', 1});
    errorText = result.text;
    return bool(result);
}

// Sets an environment variable for the lifetime of the guard (unsets it for a null value).
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace serialtest
