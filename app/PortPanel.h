#pragma once

#include "app/LinePanel.h"
#include "engine/FrontEnd.h"
#include "serial/PortSettings.h"
#include "widgets/ControlIds.h"

#include <QGroupBox>
#include <QList>
#include <QPair>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The panel "Comport A" or "Comport B": edits the side's PortSettings. Every click stores
// the panel into the record at once; showSettings() shows a record again after loading.
class PortPanel : public QGroupBox {
    Q_OBJECT
public:
    PortPanel(Side side, PortSettings& settings, bool compact, QWidget* parent = nullptr);

    void showSettings();  // record -> controls
    void storeSettings(); // controls -> record
    // The port, rate, parity, data bits and stop bits of the record (its line changed).
    void showLineValues();
    // After "&Open...": the rate list shows only an entry that equals the rate exactly.
    void showRateExactly();
    // "Get It": the typed custom rate becomes the rate, if it is one.
    void takeCustomRate();
    // While the side runs its settings are locked; the line boxes stay usable only while
    // the side's COM port is open.
    void setRunning(bool started, bool serialOpen);
    // Mirroring shows a line state without storing it.
    void showLine(FrontEnd::Line line, bool on);
    // The indicators of the modem lines: CTS, DSR, DCD and RI as read, DTR and RTS as driven.
    // Each is named "<side>.<line>" ("A.CTS") and carries its state ("on", "off", "unknown"
    // or "closed") in the property "state".
    void showLineStates(const LineStates& lines);
    // The state of the network link while this side has it; empty hides it.
    void showNetworkState(const QString& text);
    // The side waits for its vanished serial device ("Waiting for /dev/ttyUSB0 to come
    // back…"); empty hides it.
    void showDeviceWaiting(const QString& text);
    // Folded, the panel is one line: port, rate, Start and Stop (and Terminal) and the side's
    // state; the rest comes back when it unfolds. The views take the room it leaves.
    void setFolded(bool folded);
    bool isFolded() const { return m_folded; }

    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* terminalButton() const { return m_terminal; }
    QPushButton* configureButton() const { return m_configure; }

signals:
    void lineClicked(FrontEnd::Line line); // "DTR" or "RTS", already stored
    void autoClicked();                    // "Auto", already stored
    void passClicked();                    // "Pass the application's settings on", stored

private:
    void onSerialClicked();
    void onVirtualClicked();
    void showState();

    PortSettings& m_settings;
    LinePanel* m_lines;
    QCheckBox* m_dtr;
    QCheckBox* m_rts;
    QCheckBox* m_auto;
    QCheckBox* m_serial;
    QCheckBox* m_network;
    QCheckBox* m_virtual;
    QCheckBox* m_pass;
    QPushButton* m_start;
    QPushButton* m_stop;
    QPushButton* m_terminal = nullptr;
    QPushButton* m_configure;
    QList<QPair<int, QLabel*>> m_lineIndicators; // SerialDevice::ModemBit and its indicator
    QLabel* m_networkState;
    QString m_networkText;
    QLabel* m_deviceState;
    QString m_deviceText;
    QHBoxLayout* m_foldedRow;
    QHBoxLayout* m_buttons;
    QLabel* m_state;                // the side's state in the folded line
    QList<QWidget*> m_unfoldedOnly; // what a folded panel hides
    bool m_started = false;
    bool m_folded = false;
};
