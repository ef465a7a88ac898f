#pragma once

#include <QString>
#include <array>

// The texts the display shows for each byte value when display symbols are switched on:
// one table for the Hex view, one for the ASCII view.
struct SymbolTables {
    // The longest symbol kept: as many characters as the widest row shows (128 bytes a row).
    // Longer ones are cut when read from a parameter file, typed in the dialog, or shown.
    static constexpr int kMaxSymbolLength = 128;

    std::array<QString, 256> hex;
    std::array<QString, 256> ascii;

    SymbolTables() { setDefaults(); }
    void setDefaults();

    bool operator==(const SymbolTables&) const = default;
};

// "NUL" .. "US" for 0..31, two upper-case hex digits from 32 on.
QString defaultHexSymbol(int value);
// The character 127 for 0..31, the Windows-1252 character of the byte from 32 on.
QString defaultAsciiSymbol(int value);
