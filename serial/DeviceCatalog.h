#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The serial devices this machine has now, by what they are, so that a user picks a device by
// its name rather than by knowing which port number leads to it; and the port numbers that
// lead to them.
namespace DeviceCatalog {

enum class Kind {
    Usb,           // a USB adapter or modem (ttyUSB, ttyACM and others with a USB device)
    Other,         // a device of another bus: ttyAMA, rfcomm, ...
    Uart,          // a ttyS port with a UART behind it
    PseudoTerminal // a pty whose master a program holds open and that is no one's terminal
};

struct Device {
    QString path;  // "/dev/ttyUSB0", "/dev/pts/4"
    QString label; // "ttyUSB0 – FT232R USB UART (A50285BI)", "pts/4 – pseudo-terminal of socat"
    Kind kind;
    bool console;   // the kernel writes its console there
    int portNumber; // the number that leads to the device now; 0 when none does
};

// Where the catalog looks; the system's places unless a test lays out its own.
struct Places {
    QString sysfs; // the ttys of the kernel's tty class
    QString dev;   // their nodes
    QString pts;   // the pseudo-terminals
    QString proc;  // consoles, processes and what they hold open
};
Places systemPlaces();

// The devices that exist now: USB devices first, then the other buses, UART ports and
// pseudo-terminals, each group in natural name order. A ttyS node without a UART, a pty that
// is some session's terminal, and the ptys of this process (its own virtual ports) are left
// out.
QList<Device> present(const Places& places = systemPlaces());

// The first port number that leads to `device` now (through the ports folder, or the fixed
// ranges), comparing where the paths end up; 0 when none does.
int portNumberFor(const QString& device);

// A number that leads nowhere and that no device will take later: one of the ttyS range
// whose node does not exist (such nodes are made at boot, never hot-plugged), else one above
// the fixed ranges. 0 when all are taken.
int freePortNumber();

// The port number for a device the user names by its path: the number that leads to it, else
// a free number that gets linked to it in the ports folder. 0 with `error` saying why not.
int numberFor(const QString& device, QString& error);

// What a fresh start chooses for the two sides. A default number that the user linked in the
// ports folder to a device present (not the console) stays; a side left without one takes the
// first USB device that a number leads to and the other side has not taken; else 0 (nothing).
// The kernel's console and UART ports are never chosen by themselves.
struct Choice {
    int sideA = 0;
    int sideB = 0;
};
Choice preselected(const QList<Device>& devices, const Choice& defaults);

// The device paths the ports folder can link: the present devices and udev's lasting names
// of adapters (serial/by-id), in natural order.
QStringList linkCandidates(const Places& places = systemPlaces());

} // namespace DeviceCatalog
