#pragma once

#include "engine/FrontEnd.h"
#include "traffic/TrafficDisplay.h"

#include <QByteArray>
#include <QStringList>
#include <utility>
#include <vector>

// A front end that answers from a script and records what the engine told the user and
// what the display stage showed.
class FakeFrontEnd : public FrontEnd, public DisplaySink {
public:
    QStringList messages;
    QStringList questions;
    bool answerYes = true;
    QString fileToOpen; // empty: the user cancels
    QString fileToSave;
    int commits = 0;
    std::vector<Side> stateChanges;
    struct LineShown {
        Side side;
        Line line;
        bool on;
    };
    std::vector<LineShown> linesShown;
    struct Shown {
        Side side;
        QString ascii, hex;
    };
    std::vector<Shown> traffic;
    qint64 totalA = 0, totalB = 0;
    QByteArray terminalShown; // what was relayed to the terminal
    std::vector<bool> downloadStates;
    QStringList lineSettings;  // "Comport B: 57600 8O2"
    QStringList networkStates; // "Comport A: Connected to 127.0.0.1:5000"

    void showMessage(const QString& text) override { messages << text; }
    // Shown as a message, and kept apart as well.
    QStringList writeFailures;
    void fileWriteFailed(const QString& text) override {
        writeFailures << text;
        messages << text;
    }
    bool askYesNo(const QString& text, bool) override {
        questions << text;
        return answerYes;
    }
    QString chooseFileToOpen(const QString&, const QString&, const QString&) override {
        return fileToOpen;
    }
    QString chooseFileToSave(const QString&, const QString&, const QString&) override {
        return fileToSave;
    }
    void commitEdits() override { ++commits; }
    void sideStateChanged(Side side) override { stateChanges.push_back(side); }
    void showControlLine(Side side, Line line, bool on) override {
        linesShown.push_back({side, line, on});
    }

    void terminalReceived(const QByteArray& bytes) override { terminalShown += bytes; }
    void terminalDownloadChanged(bool active) override { downloadStates.push_back(active); }
    void showLineSettings(Side side, const SerialLine& line) override {
        lineSettings << sideName(side) + QStringLiteral(": ") + line.text();
    }
    std::pair<qint64, qint64> lineEvents{0, 0};
    void showLineEvents(qint64 a, qint64 b) override { lineEvents = {a, b}; }
    void showNetworkState(Side side, const QString& text) override {
        networkStates << sideName(side) + QStringLiteral(": ") + text;
    }
    QStringList deviceWaiting; // "Comport A: Waiting for /dev/pts/3 to come back…"
    void showDeviceWaiting(Side side, const QString& text) override {
        deviceWaiting << sideName(side) + QStringLiteral(": ") + text;
    }

    void showTraffic(Side side, const QString& ascii, const QString& hex) override {
        traffic.push_back({side, ascii, hex});
    }
    void showTotals(qint64 a, qint64 b) override {
        totalA = a;
        totalB = b;
    }
    void clearTraffic() override { traffic.clear(); }

    // The hex text shown for one side, all blocks joined.
    QString hexOf(Side side) const {
        QString all;
        for (const Shown& s : traffic) {
            if (s.side == side)
                all += s.hex;
        }
        return all;
    }
};
