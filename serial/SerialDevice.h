#pragma once

#include <cstddef>
#include <sys/types.h>

// Declared by <asm/termbits.h>, which clashes with <termios.h>: only files that need its
// fields include it.
struct termios2;

// The open descriptor of a serial device and the few operations on it that a test must be
// able to fake (pseudo-terminals have no modem lines). The device owns the descriptor and
// closes it when destroyed. The watcher thread calls modemBits() and reads fd() while the
// main thread uses the rest, so an implementation must allow that.
class SerialDevice {
public:
    // The modem line bits, with the values of the kernel's TIOCM_* bits.
    enum ModemBit : int {
        Dtr = 0x002,
        Rts = 0x004,
        Cts = 0x020,
        Dcd = 0x040,
        Ri = 0x080,
        Dsr = 0x100,
    };

    explicit SerialDevice(int fd);
    virtual ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    int fd() const { return m_fd; }

    // As read(2) and write(2) on the descriptor: a count, or -1 with errno set.
    virtual ssize_t read(char* buffer, std::size_t count);
    virtual ssize_t write(const char* data, std::size_t count);

    // TCGETS2 / TCSETS2 (TCSANOW).
    virtual bool getAttributes(termios2& attributes);
    virtual bool setAttributes(const termios2& attributes);

    // Whether the device has modem lines at all (ptys have none).
    virtual bool hasModemLines();
    // TIOCMGET, TIOCMBIS, TIOCMBIC with ModemBit values.
    virtual bool modemBits(int& bits);
    virtual bool setModemBits(int bits);
    virtual bool clearModemBits(int bits);

    // TIOCMIWAIT: waits until one of the input lines in `bits` (ModemBit values) changes.
    // False with errno set: EINTR when a signal ended the wait, EINVAL or ENOTTY where the
    // driver has no such wait (pseudo-terminals, some adapters), EIO when the device is gone.
    virtual bool waitModemChange(int bits);

    // What the driver counted since it was loaded (TIOCGICOUNT): changes of each input line,
    // received breaks, framing and parity errors, and bytes lost to overruns (in the UART and
    // in the kernel's buffer).
    struct Counters {
        int cts = 0, dsr = 0, ring = 0, dcd = 0;
        int breaks = 0, framing = 0, parity = 0, overrun = 0, bufferOverrun = 0;
        bool operator==(const Counters&) const = default;
    };
    // False where the driver keeps no counts (pseudo-terminals).
    virtual bool counters(Counters& counters);

    // TIOCSBRK / TIOCCBRK: the line is held in the break state while `on`.
    virtual bool setBreak(bool on);

private:
    int m_fd;
};
