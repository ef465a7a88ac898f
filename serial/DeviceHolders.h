#pragma once

#include <QList>
#include <QString>
#include <sys/types.h>

// The processes that hold a character device open, found through /proc/*/fd. Processes of
// other users cannot be seen unless the caller may look into them (root).
namespace DeviceHolders {

struct Holder {
    pid_t pid;
    QString name; // the program file as started, else the kernel's name of the process
};

// Every process with a descriptor of the device `device` (st_rdev), each once; the
// descriptor `ownFd` of this process is left out (pass -1 to leave out none).
QList<Holder> holdersOf(dev_t device, int ownFd = -1);

// Every other process with a descriptor of the device: this process is left out whole.
QList<Holder> otherHoldersOf(dev_t device);

// The same without the process that made a pseudo-terminal pair and holds its master: it
// keeps the slave open only to keep its settings (socat's pty pairs), and reads nothing there.
QList<Holder> otherUsersOf(dev_t device);

// "name (PID n)", several joined by ", "; empty when none is seen.
QString describe(const QList<Holder>& holders);

} // namespace DeviceHolders
