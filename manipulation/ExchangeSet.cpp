/*
 * Turns typed sequences into bytes and back, and derives from the stored sets the working sets
 * that the stream is matched against.
 */
#include "manipulation/ExchangeSet.h"

#include "base/Cp1252.h"
#include "base/TextNumbers.h"

void ExchangeSets::rebuildWorkingSets() {
    for (int i = 0; i < kExchangeSetCount; ++i) {
        working[i] = stored[i];
        // The CR LF goes on top of up to 80 typed bytes, so a working sequence can reach 82 bytes.
        if (working[i].addEnterSearch)
            working[i].searchBytes.append("\r\n");
        if (working[i].addEnterReplace)
            working[i].replaceBytes.append("\r\n");
    }
}

bool ExchangeSets::anyStoredSetActive() const {
    for (const ExchangeSet& set : stored) {
        if (set.active)
            return true;
    }
    return false;
}

QByteArray parseHexPairs(const QString& digits) {
    QByteArray bytes;
    // The test i + 1 < size drops an odd last digit: "0D0" gives the single byte 0x0D.
    for (qsizetype i = 0; i + 1 < digits.size() && bytes.size() < kMaxSequenceBytes; i += 2)
        bytes.append(hexPair(digits[i], digits[i + 1]));
    return bytes;
}

QByteArray parseSequence(const QString& text, bool asciiMode) {
    if (asciiMode)
        return toCp1252(text).left(kMaxSequenceBytes);
    QString digits = text;
    // Blanks are removed before pairing, so "0D 0A" and "0D0A" both give 0x0D, 0x0A, and the gaps
    // that formatSequence writes parse back.
    digits.remove(QLatin1Char(' '));
    return parseHexPairs(digits);
}

QString formatSequence(const QByteArray& bytes, bool asciiMode) {
    if (asciiMode)
        return fromCp1252(bytes.left(kMaxSequenceBytes));
    return hexText(bytes, HexGaps::after);
}
