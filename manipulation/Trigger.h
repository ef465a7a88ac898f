#pragma once

#include "manipulation/TriggerSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>

class SerialPort;

// The texts of the trigger label.
inline constexpr const char* kInactiveLabel = "Inactive";
inline constexpr const char* kWaitingLabel = "Waiting ...";
inline constexpr const char* kTriggeredLabel = "Triggered !!!";

// What the trigger found in one block.
struct TriggerResult {
    bool hit = false;        // the pattern was found ("Triggered !!!")
    bool waiting = false;    // the bytes after a hit reached the postscaler ("Waiting ...")
    bool deactivate = false; // ... and the display is to be switched off
    int patternLength = 0;
    int afterCount = 0; // bytes behind the pattern in the block of the hit
};

// Watches the stream of Comport A for the pattern, block by block. A pattern cut across
// reads is found: the bytes of a begun match are kept for the next block (fewer than the
// pattern, so the kept bytes stay small however the stream is cut).
class TriggerMatcher {
public:
    // Looks for the first hit in the kept bytes followed by `count` bytes of `block`, and
    // counts the bytes after a hit against the postscaler. The display is switched off and
    // "Waiting ..." reported only when the bytes after a hit reach the postscaler, never
    // before the first hit.
    TriggerResult matchTrigger(const TriggerSettings& settings, const char* block, int count);

    // Forgets a begun match (the settings changed, or the stream starts anew).
    void reset() { m_collected.clear(); }
    // Bytes kept for a begun match.
    int collected() const { return int(m_collected.size()); }

private:
    QByteArray m_collected; // the begun match from earlier blocks
    QByteArray m_joined;    // kept bytes followed by the block, reused between calls
    qint64 m_postCount = 0;
    bool m_counting = false;
};

// Reads the postscaler as C's atoi does: leading white space, a sign and the digits that
// follow; no number gives 0. Saturates at the limits of int instead of overflowing.
int parsePostscaler(const QString& text);

// The output pulse: on a hit the chosen line of Comport A's port goes to the pulse level,
// and back to the other level when the duration has passed. A hit during a pulse starts the
// duration again. On a port that is not open, setting the line does nothing.
class TriggerPulse {
public:
    explicit TriggerPulse(SerialPort& port);
    void start(const TriggerSettings& settings);
    // Ends the pulse now (the timer's end).
    void end();
    // Forgets a running pulse without touching the line (the port closes).
    void cancel() { m_timer.stop(); }
    // Called after the pulse switched its line, at its start and at its end.
    void setLinesChanged(std::function<void()> handler) { m_linesChanged = std::move(handler); }

private:
    SerialPort& m_port;
    std::function<void()> m_linesChanged;
    QTimer m_timer;
    // The line and level of the running pulse: its end restores that line even if the
    // settings change meanwhile.
    bool m_dtr = false, m_rts = false, m_levelHigh = true;
};
