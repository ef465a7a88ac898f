#pragma once

#include "base/SymbolTables.h"

// How the views and the row writer show bytes: the row width and the symbol tables.
struct DisplaySettings {
    SymbolTables symbols;
    bool useAsciiSymbols = false, useHexSymbols = false;
    int bytesPerRow = 16; // display bytes per row, 1..128

    bool operator==(const DisplaySettings&) const = default;
};
