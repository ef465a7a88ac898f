#pragma once

#include "logging/LogConfig.h"
#include "manipulation/ExchangeSet.h"
#include "manipulation/TriggerSettings.h"
#include "network/NetworkSettings.h"
#include "serial/PortSettings.h"
#include "settings/CFileNeu.h"
#include "terminal/TerminalSettings.h"
#include "traffic/SymbolTables.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Everything the parameter file carries.
struct Parameters {
    PortSettings sideA = PortSettings::defaults(true), sideB = PortSettings::defaults(false);
    ExchangeSets exchange; // stored[3] + working[3]
    TriggerSettings trigger;
    LogConfig log;
    NetworkSettings network;
    TerminalSettings terminal;
    SymbolTables symbols;
    bool useAsciiSymbols = false, useHexSymbols = false;
    int bytesPerRow = 16; // display bytes per row, 1..128
    QString identifier;
    bool checkForUpdate = true;
    // Lines behind the numbered ones whose key this version does not know: written back as
    // they were read.
    QStringList unknownKeyLines;

    bool operator==(const Parameters&) const = default;
};

// The format version in the header line "Datafile Brevant V6.01".
inline constexpr const char* kVersion = "6.01";
inline constexpr int kParameterLines = 635;
// Behind the numbered lines, settings of later versions follow as "key=value" lines, so that
// a reader that stops after line 635 still reads the file: NetworkProtocol=link|raw|rfc2217,
// PassSettingsA=0|1, PassSettingsB=0|1. A missing key keeps its default; a line with an
// unknown key is kept.

// Reads the parameter file at `path` over `p`. The values the file always carries are set to
// their defaults first; the others (handshake lines, eXchange sets, terminal settings, symbol
// tables, identifier, single-line logging, update check) keep what they had until read.
// Reading stops at the first line that cannot be read; everything read before stays in
// effect. True only if all lines were read. The caller shows the result in its controls.
bool LoadParameters(CFileNeu& file, const QString& path, Parameters& p);

// Writes all lines to `path` (an existing file is replaced), stamped with `now` in local
// time and `userName`. False if the file cannot be created or a write fails.
bool SaveParameters(CFileNeu& file, const QString& path, const Parameters& p,
                    const QString& userName, const QDateTime& now);
