/*
 * Wraps a port control for one side. Open creates the port, making a second attempt through the
 * fallback, and then configures it; Close deletes the port only while it counts as open. The
 * control's DataReceived and LineChanged signals are passed on to the handlers that are set. Reads
 * go either to the caller's buffer or to the object's own receive buffer.
 */
#include "virtualport/CVirtualSerialPort.h"

#include <algorithm>

CVirtualSerialPort::CVirtualSerialPort() {
    // The control is the context object, so the forwarding ends with the control, which is a
    // member of this object. Without a handler, the signal is dropped.
    QObject::connect(&m_control, &VirtualPortControl::DataReceived, &m_control, [this](int count) {
        if (m_handler)
            m_handler(count);
    });
    QObject::connect(&m_control, &VirtualPortControl::LineChanged, &m_control,
                     [this](const SerialLine& line) {
                         if (m_lineHandler)
                             m_lineHandler(line);
                     });
}

bool CVirtualSerialPort::Open(const QString& name) {
    // The name is kept even when creating the port fails, while isOpen stays false.
    m_portName = name;
    if (!m_control.CreatePort(name) && !m_control.CreatePortFallback(name))
        return false;
    if (!m_control.ConfigureFlag(true) || !m_control.ConfigureValues(32, 16, 0, 0))
        return false;
    m_portOpen = true;
    return true;
}

QString CVirtualSerialPort::inUseText(const QString& portName, const QString& owner) {
    return QStringLiteral("Serial port '") + portName + QStringLiteral("' is in use by '") + owner +
           QStringLiteral("'!\nPlease close it there first. Otherwise I am unable to delete the "
                          "port!\n\nPress 'OK' after closing the port in the other "
                          "application!\n\nPress 'Cancel' to abort: the port then stays "
                          "for that program as long as Brevant runs!");
}

bool CVirtualSerialPort::Close() {
    if (!m_portOpen)
        return true;
    if (!m_control.DeletePort())
        return false;
    m_portOpen = false;
    m_portName.clear();
    return true;
}

QString CVirtualSerialPort::inUseQuestion() {
    return inUseText(m_portName, m_control.PortOwnerName());
}

bool CVirtualSerialPort::write(const char* data, int count) {
    return m_control.WriteBytes(data, count) == count;
}

int CVirtualSerialPort::read(char* buffer, int wanted) {
    return m_control.ReadBytes(buffer, &wanted);
}

int CVirtualSerialPort::read(int wanted) {
    // The request is capped at the size of the own buffer, so a larger one cannot run past it.
    return read(m_rxBuffer, std::min(wanted, kRxBufferSize));
}

void CVirtualSerialPort::setDataHandler(std::function<void(int)> handler) {
    m_handler = std::move(handler);
}

void CVirtualSerialPort::setLineHandler(std::function<void(const SerialLine&)> handler) {
    m_lineHandler = std::move(handler);
}
