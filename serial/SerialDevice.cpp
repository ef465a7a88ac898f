/*
 * Each operation is one read, write or ioctl on the owned descriptor. A call is true only when it
 * returns zero, and errno is left for the caller, so a test subclass can override any operation.
 */
#include "serial/SerialDevice.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

// ModemBit values go straight into the TIOCM ioctls, so they must equal the kernel's bits.
static_assert(SerialDevice::Dtr == TIOCM_DTR && SerialDevice::Rts == TIOCM_RTS &&
              SerialDevice::Cts == TIOCM_CTS && SerialDevice::Dcd == TIOCM_CAR &&
              SerialDevice::Ri == TIOCM_RNG && SerialDevice::Dsr == TIOCM_DSR);

SerialDevice::SerialDevice(int fd) : m_fd(fd) {}

// A negative descriptor is never closed.
SerialDevice::~SerialDevice() {
    if (m_fd >= 0)
        ::close(m_fd);
}

ssize_t SerialDevice::read(char* buffer, std::size_t count) {
    return ::read(m_fd, buffer, count);
}

ssize_t SerialDevice::write(const char* data, std::size_t count) {
    return ::write(m_fd, data, count);
}

bool SerialDevice::getAttributes(termios2& attributes) {
    return ::ioctl(m_fd, TCGETS2, &attributes) == 0;
}

bool SerialDevice::setAttributes(const termios2& attributes) {
    return ::ioctl(m_fd, TCSETS2, &attributes) == 0;
}

// Probes with TIOCMGET and discards the bits; a pseudo-terminal fails the call.
bool SerialDevice::hasModemLines() {
    int bits = 0;
    return modemBits(bits);
}

bool SerialDevice::modemBits(int& bits) {
    return ::ioctl(m_fd, TIOCMGET, &bits) == 0;
}

bool SerialDevice::setModemBits(int bits) {
    return ::ioctl(m_fd, TIOCMBIS, &bits) == 0;
}

bool SerialDevice::clearModemBits(int bits) {
    return ::ioctl(m_fd, TIOCMBIC, &bits) == 0;
}

bool SerialDevice::waitModemChange(int bits) {
    // TIOCMIWAIT takes the mask by value, unlike the pointer that TIOCMBIS and TIOCMBIC take.
    return ::ioctl(m_fd, TIOCMIWAIT, bits) == 0;
}

bool SerialDevice::counters(Counters& counters) {
    serial_icounter_struct counted{};
    // On failure `counters` stays untouched, so a caller keeps its previous counts.
    if (::ioctl(m_fd, TIOCGICOUNT, &counted) != 0)
        return false;
    counters =
        Counters{counted.cts,   counted.dsr,    counted.rng,     counted.dcd,        counted.brk,
                 counted.frame, counted.parity, counted.overrun, counted.buf_overrun};
    return true;
}

bool SerialDevice::setBreak(bool on) {
    // TIOCSBRK and TIOCCBRK take no argument.
    return ::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}
