#pragma once

#include "logging/FileRing.h"

#include <QDateTime>
#include <QString>

// How the log file looks. The defaults are the values a parameter file is read over.
struct LogConfig {
    enum Layout { SingleHex = 0, PlainAscii = 1, Complex = 2 };
    enum Content { AsciiOnly = 0, Both = 1, HexOnly = 2 };

    bool enabled = true;
    int layout = Complex;
    int content = Both;
    bool paragraph = true;
    bool singleLine = false;
    bool addPortNames = true;
    bool timestamp = true;
    bool asciiSymbols = true;
    bool hexSymbols = true;
    int bytesPerRow = 16; // 1..48
    bool paragraphAfterTimeout = false;
    int timeoutMs = 100; // 1..5000
    bool usePortNumber = true;
    QString nameA;
    QString nameB;
    bool logA = true;
    bool logB = true;
    bool milliseconds = false;
    // A ring of numbered files instead of one file (see FileRing); no limit: one file.
    RingRule ring;

    bool operator==(const LogConfig&) const = default;
};

// "Brevant_<yymmdd_hhmm>.<extension>" in local time: the name offered for a new log, recorder
// file or capture.
inline QString proposedLogFileName(const QString& extension, const QDateTime& now) {
    return QStringLiteral("Brevant_%1.%2")
        .arg(now.toString(QStringLiteral("yyMMdd_HHmm")), extension);
}
