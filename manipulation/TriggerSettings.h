#pragma once

#include <QByteArray>
#include <QString>

// What the trigger watches for in the stream of Comport A and what a hit does.
struct TriggerSettings {
    bool active = false;
    bool asciiMode = true; // the pattern is typed as characters (true) or hex digit pairs
    QByteArray pattern;    // at most 80 bytes
    int postscaler = 0;    // bytes after a hit until the trigger waits again
    bool autoDeactivate = true;

    bool outputActive = false; // a hit pulses a control line of Comport A
    bool useDtr = true;
    bool useRts = false;
    bool levelHigh = true; // the line is on during the pulse
    int durationMs = 100;

    int patternLength() const { return int(pattern.size()); }
    // Back to the defaults.
    void reset() { *this = TriggerSettings(); }

    bool operator==(const TriggerSettings&) const = default;
};

// As parseSequence, except that in hex mode blanks are not removed: a blank counts as the
// digit 0 of its pair ("0D 0A" gives 0x0D, 0x00).
QByteArray parsePattern(const QString& text, bool asciiMode);
// ASCII mode: the bytes as characters. Hex mode: two upper-case digits per byte, nothing
// between them ("0D0A").
QString formatPattern(const QByteArray& bytes, bool asciiMode);
