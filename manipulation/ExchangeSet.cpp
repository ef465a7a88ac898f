#include "manipulation/ExchangeSet.h"

#include "settings/Cp1252.h"

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return 0;
}

} // namespace

void ExchangeSets::RebuildWorkingSets() {
    for (int i = 0; i < kExchangeSetCount; ++i) {
        working[i] = stored[i];
        if (working[i].addEnterSearch)
            working[i].searchBytes.append("\r\n");
        if (working[i].addEnterReplace)
            working[i].replaceBytes.append("\r\n");
    }
}

bool ExchangeSets::AnyStoredSetActive() const {
    for (const ExchangeSet& set : stored) {
        if (set.active)
            return true;
    }
    return false;
}

QByteArray ParseHexPairs(const QString& digits) {
    QByteArray bytes;
    for (qsizetype i = 0; i + 1 < digits.size() && bytes.size() < kMaxSequenceBytes; i += 2)
        bytes.append(char(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    return bytes;
}

QByteArray ParseSequence(const QString& text, bool asciiMode) {
    if (asciiMode)
        return toCp1252(text).left(kMaxSequenceBytes);
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    return ParseHexPairs(digits);
}

QString FormatSequence(const QByteArray& bytes, bool asciiMode) {
    if (asciiMode)
        return fromCp1252(bytes.left(kMaxSequenceBytes));
    QString text;
    text.reserve(bytes.size() * 3);
    for (char b : bytes)
        text += QStringLiteral("%1 ").arg(uint(quint8(b)), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}
