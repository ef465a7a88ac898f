/*
 * Wraps a side's virtual port on VirtualPortControl in the same way, with open also setting the
 * line. After dataReceived the control stops reporting data until readBytes runs, so each read
 * here re-arms the next dataReceived.
 */
#include "virtualport/VirtualPort.h"

#include <algorithm>

VirtualPort::VirtualPort() {
    QObject::connect(&m_control, &VirtualPortControl::dataReceived, &m_control, [this](int count) {
        if (m_handler)
            m_handler(count);
    });
    QObject::connect(&m_control, &VirtualPortControl::lineChanged, &m_control,
                     [this](const SerialLine& line) {
                         if (m_lineHandler)
                             m_lineHandler(line);
                     });
}

bool VirtualPort::open(const QString& name, const SerialLine& line) {
    m_portName = name;
    if (!m_control.createPort(name) && !m_control.createPortFallback(name))
        return false;
    // setLine needs the pty, so it comes after creation and before the flag and values are
    // configured.
    m_control.setLine(line);
    if (!m_control.configureFlag(true) || !m_control.configureValues(32, 16, 0, 0))
        return false;
    m_portOpen = true;
    return true;
}

QString VirtualPort::inUseText(const QString& portName, const QString& owner) {
    return QStringLiteral("Serial port '") + portName + QStringLiteral("' is in use by '") + owner +
           QStringLiteral("'!\nPlease close it there first. Otherwise I am unable to delete the "
                          "port!\n\nPress 'OK' after closing the port in the other "
                          "application!\n\nPress 'Cancel' to abort: the port then stays "
                          "for that program as long as Brevant runs!");
}

bool VirtualPort::close() {
    if (!m_portOpen)
        return true;
    // deletePort fails while another program has the slave open or holds the device. The port then
    // stays open and its name is kept.
    if (!m_control.deletePort())
        return false;
    m_portOpen = false;
    m_portName.clear();
    return true;
}

QString VirtualPort::inUseQuestion() {
    return inUseText(m_portName, m_control.portOwnerName());
}

bool VirtualPort::write(const char* data, int count) {
    // The control queues what the pty cannot take at once, so false means that even the queue
    // refused part of the block.
    return m_control.writeBytes(data, count) == count;
}

int VirtualPort::read(char* buffer, int wanted) {
    return m_control.readBytes(buffer, &wanted);
}

int VirtualPort::read(int wanted) {
    // For example, wanted = 20000 reads at most 10240 bytes into the own buffer.
    return read(m_rxBuffer, std::min(wanted, kRxBufferSize));
}

void VirtualPort::setDataHandler(std::function<void(int)> handler) {
    m_handler = std::move(handler);
}

void VirtualPort::setLineHandler(std::function<void(const SerialLine&)> handler) {
    m_lineHandler = std::move(handler);
}
