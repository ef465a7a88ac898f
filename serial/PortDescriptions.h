#pragma once

#include <QString>
#include <QStringList>

// What the port lists show of the device behind each port number, as sysfs knows it: the
// tty's kernel name and, for a USB adapter, its product and serial number.
namespace PortDescriptions {

// The root of sysfs that the lists read: "/sys" unless set (tests build a tree of their own).
QString sysfsRoot();
void setSysfsRoot(const QString& root);

// "ttyUSB0 – FT232R USB UART (A50285BI)" for a device path that exists; "ttyS0" without USB
// details; "pts/3" for a device sysfs does not know. Empty when the device does not exist,
// or when sysfs says that no UART answers behind a ttyS node (the kernel keeps such nodes
// whether or not the hardware is there).
QString describeDevice(const QString& path, const QString& sysfs = sysfsRoot());

// The same for the device a port number leads to (see PortResolver::deviceForPort).
QString describe(int portNumber, const QString& sysfs = sysfsRoot());

// The entries of a port list: "COM%d:" for each of the kPortCount numbers, followed by a
// blank and the description where there is one.
QStringList portListEntries(const QString& sysfs = sysfsRoot());

} // namespace PortDescriptions
