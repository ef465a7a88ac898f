#pragma once

#include "virtualport/VirtualPortControl.h"

#include <QString>
#include <functional>

// The virtual serial port of one side: opens and deletes its port through the control,
// writes the blocks relayed to the side and hands the control's dataReceived and lineChanged
// to the side's handlers.
class VirtualPort {
public:
    static constexpr int kRxBufferSize = 10240;

    VirtualPort();
    VirtualPort(const VirtualPort&) = delete;
    VirtualPort& operator=(const VirtualPort&) = delete;

    // Makes the port `name` ("COM7"), its line set to `line` (the other side's, so that a
    // program that restores the line it found when it ends leaves that side as it was). False
    // when the control cannot make it; the side then does not start.
    bool open(const QString& name, const SerialLine& line);
    // Deletes the port. False while another program holds it: the port then stays and still
    // counts as open (the question inUseQuestion() lets the user free it and try again).
    // True when the port is gone or was never open.
    bool close();
    // The question for the user while another program holds the port: it names the program.
    QString inUseQuestion();

    // A block relayed to the side. False when the control could not take all of it.
    bool write(const char* data, int count);
    // Reads up to `wanted` waiting bytes into `buffer`; the number read.
    int read(char* buffer, int wanted);
    // The same into the port's own receive buffer (kRxBufferSize bytes).
    int read(int wanted);
    const char* rxBuffer() const { return m_rxBuffer; }

    // Called with the number of waiting bytes when the program on the port wrote. Without a
    // handler nothing is read and the bytes wait in the port.
    void setDataHandler(std::function<void(int count)> handler);
    // Called when the program on the port set another line (see VirtualPortControl).
    void setLineHandler(std::function<void(const SerialLine&)> handler);

    // Why the last Open failed (see VirtualPortControl::failureCause).
    const QString& failureCause() const { return m_control.failureCause(); }

    bool isOpen() const { return m_portOpen; }
    const QString& portName() const { return m_portName; }
    VirtualPortControl& control() { return m_control; }

    static QString inUseText(const QString& portName, const QString& owner);

private:
    VirtualPortControl m_control;
    bool m_portOpen = false;
    QString m_portName;
    std::function<void(int)> m_handler;
    std::function<void(const SerialLine&)> m_lineHandler;
    char m_rxBuffer[kRxBufferSize] = {};
};
