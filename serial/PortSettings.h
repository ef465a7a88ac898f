#pragma once

#include "base/SerialLine.h"
#include "base/Side.h"
#include "serial/FrameRule.h"

#include <QString>
#include <QStringList>
#include <limits>

// The configuration of one side ("Comport A" or "Comport B"). Values only; it never opens
// anything itself. The three radio groups hold an index (-1 until settings are loaded).
struct PortSettings {
    int portNumber = 1;  // 1..256; 0 when none is chosen
    int baudRate = 9600; // a rate list entry or a custom rate, kMinCustomRate..kMaxCustomRate
    int parity = -1;     // 0 None, 1 Even, 2 Odd
    int dataBits = -1;   // 0 = 7 bits, 1 = 8 bits
    int stopBits = -1;   // 0 = 1 stop bit, 1 = 2 stop bits
    bool dtr = false;
    bool rts = false;
    bool autoHandshake = false;
    bool useSerial = false;
    bool useNetwork = false;
    bool useVirtual = false;
    bool localEcho = false;
    // A program that sets the line of this side's virtual port (rate, stop bits, parity)
    // sets the other side's serial port the same way.
    bool passSettings = true;
    // How the side's stream is cut into frames (rows, capture packets, Modbus checks).
    FrameRule frames;

    bool operator==(const PortSettings&) const = default;

    // The defaults applied before a parameter file is read (side A: COM1, side B: COM2).
    static PortSettings defaults(bool sideA);

    // Arguments of SerialPort::open.
    QString parityLetter() const; // "N", "E", "O"
    int dataBitCount() const { return dataBits + 7; }
    int stopBitCount() const { return stopBits + 1; }
    SerialLine line() const {
        return {baudRate, dataBitCount(), parityLetter().at(0).toLatin1(), stopBitCount()};
    }

    // Takes over the line a port was set to, as far as the record holds it: the rate, the stop
    // bits, 7 or 8 data bits and no, even or odd parity (mark and space leave the parity).
    void takeLine(const SerialLine& line);
};

// Custom rates: any rate from 75 baud up to the largest the kernel's BOTHER speed field (a
// 32-bit speed_t) and an int both carry. Whether the device takes it is told when the line is
// set.
inline constexpr int kMinCustomRate = 75;
inline constexpr int kMaxCustomRate = std::numeric_limits<int>::max();
inline constexpr int kFallbackRate = 9600;
inline constexpr int kPortCount = 256;
inline constexpr int kSerialQueueSize = 8192;

// The 256 entries "COM1:" .. "COM256:" of a port list.
QStringList portListEntries();
// The ten entries of a rate list: "special", "300", ... "115200".
const QStringList& rateListEntries();

// Reads the leading decimal digits of a text; text that does not begin with a digit reads as 0,
// digits beyond kMaxCustomRate as -1.
int leadingRate(const QString& text);

// What a rate list and its edit field show, and the rate that results.
struct RateView {
    int baudRate = kFallbackRate;
    int listIndex = 0;
    QString editText;
    bool operator==(const RateView&) const = default;
};

// Showing a rate: the first list entry whose text begins with its decimal text, else "special".
RateView showRate(int baudRate);
// Showing a rate after "&Open...": the entry whose text equals it exactly, else "special".
RateView showRateExactly(int baudRate);
// Choosing entry `entry` of the rate list while the edit field holds `editText`.
RateView chooseRateEntry(int entry, const QString& editText, int currentRate);
// "Get It": take the custom rate typed into the edit field.
RateView takeCustomRate(const QString& editText, int currentRate);

// "OK" of the port configuration dialog: the rate chosen through the list or "Get It" stays,
// unless the edit field holds no custom rate at all (below 75, above kMaxCustomRate, no number):
// then 9600.
int confirmedRate(const QString& editText, int rate);

// The Win32-style device path of a port number, "\\.\COM<n>".
QString comDeviceName(int portNumber);
// The port name a virtual port is created with, "COM<n>".
QString comPortName(int portNumber);
// The label that names a side in log files; `terminal` for side B started as the terminal.
QString portLabel(const PortSettings& settings, bool terminal = false);
