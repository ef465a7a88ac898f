/*
 * Converts between SerialLine and the kernel's termios2 record, using one table of standard rates
 * in both directions. applyLine and lineOf translate the fields; readLine and writeLine wrap them
 * in the TCGETS2 and TCSETS2 ioctls. writeLine reads the current record first, so only the rate
 * and framing bits it rewrites change.
 */
#include "base/SerialLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

struct StandardRate {
    int rate;
    unsigned code;
};

// The rates the kernel has a B constant for, from the lowest one a port accepts.
constexpr StandardRate kStandardRates[] = {
    {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

// Indexed by data bits minus 5, so kSizes[3] is CS8 for 8 data bits; lineOf walks the same table
// in reverse.
constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};

} // namespace

QString SerialLine::text() const {
    return QStringLiteral("%1 %2%3%4").arg(baudRate).arg(dataBits).arg(QChar(parity)).arg(stopBits);
}

bool SerialLine::valid() const {
    // Only these range checks apply, with no upper rate bound: any rate from 75 up passes, and
    // applyLine sends rates outside the table through BOTHER.
    return baudRate >= 75 && dataBits >= 5 && dataBits <= 8 &&
           QByteArrayView("NOEMS").contains(parity) && parity != 0 &&
           (stopBits == 1 || stopBits == 2);
}

void applyLine(termios2& t, const SerialLine& line) {
    // Input and output rate: a standard rate by its B constant, any other by BOTHER. The input
    // rate field stays 0, which makes the input rate follow the output rate.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // Starts as BOTHER and is replaced only when the rate matches a table entry. 115200 gives
    // B115200, while 250000 stays BOTHER with c_ospeed 250000.
    unsigned code = BOTHER;
    for (const StandardRate& standard : kStandardRates) {
        if (standard.rate == line.baudRate)
            code = standard.code;
    }
    t.c_cflag |= code;
    // Both speed fields get the number whatever the code, so reportedRate can fall back to
    // c_ospeed when the code is BOTHER.
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(line.baudRate);

    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // qBound keeps the index within 0..3 even for an invalid line, so 9 data bits write CS8 and 4
    // write CS5.
    t.c_cflag |= kSizes[qBound(5, line.dataBits, 8) - 5];
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (line.parity) {
    case 'E':
        t.c_cflag |= PARENB;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
    case 'M': // stick parity: the parity bit is always 1
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 'S': // stick parity: the parity bit is always 0
        t.c_cflag |= PARENB | CMSPAR;
        break;
    // Any other parity, 'N' included, leaves PARENB clear, which means no parity.
    default:
        break;
    }
}

long long reportedRate(const termios2& t) {
    const unsigned code = t.c_cflag & CBAUD;
    // A BOTHER code, or a code not found in the table, falls back to the number stored in
    // c_ospeed.
    if (code != BOTHER) {
        for (const StandardRate& standard : kStandardRates) {
            if (standard.code == code)
                return standard.rate;
        }
    }
    return t.c_ospeed;
}

SerialLine lineOf(const termios2& t, bool pty) {
    SerialLine line;
    line.baudRate = int(reportedRate(t));
    // The CSIZE field is compared with each entry of kSizes; the matching index plus 5 becomes the
    // data bit count.
    for (int bits = 5; bits <= 8; ++bits) {
        if ((t.c_cflag & CSIZE) == kSizes[bits - 5])
            line.dataBits = bits;
    }
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    const bool odd = t.c_cflag & PARODD, stick = t.c_cflag & CMSPAR;
    // For a real port a clear PARENB means none, whatever PARODD and CMSPAR hold. With pty, CMSPAR
    // gives 'M' or 'S' and PARODD alone gives 'O'; with neither, PARENB chooses between 'E' and
    // 'N'.
    if (!pty && !(t.c_cflag & PARENB))
        line.parity = 'N';
    else if (stick)
        line.parity = odd ? 'M' : 'S';
    else if (odd)
        line.parity = 'O';
    else
        line.parity = (t.c_cflag & PARENB) ? 'E' : 'N';
    return line;
}

bool readLine(int fd, SerialLine& line, bool pty) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    line = lineOf(t, pty);
    return true;
}

bool writeLine(int fd, const SerialLine& line) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    applyLine(t, line);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}
