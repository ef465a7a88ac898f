/*
 * Converts the trigger pattern between typed text and bytes. Hex is written without gaps because
 * parsePattern reads a blank as a digit.
 */
#include "manipulation/TriggerSettings.h"

#include "base/Cp1252.h"
#include "base/TextNumbers.h"
#include "manipulation/ExchangeSet.h"

QByteArray parsePattern(const QString& text, bool asciiMode) {
    if (asciiMode)
        return parseSequence(text, true);
    return parseHexPairs(text);
}

QString formatPattern(const QByteArray& bytes, bool asciiMode) {
    if (asciiMode)
        return fromCp1252(bytes);
    return hexText(bytes, HexGaps::none);
}
