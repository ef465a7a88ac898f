#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>
#include <array>
#include <limits>

// Numbers in texts: the leading decimal number of a typed or stored text, hex digits, and
// bytes written as upper-case hex digits.

// Which blanks may come before a leading decimal number.
enum class LeadingBlanks {
    none,    // the number starts at the first character
    cBlanks, // ' ' and '\t' '\n' '\v' '\f' '\r', as the C library's isspace
    spaces,  // every character QChar::isSpace counts, Unicode spaces among them
};

// How a leading decimal number is read: the blanks before it, whether a '+' or '-' may
// come first, and the largest magnitude; more digits saturate there instead of
// overflowing.
struct DecimalRules {
    LeadingBlanks blanks = LeadingBlanks::cBlanks;
    bool sign = true;
    qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
};

// The leading decimal number of a text: the blanks and the sign the rules allow, then the
// digits that follow; anything else ends it, no digits give 0. The magnitude saturates at
// rules.limit (which must be >= 0), a '-' makes it negative.
qint64 leadingDecimal(QStringView text, const DecimalRules& rules);
qint64 leadingDecimal(QByteArrayView text, const DecimalRules& rules);
// As the C library's atoi reads a text, except that a number beyond the range of int
// saturates at INT_MIN or INT_MAX.
int leadingInt(QStringView text);
int leadingInt(QByteArrayView text);

// The value 0..15 of one hex digit ('0'..'9', 'A'..'F', 'a'..'f'); -1 for any other character.
int hexDigit(QChar c);
// The byte two hex digits stand for, first × 16 + second; a character that is no hex digit
// counts 0 ("0d" is 0x0D, "G5" 0x05, "7 " 0x70).
char hexPair(QChar first, QChar second);

// The two upper-case hex digits of every byte value: kHexPairs[0x4F] is {'4', 'F'}.
inline constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (int v = 0; v < 256; ++v)
        pairs[v] = {digits[v >> 4], digits[v & 15]};
    return pairs;
}();

// Writes the two upper-case hex digits of a byte at `to` and returns the end.
inline char* putHexByte(quint8 byte, char* to) {
    to[0] = kHexPairs[byte][0];
    to[1] = kHexPairs[byte][1];
    return to + 2;
}
inline QChar* putHexByte(quint8 byte, QChar* to) {
    to[0] = QLatin1Char(kHexPairs[byte][0]);
    to[1] = QLatin1Char(kHexPairs[byte][1]);
    return to + 2;
}

// A byte as two upper-case hex digits, "4F".
QString hexByte(quint8 byte);

// A text from outside (a program's name, a peer's words) for a message or a terminal: control
// characters are written as text, "\n", "\r", "\t" and "\x1b", so that they cannot forge lines
// or reach a terminal as escapes; a backslash stays as it is. With `keepLineBreaks` a message's
// own line feeds and tabs stay.
QString controlsAsText(const QString& text, bool keepLineBreaks = false);

// What separates the bytes of a hex text.
enum class HexGaps {
    none,    // "4142"
    between, // "41 42"
    after,   // "41 42 ": a blank behind every byte
};
// Bytes as upper-case hex digits, written into one text of the exact size.
QString hexText(QByteArrayView bytes, HexGaps gaps);

// A text as one line of a file: UTF-8 with a backslash, a line feed and a carriage return
// written as \\, \n and \r. unescapedLine() reads it back; false for a backslash that
// stands before anything else or at the end.
QByteArray escapedLine(const QString& text);
bool unescapedLine(QByteArrayView line, QString& text);
