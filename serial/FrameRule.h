#pragma once

#include "base/SerialLine.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How a side's stream is cut into frames: after a pause, after (or before) a delimiter, after
// a fixed length, or not at all (rows of the row width, as without frames). With "modbus" the
// frames are Modbus RTU frames whose last two bytes are a CRC-16, checked for each frame.
//
// Written as one text, in the parameter file and on brevant-relay's command line:
//   none | gap=3.5c | gap=20ms | delim=0D0A | delim=03,starts | len=8   [,modbus]
// A pause is N character times at the side's line (default 3.5, the Modbus RTU rule) or N
// milliseconds; a delimiter is written as hex digit pairs, blanks allowed ("0D 0A").
struct FrameRule {
    enum class Kind { None, Gap, Delimiter, Length };
    Kind kind = Kind::None;
    double gap = 3.5; // character times, or milliseconds with gapInMs
    bool gapInMs = false;
    QByteArray delimiter;         // 1..kMaxDelimiter bytes
    bool delimiterStarts = false; // the delimiter begins a frame instead of ending it
    int length = 0;               // 1..kMaxFrame
    bool modbus = false;

    bool operator==(const FrameRule&) const = default;
    bool active() const { return kind != Kind::None; }

    // The longest frame kept whole: a longer one is cut here and the cut is marked.
    static constexpr int kMaxFrame = 64 * 1024;
    static constexpr int kMaxDelimiter = 16;
    // The longest pause a rule may ask for.
    static constexpr double kMaxGapMs = 60000;
    static constexpr double kMaxGapChars = 100000;

    // The rule as written above, "gap=3.5c,modbus".
    QString text() const;
    // Reads a rule; false with `error` saying what is wrong, and the rule unchanged.
    static bool parse(const QString& text, FrameRule& rule, QString* error = nullptr);

    // The pause that ends a frame on a line, in microseconds (at least 1). Bits per
    // character: a start bit, the data bits, a parity bit unless none, the stop bits.
    qint64 gapMicroseconds(const SerialLine& line) const;
};

// The frame rules of both sides for a status line, as their texts: "Frames: gap=3.5c,modbus"
// when both sides cut by the same rule, "Frames A: gap=3.5c  B: none" when they differ, empty
// when neither side cuts frames.
QString frameRulesText(const FrameRule& sideA, const FrameRule& sideB);

// The CRC-16 of Modbus RTU (polynomial 0xA001 reflected, start 0xFFFF) of `count` bytes.
quint16 modbusCrc(const char* data, qsizetype count);

// The check of a Modbus RTU frame: its last two bytes are the CRC of the others, low byte
// first. A frame of fewer than 4 bytes (address, function, CRC) is bad with nothing to compare.
struct ModbusCheck {
    bool good = false;
    bool tooShort = false;
    quint16 expected = 0; // the CRC of the bytes before the last two
    quint16 got = 0;      // what the frame's last two bytes hold
    static ModbusCheck of(const char* data, qsizetype count);
    // "CRC expected 0x1234, got 0xABCD", or "Frame too short for a CRC" for a short one.
    QString text() const;
};
