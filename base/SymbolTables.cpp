/*
 * Builds the default display symbols for each byte value. setDefaults fills both 256-entry tables
 * from the two functions below.
 */
#include "base/SymbolTables.h"

#include "base/Cp1252.h"
#include "base/TextNumbers.h"

QString defaultHexSymbol(int value) {
    static const char* const kControlNames[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    // Masking to the low byte makes any int a valid index, so 256 maps to 0 (NUL) and -1 to 255.
    value &= 0xFF;
    if (value < 32)
        return QString::fromLatin1(kControlNames[value]);
    return hexByte(quint8(value));
}

QString defaultAsciiSymbol(int value) {
    value &= 0xFF;
    // Every control byte shows the same character 127, so they are told apart only in the Hex
    // view.
    if (value < 32)
        return QString(QChar(char16_t(127)));
    return QString(cp1252Char(quint8(value)));
}

void SymbolTables::setDefaults() {
    for (int i = 0; i < 256; ++i) {
        hex[i] = defaultHexSymbol(i);
        ascii[i] = defaultAsciiSymbol(i);
    }
}
