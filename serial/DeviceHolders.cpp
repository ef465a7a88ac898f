#include "serial/DeviceHolders.h"

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeviceHolders {

namespace {

QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.read(4096));
}

// The name a user knows a process by: its program file as started, else the kernel's name.
QString programName(pid_t pid) {
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    const QString commandLine = readSmallFile(base + QStringLiteral("cmdline"));
    QString name = commandLine.left(commandLine.indexOf(QChar(0)));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        name = readSmallFile(base + QStringLiteral("comm")).trimmed();
    return name;
}

// The processes with a descriptor of `device`; of this process `ownFd` is left out, or every
// descriptor when `skipSelf`.
QList<Holder> scan(dev_t device, int ownFd, bool skipSelf) {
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

QString describe(const QList<Holder>& holders) {
    QStringList names;
    for (const Holder& holder : holders)
        names << QStringLiteral("%1 (PID %2)").arg(holder.name).arg(holder.pid);
    return names.join(QStringLiteral(", "));
}

} // namespace DeviceHolders
