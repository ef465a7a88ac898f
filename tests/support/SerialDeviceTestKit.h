#pragma once

#include "serial/CSerialPort.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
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
};

// A real pty descriptor with faked modem lines (ptys have none) and a record of the read
// requests; its rate may be made to deviate.
class FakeModemDevice : public SerialDevice {
public:
    FakeModemDevice(int fd, std::shared_ptr<FakeState> state)
        : SerialDevice(fd), m_state(std::move(state)) {}

    ssize_t read(char* buffer, std::size_t count) override {
        m_state->reads.push_back(count);
        return SerialDevice::read(buffer, count);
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
        bits = m_state->lines.load();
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

inline std::shared_ptr<FakeState> useFakeDevice(CSerialPort& port) {
    auto state = std::make_shared<FakeState>();
    port.setDeviceFactory([state](int fd) { return std::make_unique<FakeModemDevice>(fd, state); });
    return state;
}

// Opens the pty slave with its usual line settings (9600 8N1, no handshake).
inline bool openDefault(CSerialPort& port, const QString& path, QString& errorText) {
    return port.OpenPort(path, 9600, "N", 8, 1, errorText, false, false, 8192);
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
