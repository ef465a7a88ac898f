/*
 * Lists the serial devices present now and ties them to port numbers. present reads the kernel's
 * tty class under sysfs and keeps ttys that have a device link and a node, labelled by
 * PortDescriptions. It then adds pseudo-terminals from the pts folder, without session terminals
 * or this process's own ptys. Next it groups all of them by Kind and fills in each port number by
 * matching canonical paths against what PortResolver gives for every number. numberFor,
 * preselected and linkCandidates build on these lookups; no function here keeps state, so each
 * call reads the filesystem afresh.
 */
#include "serial/DeviceCatalog.h"

#include "serial/PortDescriptions.h"
#include "serial/PortResolver.h"
#include "serial/PortSettings.h"
#include "serial/PortsFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DeviceCatalog {

namespace {

// A file that cannot be opened reads as empty, so a process that vanished mid-scan simply
// contributes nothing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names of `folder` that are numbers: the processes of /proc, the ptys of /dev/pts.
QStringList numberedEntries(const QString& folder, QDir::Filters filters) {
    // Only names that parse as unsigned numbers stay: "4" or "1234" do, "ptmx" or "self" do not.
    QStringList names = QDir(folder).entryList(filters | QDir::NoDotAndDotDot);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) {
                                   bool number = false;
                                   name.toUInt(&number);
                                   return !number;
                               }),
                names.end());
    return names;
}

// The ttys the kernel writes its console to, by name ("ttyS0").
QSet<QString> consoles(const QString& proc) {
    QSet<QString> names;
    // Each line starts with the device name before the first blank; empty lines give an empty
    // first field and are skipped.
    for (const QByteArray& line : readAll(proc + QStringLiteral("/consoles")).split('\n')) {
        const QByteArray name = line.trimmed().split(' ').value(0);
        if (!name.isEmpty())
            names.insert(QString::fromLatin1(name));
    }
    return names;
}

// The controlling terminals of all processes, as the kernel numbers them in /proc/<pid>/stat.
QSet<quint32> controllingTerminals(const QString& proc, const QStringList& pids) {
    QSet<quint32> terminals;
    for (const QString& pid : pids) {
        const QByteArray stat = readAll(proc + QLatin1Char('/') + pid + QStringLiteral("/stat"));
        // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold blanks and brackets.
        const qsizetype end = stat.lastIndexOf(')');
        if (end < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
        if (fields.size() > 4)
            terminals.insert(fields[4].toUInt());
    }
    return terminals;
}

// tty_nr as /proc/<pid>/stat gives it, for a device number.
quint32 terminalNumber(dev_t device) {
    const quint32 minorNumber = minor(device);
    // The kernel's tty_nr layout: major from bit 8, minor's low byte in bits 0–7, the rest of
    // minor from bit 20. Example: major 136, minor 4 gives 34816 | 4 = 34820.
    return (major(device) << 8) | (minorNumber & 0xff) | ((minorNumber & ~0xffu) << 12);
}

// Which program holds the master of each pty (by the pty's index), for the programs whose
// descriptors this process may read; its own are marked by an empty name.
QHash<int, QString> ptyHolders(const QString& proc, const QStringList& pids) {
    QHash<int, QString> holders;
    const QString self = QString::number(::getpid());
    for (const QString& pid : pids) {
        const QString folder = proc + QLatin1Char('/') + pid;
        const QDir fds(folder + QStringLiteral("/fd"));
        QString name;
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            // A descriptor whose link leads to ptmx is a pty master; its fdinfo names the slave's
            // index. Descriptors of processes this one may not read are not listed at all.
            const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
            if (target != QLatin1String("/dev/ptmx") && target != QLatin1String("/dev/pts/ptmx"))
                continue;
            const QByteArray info = readAll(folder + QStringLiteral("/fdinfo/") + fd);
            const qsizetype at = info.indexOf("tty-index:");
            if (at < 0)
                continue;
            // The offset 10 skips "tty-index:" itself.
            const int index = info.mid(at + 10).trimmed().split('\n').value(0).toInt();
            // This process's own masters are stored with an empty name, which addPseudoTerminals
            // reads as "leave out".
            if (pid == self) {
                holders.insert(index, QString());
                continue;
            }
            // comm is read at most once per process, and only once it is known to hold a master.
            if (name.isEmpty())
                name = QString::fromUtf8(readAll(folder + QStringLiteral("/comm")).trimmed());
            holders.insert(index, name.isEmpty() ? QStringLiteral("?") : name);
        }
    }
    return holders;
}

void addPseudoTerminals(const Places& places, QList<Device>& devices) {
    const QDir pts(places.pts);
    // Without any pts entries the /proc scans are not done at all.
    QStringList names = numberedEntries(places.pts, QDir::System);
    if (names.isEmpty())
        return;
    std::sort(names.begin(), names.end(), PortsFolder::naturalLess);
    const QStringList pids = numberedEntries(places.proc, QDir::Dirs);
    const QSet<quint32> terminals = controllingTerminals(places.proc, pids);
    const QHash<int, QString> holders = ptyHolders(places.proc, pids);
    for (const QString& name : names) {
        const QString path = pts.filePath(name);
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        if (terminals.contains(terminalNumber(st.st_rdev)))
            continue; // a session's terminal: a shell's, not a device's
        // The pts name is the pty index, the same key ptyHolders used.
        const auto holder = holders.constFind(name.toInt());
        if (holder != holders.cend() && holder->isEmpty())
            continue; // one of this process's own virtual ports
        QString label = QStringLiteral("pts/") + name + QStringLiteral(" – pseudo-terminal");
        if (holder != holders.cend())
            label += QStringLiteral(" of ") + *holder;
        // The port number stays 0 here; present fills it in for all devices at once.
        devices.append({path, label, Kind::PseudoTerminal, false, 0});
    }
}

// The numbers that lead to each device now, by where their paths end up; the lowest wins.
QHash<QString, int> numbersByDevice() {
    QHash<QString, int> numbers;
    // Counting down and overwriting leaves the lowest number: if 40 and 3 both lead to
    // /dev/ttyUSB0, 40 is inserted first and then replaced by 3.
    for (int number = kPortCount; number >= 1; --number) {
        const QString device = QFileInfo(PortResolver::deviceForPort(number)).canonicalFilePath();
        if (!device.isEmpty())
            numbers.insert(device, number);
    }
    return numbers;
}

} // namespace

// sysfs and the device folder come from the resolver modules; pts and proc are fixed paths.
Places systemPlaces() {
    const QString dev = PortResolver::deviceFolder();
    return {PortDescriptions::sysfsRoot(), dev, QStringLiteral("/dev/pts"),
            QStringLiteral("/proc")};
}

QList<Device> present(const Places& places) {
    QList<Device> devices;
    const QSet<QString> console = consoles(places.proc);
    const QDir ttyClass(places.sysfs + QStringLiteral("/class/tty"));
    QStringList names = ttyClass.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), PortsFolder::naturalLess);
    for (const QString& name : names) {
        // Virtual consoles, /dev/tty and the pty master have no device behind them.
        const QString tty = ttyClass.filePath(name);
        // A tty without a device link is skipped; see the note above.
        if (!QFileInfo(tty + QStringLiteral("/device")).isSymLink())
            continue;
        const QString path = places.dev + QLatin1Char('/') + name;
        // A class entry whose node is missing from the device folder is not listed.
        if (!QFileInfo::exists(path))
            continue;
        const QString label = PortDescriptions::describeDevice(path, places.sysfs);
        if (label.isEmpty())
            continue; // a ttyS node without a UART
        // Only a tty under a USB device has details beside its name.
        const bool usb = label.contains(QStringLiteral(" – ")) || name.startsWith("ttyUSB") ||
                         name.startsWith("ttyACM");
        const Kind kind = usb                                       ? Kind::Usb
                          : name.startsWith(QStringLiteral("ttyS")) ? Kind::Uart
                                                                    : Kind::Other;
        const bool isConsole = console.contains(name);
        devices.append({path, isConsole ? label + QStringLiteral(" – kernel console") : label, kind,
                        isConsole, 0});
    }
    addPseudoTerminals(places, devices);
    // The sort is stable, so each group keeps natural name order, and the groups follow the enum
    // order Usb, Other, Uart, PseudoTerminal.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device& a, const Device& b) { return a.kind < b.kind; });
    const QHash<QString, int> numbers = numbersByDevice();
    for (Device& device : devices)
        device.portNumber = numbers.value(QFileInfo(device.path).canonicalFilePath());
    return devices;
}

int portNumberFor(const QString& device) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    // An empty canonical path means the device does not resolve, so the number table is not built.
    return canonical.isEmpty() ? 0 : numbersByDevice().value(canonical);
}

int freePortNumber() {
    // Numbers 33 to 160 are skipped, so only 1–32 and 161 up to kPortCount are offered.
    constexpr int kUartRangeEnd = 32, kFixedRangesEnd = 160;
    for (int number = 1; number <= kPortCount; ++number) {
        if (number > kUartRangeEnd && number <= kFixedRangesEnd)
            continue; // hot-plugged devices take these when they come
        const QFileInfo leadsTo(PortResolver::deviceForPort(number));
        // exists() follows links, so a dangling link fails it but still passes isSymLink() and
        // keeps its number.
        if (!leadsTo.exists() && !leadsTo.isSymLink())
            return number; // a dangling link is someone's absent adapter: it is kept
    }
    return 0;
}

int numberFor(const QString& device, QString& error) {
    error.clear();
    const QFileInfo info(device);
    if (!info.exists()) {
        error = QStringLiteral("%1: no such device").arg(device);
        return 0;
    }
    // A number that already leads to the device is returned without creating any link.
    if (const int number = portNumberFor(device))
        return number;
    const int number = freePortNumber();
    if (number == 0) {
        error = QStringLiteral("Every port number leads somewhere: remove a link in %1")
                    .arg(PortResolver::portsFolder());
        return 0;
    }
    // The absolute path is linked, so a relative path the user typed still resolves from the ports
    // folder; 0 when linking fails.
    return PortsFolder::link(PortResolver::portsFolder(), number, info.absoluteFilePath(), false,
                             error)
               ? number
               : 0;
}

Choice preselected(const QList<Device>& devices, const Choice& defaults) {
    // A default survives only if its COM<n> entry resolves and does not end at a device marked as
    // console.
    const auto linkedByUser = [&](int number) {
        const QFileInfo entry(
            QDir(PortResolver::portsFolder()).filePath(QStringLiteral("COM%1").arg(number)));
        if (!entry.exists()) // follows a link: a dangling one leads nowhere
            return false;
        const QString device = entry.canonicalFilePath();
        return std::none_of(devices.begin(), devices.end(), [&](const Device& d) {
            return d.console && QFileInfo(d.path).canonicalFilePath() == device;
        });
    };
    Choice choice{linkedByUser(defaults.sideA) ? defaults.sideA : 0,
                  linkedByUser(defaults.sideB) ? defaults.sideB : 0};
    // Example: defaults {3, 5}, COM3 valid, COM5 dangling gives {3, 0}; then the first linked
    // non-console USB device, say number 7, fills sideB. A number already chosen is skipped, so
    // one device never fills both sides.
    for (const Device& device : devices) {
        if (device.kind != Kind::Usb || device.console || device.portNumber == 0 ||
            device.portNumber == choice.sideA || device.portNumber == choice.sideB)
            continue;
        if (choice.sideA == 0)
            choice.sideA = device.portNumber;
        else if (choice.sideB == 0)
            choice.sideB = device.portNumber;
    }
    return choice;
}

QStringList linkCandidates(const Places& places) {
    QStringList paths;
    for (const Device& device : present(places))
        paths << device.path;
    const QDir byId(places.dev + QStringLiteral("/serial/by-id"));
    // The by-id names are added beside the devices they lead to; both forms are offered, as links
    // and as direct paths.
    for (const QString& name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        paths << byId.filePath(name);
    std::sort(paths.begin(), paths.end(), PortsFolder::naturalLess);
    return paths;
}

} // namespace DeviceCatalog
