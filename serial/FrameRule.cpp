/*
 * Reads and writes the text form of a FrameRule, turns a pause rule into microseconds at a line's
 * settings, and checks Modbus RTU frames by their CRC. parse() splits the text at commas, hands
 * the first part by its name to one of the value readers in the anonymous namespace, and reads the
 * rest as options. text() writes the same form back. ModbusCheck::of builds on modbusCrc, and its
 * text() reports the comparison.
 */
#include "serial/FrameRule.h"

#include "base/TextNumbers.h"

#include <QLocale>
#include <QStringList>
#include <array>
#include <cmath>

namespace {

// The shortest text that reads back to the same double, so 3.5 prints as "3.5" and 20 as "20".
QString numberText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Sets the message only when the caller asked for one and always returns false, so a reader can
// end with `return fail(...)` and parse() can write `ok = fail(...)`.
bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

bool parseGap(const QString& value, FrameRule& rule, QString* error) {
    QString number = value;
    bool ms = false;
    // The caller lowercased the value, so "20MS" arrives as "20ms" and leaves the number "20". A
    // bare number with neither suffix counts in character times.
    if (number.endsWith(QLatin1String("ms"))) {
        ms = true;
        number.chop(2);
    } else if (number.endsWith(QLatin1Char('c'))) {
        number.chop(1);
    }
    // An empty number ("gap=", "gap=c", "gap=ms") takes the default 3.5, so "gap=ms" means 3.5
    // milliseconds.
    bool ok = number.isEmpty();
    const double gap = ok ? 3.5 : number.toDouble(&ok);
    const double most = ms ? FrameRule::kMaxGapMs : FrameRule::kMaxGapChars;
    // The bound depends on the unit: up to 60000 for milliseconds and 100000 for character times.
    // The isfinite test turns away infinite and NaN results that a conversion can yield.
    if (!ok || !std::isfinite(gap) || gap <= 0 || gap > most)
        return fail(error, QStringLiteral("A pause is a number above 0 and up to %1, followed by "
                                          "c (character times) or ms: '%2'")
                               .arg(numberText(most), value));
    rule.kind = FrameRule::Kind::Gap;
    rule.gap = gap;
    rule.gapInMs = ms;
    return true;
}

bool parseDelimiter(const QString& value, FrameRule& rule, QString* error) {
    QString digits = value;
    // Blanks are dropped, so "0D 0A" reads as "0D0A". The digits must pair up and give at most
    // kMaxDelimiter bytes (32 digits), so an odd count such as "D0A" fails rather than being
    // guessed at.
    digits.remove(QLatin1Char(' '));
    bool allHex = !digits.isEmpty() && digits.size() % 2 == 0 &&
                  digits.size() <= 2 * FrameRule::kMaxDelimiter;
    for (const QChar c : digits)
        allHex = allHex && hexDigit(c) >= 0;
    if (!allHex)
        return fail(error, QStringLiteral("A delimiter is 1 to %1 bytes as hex digit pairs, "
                                          "such as 0D0A: '%2'")
                               .arg(FrameRule::kMaxDelimiter)
                               .arg(value));
    QByteArray bytes;
    // Each pair becomes one byte: "0D0A" gives 0x0D, then 0x0A.
    for (qsizetype i = 0; i < digits.size(); i += 2)
        bytes.append(hexPair(digits[i], digits[i + 1]));
    rule.kind = FrameRule::Kind::Delimiter;
    rule.delimiter = bytes;
    return true;
}

bool parseLength(const QString& value, FrameRule& rule, QString* error) {
    bool ok = false;
    // toInt takes whole numbers only, so "8.0" and "8 " both fail here.
    const int length = value.toInt(&ok);
    if (!ok || length < 1 || length > FrameRule::kMaxFrame)
        return fail(error, QStringLiteral("A frame length is a number from 1 to %1: '%2'")
                               .arg(FrameRule::kMaxFrame)
                               .arg(value));
    rule.kind = FrameRule::Kind::Length;
    rule.length = length;
    return true;
}

} // namespace

// Writes only the fields the kind uses. ",starts" follows only a delimiter, while ",modbus" may
// follow any kind, even none, just as parse() accepts them.
QString FrameRule::text() const {
    QString text;
    switch (kind) {
    case Kind::None:
        text = QStringLiteral("none");
        break;
    case Kind::Gap:
        text = QStringLiteral("gap=%1%2").arg(numberText(gap), gapInMs ? "ms" : "c");
        break;
    case Kind::Delimiter:
        text = QStringLiteral("delim=") + hexText(delimiter, HexGaps::none);
        if (delimiterStarts)
            text += QStringLiteral(",starts");
        break;
    case Kind::Length:
        text = QStringLiteral("len=%1").arg(length);
        break;
    }
    if (modbus)
        text += QStringLiteral(",modbus");
    return text;
}

QString frameRulesText(const FrameRule& sideA, const FrameRule& sideB) {
    if (!sideA.active() && !sideB.active())
        return {};
    // By their texts: a rule keeps values its kind does not use (a delimiter typed before the
    // choice went to a pause), which make no difference to the frames.
    const QString a = sideA.text(), b = sideB.text();
    if (a == b)
        return QStringLiteral("Frames: %1").arg(a);
    return QStringLiteral("Frames A: %1  B: %2").arg(a, b);
}

bool FrameRule::parse(const QString& text, FrameRule& rule, QString* error) {
    // Splitting an empty text still yields one empty part, so parts.front() always exists and an
    // empty text reads as "none".
    const QStringList parts = text.trimmed().split(QLatin1Char(','));
    FrameRule read;
    const QString first = parts.front().trimmed();
    // Without '=', left(-1) gives the whole part as the name and the value stays empty. A bare
    // "gap" therefore reads as 3.5 character times.
    const qsizetype equals = first.indexOf(QLatin1Char('='));
    const QString name = first.left(equals).trimmed().toLower();
    const QString value = equals < 0 ? QString() : first.mid(equals + 1).trimmed();
    bool ok = true;
    // A name that is empty but has '=' (such as "=5") also lands here and fails.
    if (name == QLatin1String("none") || name.isEmpty())
        ok = equals < 0 || fail(error, QStringLiteral("'none' takes no value"));
    else if (name == QLatin1String("gap"))
        ok = parseGap(value.toLower(), read, error);
    else if (name == QLatin1String("delim"))
        ok = parseDelimiter(value, read, error);
    else if (name == QLatin1String("len"))
        ok = parseLength(value, read, error);
    else
        ok = fail(error,
                  QStringLiteral("Unknown frame rule '%1' (none, gap=, delim=, len=)").arg(first));
    // Options are read only while everything so far was fine. "starts" is taken only after a
    // delimiter rule, so "len=8,starts" fails with an unknown option.
    for (qsizetype i = 1; ok && i < parts.size(); ++i) {
        const QString option = parts[i].trimmed().toLower();
        if (option == QLatin1String("modbus"))
            read.modbus = true;
        else if (option == QLatin1String("starts") && read.kind == Kind::Delimiter)
            read.delimiterStarts = true;
        else
            ok = fail(error, QStringLiteral("Unknown frame option '%1'").arg(parts[i].trimmed()));
    }
    // `read` began as a default rule, so the fields that the new kind does not use are reset. On
    // failure `rule` is left as it was.
    if (ok)
        rule = read;
    return ok;
}

// For example, a 3.5 character pause at 9600 baud with 8 data bits, no parity and 1 stop bit: bits
// = 1+8+0+1 = 10, and 3.5*10*1e6/9600 = 3645.8, which rounds to 3646 µs. "gap=20ms" gives 20000
// µs.
qint64 FrameRule::gapMicroseconds(const SerialLine& line) const {
    if (gapInMs)
        return std::max<qint64>(1, std::llround(gap * 1000));
    const int bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    // A rate of at least 1 keeps the division defined for a line whose rate is 0.
    const double rate = std::max(1, line.baudRate);
    return std::max<qint64>(1, std::llround(gap * bits * 1e6 / rate));
}

quint16 modbusCrc(const char* data, qsizetype count) {
    // Built once, at compile time: each entry is the CRC step for one byte value, shifting right 8
    // times and xoring in 0xA001 whenever a 1 bit falls out.
    static constexpr auto table = [] {
        std::array<quint16, 256> t{};
        for (int v = 0; v < 256; ++v) {
            quint16 crc = quint16(v);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            t[v] = crc;
        }
        return t;
    }();
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < count; ++i)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(data[i])) & 0xFF]);
    return crc;
}

ModbusCheck ModbusCheck::of(const char* data, qsizetype count) {
    ModbusCheck check;
    // Here `good` stays false, and expected and got stay 0.
    if (count < 4) {
        check.tooShort = true;
        return check;
    }
    check.expected = modbusCrc(data, count - 2);
    // Low byte first: trailing bytes 0x34 0x12 give 0x1234.
    check.got = quint16(quint8(data[count - 2]) | (quint8(data[count - 1]) << 8));
    check.good = check.expected == check.got;
    return check;
}

QString ModbusCheck::text() const {
    if (tooShort)
        return QStringLiteral("Frame too short for a CRC");
    const auto hex4 = [](quint16 v) {
        // toUpper also raises the prefix, so replace turns it back: 0xabcd becomes "0XABCD", then
        // "0xABCD".
        return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    };
    return QStringLiteral("CRC expected %1, got %2").arg(hex4(expected), hex4(got));
}
