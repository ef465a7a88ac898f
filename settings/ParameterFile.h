#pragma once

#include "BrevantVersion.h" // kVersion, also the format version in "Datafile Brevant V6.01"
#include "base/LineFile.h"
#include "logging/LogConfig.h"
#include "manipulation/ExchangeSet.h"
#include "manipulation/TriggerSettings.h"
#include "network/NetworkSettings.h"
#include "serial/PortSettings.h"
#include "terminal/TerminalSettings.h"
#include "traffic/DisplaySettings.h"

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
    DisplaySettings display;
    QString identifier;
    bool checkForUpdate = true;
    // Lines behind the numbered ones whose key this version does not know: written back as
    // they were read (their bytes, without the line end).
    QByteArrayList unknownKeyLines;

    bool operator==(const Parameters&) const = default;
};

inline constexpr int kParameterLines = 635;
// Behind the numbered lines, settings of later versions follow as "key=value" lines, so that
// a reader that stops after line 635 still reads the file: NetworkProtocol=link|raw|rfc2217,
// Reconnect=0|1 (a network client connects again after a loss; 1 when missing),
// PassSettingsA=0|1, PassSettingsB=0|1, FramesA=<rule>, FramesB=<rule> (as FrameRule::text()
// writes it; written only for a rule in use), LogRotate=<rule> (the log's numbered files, as
// RingRule::text() writes it, "size=10M,daily,files=7"; written only for a log that uses
// them), ComPortRole=auto|client|server (written only when not auto), and the terminal's
// TerminalLineEnd=none|CR|LF|CRLF, TerminalLineHex=0|1, TerminalShowHex=0|1,
// TerminalNewline=LF|CR|CRLF|auto (each written only when it differs from its default: CRLF,
// 0, 0, LF). A missing key keeps its default; a line with an unknown key is kept.

// Reads the parameter file at `path` over `p`. The values the file always carries start from
// their defaults; the others (handshake lines, eXchange sets, terminal settings, symbol
// tables, identifier, single-line logging, update check) keep what they had until read.
// The file is read into a copy: `p` takes it only when every line was read. True then; false
// (and `p` as it was) for a missing file, a wrong header or a line that cannot be read.
bool loadParameters(LineFile& file, const QString& path, Parameters& p);

// Writes all lines to `path`, stamped with `now` in local time and `userName`. The lines go
// into a new file in the same folder, which then replaces `path` (a link is followed, the
// mode of the file it replaces is kept); a device is written in place. False if the file
// cannot be created, a write fails or it cannot replace `path`: the previous file is then
// left as it was.
bool saveParameters(LineFile& file, const QString& path, const Parameters& p,
                    const QString& userName, const QDateTime& now);
