#include "manipulation/TriggerSettings.h"

#include "manipulation/ExchangeSet.h"
#include "settings/Cp1252.h"
#include "settings/TextNumbers.h"

QByteArray ParsePattern(const QString& text, bool asciiMode) {
    if (asciiMode)
        return ParseSequence(text, true);
    return ParseHexPairs(text);
}

QString FormatPattern(const QByteArray& bytes, bool asciiMode) {
    if (asciiMode)
        return fromCp1252(bytes);
    return hexText(bytes, HexGaps::none);
}
