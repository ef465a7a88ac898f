#include "manipulation/TriggerSettings.h"

#include "manipulation/ExchangeSet.h"
#include "settings/Cp1252.h"

QByteArray ParsePattern(const QString& text, bool asciiMode) {
    if (asciiMode)
        return ParseSequence(text, true);
    return ParseHexPairs(text);
}

QString FormatPattern(const QByteArray& bytes, bool asciiMode) {
    if (asciiMode)
        return fromCp1252(bytes);
    QString text;
    text.reserve(bytes.size() * 2);
    for (char b : bytes)
        text += QStringLiteral("%1").arg(uint(quint8(b)), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}
