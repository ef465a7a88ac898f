/*
 * Reads leading decimal numbers from texts of QChar or of bytes, following the blanks, sign and
 * limit of DecimalRules, and writes bytes as upper-case hex digits from the kHexPairs table.
 * leadingInt clamps the 64-bit result into int, and hexText sizes its text before filling it with
 * putHexByte. controlsAsText makes outside text printable, and escapedLine keeps a text on one
 * line, which unescapedLine reads back.
 */
#include "base/TextNumbers.h"

#include <algorithm>

namespace {

bool isBlank(char16_t c, LeadingBlanks blanks) {
    switch (blanks) {
    case LeadingBlanks::none:
        return false;
    case LeadingBlanks::cBlanks:
        // The range '\t'..'\r' is 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
        // carriage return.
        return c == ' ' || (c >= '\t' && c <= '\r');
    case LeadingBlanks::spaces:
        return QChar::isSpace(c);
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

// One reader for texts of QChar and of bytes; a byte is read as the Latin-1 character of
// its value.
template <class Text, class Code>
qint64 readLeadingDecimal(const Text& text, const DecimalRules& rules, Code code) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(code(text[i]), rules.blanks))
        ++i;
    bool negative = false;
    if (rules.sign && i < n && (code(text[i]) == '+' || code(text[i]) == '-'))
        negative = code(text[i++]) == '-';
    qint64 value = 0;
    for (; i < n && code(text[i]) >= '0' && code(text[i]) <= '9'; ++i)
        value = std::min<qint64>(value * 10 + (code(text[i]) - '0'), rules.limit);
    // With the default limit, "-2147483648" gives exactly INT_MIN, while "2147483648" is later
    // clamped to INT_MAX by saturatedInt.
    return negative ? -value : value;
}

int saturatedInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

qint64 leadingDecimal(QStringView text, const DecimalRules& rules) {
    return readLeadingDecimal(text, rules, [](QChar c) { return c.unicode(); });
}

qint64 leadingDecimal(QByteArrayView text, const DecimalRules& rules) {
    // Going through quint8 makes a byte 0xE9 become U+00E9 and not a sign-extended negative value.
    return readLeadingDecimal(text, rules, [](char c) { return char16_t(quint8(c)); });
}

int leadingInt(QStringView text) {
    return saturatedInt(leadingDecimal(text, DecimalRules()));
}

int leadingInt(QByteArrayView text) {
    return saturatedInt(leadingDecimal(text, DecimalRules()));
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

char hexPair(QChar first, QChar second) {
    // A -1 from hexDigit is raised to 0, so "G5" gives 0 * 16 + 5.
    return char(std::max(0, hexDigit(first)) * 16 + std::max(0, hexDigit(second)));
}

QString hexByte(quint8 byte) {
    QString text(2, Qt::Uninitialized);
    putHexByte(byte, text.data());
    return text;
}

QString controlsAsText(const QString& text, bool keepLineBreaks) {
    QString shown;
    shown.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // A character counts as printable from space upward, except DEL 0x7F and the range 0x80 to
        // 0x9F.
        if ((u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0)) ||
            (keepLineBreaks && (u == u'\n' || u == u'\t'))) {
            shown += c;
            continue;
        }
        switch (u) {
        case u'\n':
            shown += QStringLiteral("\\n");
            break;
        case u'\r':
            shown += QStringLiteral("\\r");
            break;
        case u'\t':
            shown += QStringLiteral("\\t");
            break;
        default:
            // Only code units below 0x20, 0x7F and 0x80 to 0x9F get here, and each fits a byte;
            // ESC 0x1B becomes "\x1b".
            shown += QStringLiteral("\\x") + hexByte(quint8(u)).toLower();
            break;
        }
    }
    return shown;
}

QString hexText(QByteArrayView bytes, HexGaps gaps) {
    const qsizetype n = bytes.size();
    // Returning early here keeps 3 * n - 1 from becoming -1 and keeps from[0] from being read.
    if (n == 0)
        return QString();
    // For 3 bytes: none gives 6, after gives 9 ("41 42 43 "), and between gives 8.
    const qsizetype size = gaps == HexGaps::none    ? 2 * n
                           : gaps == HexGaps::after ? 3 * n
                                                    : 3 * n - 1;
    QString text(size, Qt::Uninitialized);
    QChar* to = text.data();
    const auto* from = reinterpret_cast<const quint8*>(bytes.data());
    // One loop per layout, so that the loop itself decides nothing per byte.
    switch (gaps) {
    case HexGaps::none:
        for (qsizetype i = 0; i < n; ++i)
            to = putHexByte(from[i], to);
        break;
    case HexGaps::between:
        to = putHexByte(from[0], to);
        for (qsizetype i = 1; i < n; ++i) {
            *to++ = QLatin1Char(' ');
            to = putHexByte(from[i], to);
        }
        break;
    case HexGaps::after:
        for (qsizetype i = 0; i < n; ++i) {
            to = putHexByte(from[i], to);
            *to++ = QLatin1Char(' ');
        }
        break;
    }
    return text;
}

QByteArray escapedLine(const QString& text) {
    QByteArray out;
    // A multibyte UTF-8 sequence never holds the bytes for '\\', '\n' or '\r', since these are
    // below 0x80, so it passes through unchanged.
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool unescapedLine(QByteArrayView line, QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        // A backslash as the last byte has nothing to escape, so it fails.
        if (++i == line.size())
            return false;
        const char c = line[i];
        if (c == '\\')
            out += '\\';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else
            return false;
    }
    // `text` is assigned only on success; on false it keeps what it held.
    text = QString::fromUtf8(out);
    return true;
}
