#pragma once

#include <QString>

// Where a port number or a device name given to open leads on this machine.
namespace PortResolver {

// Brevant's folder in the user's configuration: $XDG_CONFIG_HOME/Brevant, else
// ~/.config/Brevant.
QString configFolder();

// The folder in which users map port numbers to devices by entries "COM<n>":
// $BREVANT_PORTS, else the folder "ports" in configFolder().
QString portsFolder();

// The folder of device nodes that the fixed ranges of port numbers lead into: "/dev" unless
// set (tests lay out a folder of their own).
QString deviceFolder();
void setDeviceFolder(const QString& folder);

// The port number a device name stands for: "\\.\COM12" and "COM12" (any case of "COM")
// give 12; any other name gives 0.
int portNumberOf(const QString& deviceName);

// The device of a port number: the entry COM<n> of the ports folder if there is one (a
// symlink, even a dangling one, or a device node), else the fixed range the number falls in.
// Empty when the number maps to nothing.
QString deviceForPort(int portNumber);

// The path to open for a device name: the device of its port number, or the name as it
// stands when it names no port number (so /dev/pts/3 or /dev/ttyUSB0 can be given directly).
QString resolveDevice(const QString& deviceName);

} // namespace PortResolver
