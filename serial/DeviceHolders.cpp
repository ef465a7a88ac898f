#include "serial/DeviceHolders.h"

#include "base/TextNumbers.h"

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DeviceHolders {

namespace {

QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.read(4096));
}

// The name a user knows a process by: the kernel's name of it (the program file's name, cut
// at 15 characters, or what the program set), completed from argv[0] where that names the same
// program file; else argv[0] whole. Either is chosen by the program, so control characters are
// shown as text (a name must not forge message lines or reach a terminal as escapes).
QString programName(pid_t pid) {
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    QString name = readSmallFile(base + QStringLiteral("comm"));
    if (name.endsWith(QLatin1Char('\n')))
        name.chop(1);
    const QString commandLine = readSmallFile(base + QStringLiteral("cmdline"));
    const QString first = commandLine.left(commandLine.indexOf(QChar(0)));
    const QString file = first.mid(first.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        name = first;
    else if (file.size() > name.size() && file.startsWith(name))
        name = file;
    return controlsAsText(name);
}

// The index of a pseudo-terminal's slave device (/dev/pts/<index>), or -1 for another device.
int ptyIndex(dev_t device) {
    const unsigned int group = ::major(device);
    return group >= 136 && group <= 143 ? int((group - 136) * 256 + ::minor(device)) : -1;
}

// The process holds the master of pseudo-terminal `index`: it made the pair (socat, a test),
// and its descriptor of the slave only keeps the line's settings between openers.
bool holdsMaster(const QByteArray& processFolder, int index) {
    const QByteArray fdFolder = processFolder + "/fd";
    DIR* fds = ::opendir(fdFolder.constData());
    if (!fds)
        return false;
    bool holds = false;
    while (const dirent* fd = ::readdir(fds)) {
        struct stat info {};
        if (fd->d_name[0] == '.' || ::stat((fdFolder + '/' + fd->d_name).constData(), &info) != 0 ||
            !S_ISCHR(info.st_mode) || info.st_rdev != ::makedev(5, 2))
            continue;
        QFile fdInfo(QString::fromLatin1(processFolder + "/fdinfo/" + fd->d_name));
        if (!fdInfo.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : fdInfo.readAll().split('\n')) {
            if (line.startsWith("tty-index:") && line.mid(10).trimmed().toInt() == index)
                holds = true;
        }
        if (holds)
            break;
    }
    ::closedir(fds);
    return holds;
}

// The processes with a descriptor of `device`; of this process `ownFd` is left out, or every
// descriptor when `skipSelf`; with `skipPairOwners` a process that holds the master of the
// pseudo-terminal `device` is too.
QList<Holder> scan(dev_t device, int ownFd, bool skipSelf, bool skipPairOwners = false) {
    const int pty = skipPairOwners ? ptyIndex(device) : -1;
    QList<Holder> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = ::getpid();
    while (const dirent* process = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end || (skipSelf && pid == self))
            continue;
        const QByteArray fdFolder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(fdFolder.constData());
        if (!fds)
            continue; // gone, or another user's process
        while (const dirent* fd = ::readdir(fds)) {
            const int number = std::atoi(fd->d_name);
            if (fd->d_name[0] == '.' || (pid == self && number == ownFd))
                continue;
            struct stat info {};
            const QByteArray path = fdFolder + '/' + fd->d_name;
            if (::stat(path.constData(), &info) == 0 && S_ISCHR(info.st_mode) &&
                info.st_rdev == device) {
                if (pty < 0 || !holdsMaster("/proc/" + QByteArray::number(pid), pty))
                    found.append({pid_t(pid), programName(pid_t(pid))});
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

QList<Holder> holdersOf(dev_t device, int ownFd) {
    return scan(device, ownFd, false);
}

QList<Holder> otherHoldersOf(dev_t device) {
    return scan(device, -1, true);
}

QList<Holder> otherUsersOf(dev_t device) {
    return scan(device, -1, true, true);
}

QString describe(const QList<Holder>& holders) {
    QStringList names;
    for (const Holder& holder : holders)
        names << QStringLiteral("%1 (PID %2)").arg(holder.name).arg(holder.pid);
    return names.join(QStringLiteral(", "));
}

} // namespace DeviceHolders
