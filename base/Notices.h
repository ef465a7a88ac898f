#pragma once

#include "base/SerialLine.h"
#include "base/Side.h"

#include <QByteArray>
#include <QString>
#include <functional>

// A hit as the views mark it: the `hitBytes` bytes of side A that came before the last
// `afterBytes` bytes of side A shown.
struct HitMark {
    int hitBytes = 0, afterBytes = 0;
    bool operator==(const HitMark&) const = default;
};

// The modem lines of a side's COM port as its panel shows them.
struct LineStates {
    enum class Kind {
        Closed,  // the side's COM port is not open
        Unknown, // the device has no modem lines (a pseudo-terminal)
        Known    // `bits` holds the lines as read
    };
    Kind kind = Kind::Closed;
    int bits = 0; // SerialDevice::ModemBit values: the inputs and the DTR and RTS driven

    bool operator==(const LineStates&) const = default;
};

// What the data path tells its front end: shown after the fact, never asked. Every call
// returns at once; where the engine runs on a thread of its own these calls are queued and
// reach the front end on its thread, in the order they were made (see EngineOutbox).
class Notices {
public:
    virtual ~Notices() = default;

    // A plain message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // A file the engine writes while traffic runs (the log, the recorder file, the terminal's
    // download capture) could not be written: it has been ended at its first failed write, and
    // `text` names it and the system's reason (see OutputFile). Shown as a message; a front
    // end that ends with a status (brevant-relay) also remembers it.
    virtual void fileWriteFailed(const QString& text) { showMessage(text); }
    // The reader of a live capture (a pipe, a fifo, a socket) went away: the capture has ended
    // at its first write after that. `text` says so as fileWriteFailed would; a front end that
    // serves a capture's reader (brevant-relay) ends its run instead.
    virtual void captureReaderGone(const QString& text) { fileWriteFailed(text); }
    // A side could not open its device (missing, held by another program, refused): the
    // message with its cause, which the window shows as a warning.
    virtual void deviceFailed(const QString& text) { showMessage(text); }

    // A side started or stopped: the panel shows what the engine now allows.
    virtual void sideStateChanged(Side) {}
    // Mirroring switched an output line: the "DTR" or "RTS" box of the side shows it.
    enum class Line { Dtr, Rts };
    virtual void showControlLine(Side, Line, bool /*on*/) {}
    // The modem lines of a side's COM port changed (also when it opened or closed).
    virtual void showLineStates(Side, const LineStates&) {}
    // The network link changed its state: `text` says it ("Listening on port 5000", ...);
    // empty when no side has it open.
    virtual void showNetworkState(Side, const QString& /*text*/) {}
    // A network client lost its server, or could not reach it, and tries again: `text` says
    // when ("Reconnecting to host:5000 in 2 s (attempt 2)"). Shown as the link's state; a front
    // end without a panel (brevant-relay) writes it as a line.
    virtual void networkReconnecting(Side side, const QString& text) {
        showNetworkState(side, text);
    }
    // The serial device of a side vanished and the side waits for it to come back: `text`
    // says so ("Waiting for /dev/ttyUSB0 to come back…"); empty once it is back or the side
    // stopped. A front end without a panel (brevant-relay) writes it as a line.
    virtual void showDeviceWaiting(Side, const QString& /*text*/) {}

    // The trigger's label changed: "Triggered !!!" on a hit, "Waiting ..." when it waits again.
    virtual void showTriggerState(const QString& /*label*/) {}
    // A trigger hit in the bytes of side A just shown: the views mark it.
    virtual void markTriggerHit(const HitMark&) {}
    // The trigger switched the display off.
    virtual void displaySwitchedOff() {}

    // Logging or the recorder started or stopped: the commands show what is now allowed.
    virtual void loggingStateChanged() {}
    // The files written now, for a status line ("Log: /tmp/t.log   Capture: bus.pcapng");
    // empty when none is.
    virtual void showRunningFiles(const QString& /*text*/) {}
    // The indicators "Logging activ !" and "Recorder activ !" (they blink while a side runs),
    // and the one of a capture for Wireshark (shown while it runs).
    enum class Indicator { Logging, Recorder, Capture };
    virtual void showIndicator(Indicator, bool /*visible*/) {}

    // A side stopped while another program still holds its virtual port, so the port could
    // not be deleted. `question` names that program; the front end may ask the user and try
    // again (BrevantEngine does). Without an answer the port stays until the side starts again
    // or the program ends.
    virtual void virtualPortHeld(Side, const QString& /*question*/) {}

    // Side B is the terminal: bytes relayed to it, for the terminal to show.
    virtual void terminalReceived(const QByteArray& /*bytes*/) {}
    // The terminal's download capture started or ended.
    virtual void terminalDownloadChanged(bool /*active*/) {}

    // The line of the side's COM port was changed while it runs (a program set its line on
    // the other side's virtual port): the side's settings took it (see
    // PortSettings::takeLine), and its panel shows them.
    virtual void showLineSettings(Side, const SerialLine&) {}

    // The line events (breaks, bytes with framing or parity errors, overruns) of each side
    // since the views were last cleared, after each new one.
    virtual void showLineEvents(qint64 /*countA*/, qint64 /*countB*/) {}
};

// Passes every notice on through forward(), as a call to make on the Notices that receives it.
// A class that carries notices elsewhere (to the front end's thread, to a front end that may be
// going) implements forward() and overrides only the notices it handles itself. A new notice
// is declared in Notices (with a default) and passed on here once.
class ForwardingNotices : public Notices {
public:
    using Call = std::function<void(Notices&)>;

    void showMessage(const QString& text) override {
        forward([text](Notices& n) { n.showMessage(text); });
    }

    void fileWriteFailed(const QString& text) override {
        forward([text](Notices& n) { n.fileWriteFailed(text); });
    }

    void captureReaderGone(const QString& text) override {
        forward([text](Notices& n) { n.captureReaderGone(text); });
    }

    void deviceFailed(const QString& text) override {
        forward([text](Notices& n) { n.deviceFailed(text); });
    }

    void sideStateChanged(Side side) override {
        forward([side](Notices& n) { n.sideStateChanged(side); });
    }

    void showControlLine(Side side, Line line, bool on) override {
        forward([side, line, on](Notices& n) { n.showControlLine(side, line, on); });
    }

    void showLineStates(Side side, const LineStates& lines) override {
        forward([side, lines](Notices& n) { n.showLineStates(side, lines); });
    }

    void showNetworkState(Side side, const QString& text) override {
        forward([side, text](Notices& n) { n.showNetworkState(side, text); });
    }

    void networkReconnecting(Side side, const QString& text) override {
        forward([side, text](Notices& n) { n.networkReconnecting(side, text); });
    }

    void showDeviceWaiting(Side side, const QString& text) override {
        forward([side, text](Notices& n) { n.showDeviceWaiting(side, text); });
    }

    void showTriggerState(const QString& label) override {
        forward([label](Notices& n) { n.showTriggerState(label); });
    }

    void markTriggerHit(const HitMark& mark) override {
        forward([mark](Notices& n) { n.markTriggerHit(mark); });
    }

    void displaySwitchedOff() override {
        forward([](Notices& n) { n.displaySwitchedOff(); });
    }

    void showRunningFiles(const QString& text) override {
        forward([text](Notices& n) { n.showRunningFiles(text); });
    }

    void loggingStateChanged() override {
        forward([](Notices& n) { n.loggingStateChanged(); });
    }

    void showIndicator(Indicator which, bool visible) override {
        forward([which, visible](Notices& n) { n.showIndicator(which, visible); });
    }

    void virtualPortHeld(Side side, const QString& question) override {
        forward([side, question](Notices& n) { n.virtualPortHeld(side, question); });
    }

    void terminalReceived(const QByteArray& bytes) override {
        forward([bytes](Notices& n) { n.terminalReceived(bytes); });
    }

    void terminalDownloadChanged(bool active) override {
        forward([active](Notices& n) { n.terminalDownloadChanged(active); });
    }

    void showLineSettings(Side side, const SerialLine& line) override {
        forward([side, line](Notices& n) { n.showLineSettings(side, line); });
    }

    void showLineEvents(qint64 countA, qint64 countB) override {
        forward([countA, countB](Notices& n) { n.showLineEvents(countA, countB); });
    }

protected:
    virtual void forward(Call call) = 0;
};
