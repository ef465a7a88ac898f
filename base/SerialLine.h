#pragma once

#include <QString>

struct termios2;

// The framing of a serial line: rate, data bits, parity and stop bits. What a program sets on a
// virtual port and what a network peer asks for travel to a serial port in this form.
struct SerialLine {
    int baudRate = 9600;
    int dataBits = 8;  // 5..8
    char parity = 'N'; // N, O, E, M (mark), S (space)
    int stopBits = 1;  // 1 or 2

    bool operator==(const SerialLine&) const = default;

    // "57600 8E1"
    QString text() const;
    // Within what a port takes: rate from 75 up, 5..8 data bits, one of the five parities,
    // 1 or 2 stop bits.
    bool valid() const;
};

// Writes the line into a kernel termios2 record (rate by BOTHER where no B constant fits).
void applyLine(termios2& t, const SerialLine& line);
// The line a termios2 record describes. A pseudo-terminal keeps rate and stop bits but clears
// CSIZE and PARENB whenever its line is set (it reads as 8 data bits); PARODD and CMSPAR stay.
// With `pty`, they give the parity without PARENB, so odd, mark and space parity remain
// visible there (even parity does not: it reads as none).
SerialLine lineOf(const termios2& t, bool pty = false);
// The line of the terminal open as `fd` (the slave's line when `fd` is a pty master); false
// when it is no terminal.
bool readLine(int fd, SerialLine& line, bool pty = false);
// Sets the line of the terminal open as `fd`, its other settings unchanged; false when it is
// no terminal or refuses the line.
bool writeLine(int fd, const SerialLine& line);
// The rate a termios2 record reports.
long long reportedRate(const termios2& t);
