/*
 * Lists, links and removes the COM<n> entries of a ports folder, each a symbolic link that gives a
 * port number a device. entries() reads the folder and keeps only names spelled exactly "COM<n>"
 * with n in 1..kPortCount, sorted by number. link() and remove() change only symbolic links, never
 * other files, and report each refusal or system failure as text in `error`. naturalLess is a name
 * order in which runs of digits compare by value.
 */
#include "serial/PortsFolder.h"

#include "serial/PortResolver.h"
#include "serial/PortSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace PortsFolder {

namespace {

QString entryPath(const QString& folder, int number) {
    return QDir(folder).filePath(QStringLiteral("COM%1").arg(number));
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Example: "ttyUSB9" and "ttyUSB10" match up to the digits. The runs "9" and "10" differ in
// length, and the shorter run is the smaller number, so ttyUSB9 comes first.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!a[i].isDigit() || !b[j].isDigit()) {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
            continue;
        }
        auto digits = [](const QString& s, qsizetype& at) {
            while (at < s.size() && s[at] == QLatin1Char('0'))
                ++at; // leading zeros do not count
            const qsizetype start = at;
            while (at < s.size() && s[at].isDigit())
                ++at;
            return QStringView(s).mid(start, at - start);
        };
        const QStringView x = digits(a, i), y = digits(b, j);
        if (x.size() != y.size())
            return x.size() < y.size();
        if (x != y)
            return x < y;
    }
    // When the loop ends, the name with less left over comes first. Names that tie by value, such
    // as "COM007" and "COM7", fall back to plain string order, so two different names never
    // compare equal.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

QList<Entry> entries(const QString& folder) {
    QList<Entry> found;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("COM*")},
                      QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    for (const QString& name : names) {
        const int number = PortResolver::portNumberOf(name);
        // "COM%1" never carries a leading zero, so names such as COM01, as well as names with
        // trailing text, are left out even when they parse to a number.
        if (number < 1 || number > kPortCount || name != QStringLiteral("COM%1").arg(number))
            continue;
        const QFileInfo info(dir.filePath(name));
        // QFileInfo::exists follows the link, so a link whose device is gone is still listed, with
        // live false.
        found.append({number, info.filePath(), info.isSymLink() ? info.symLinkTarget() : QString(),
                      info.exists()});
    }
    // The listing comes in name order, where COM10 precedes COM2; sorting by number puts COM2
    // first.
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return found;
}

bool link(const QString& folder, int number, const QString& device, bool replace, QString& error) {
    error.clear();
    if (number < 1 || number > kPortCount) {
        error = QStringLiteral("The port number must lie in 1..%1").arg(kPortCount);
        return false;
    }
    if (device.isEmpty()) {
        error = QStringLiteral("No device given");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("The folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString path = entryPath(folder, number);
    const QFileInfo existing(path);
    // exists() is false for a link whose target is missing, so isSymLink is checked too, to catch
    // such a link.
    if (existing.exists() || existing.isSymLink()) {
        if (!existing.isSymLink()) {
            error = QStringLiteral("%1 exists and is no link: it is left alone").arg(path);
            return false;
        }
        if (!replace) {
            error = QStringLiteral("%1 already leads to %2: remove it first")
                        .arg(path, existing.symLinkTarget());
            return false;
        }
        // The old link is removed before the new one is made; if symlink then fails, the number is
        // left with no entry.
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            error = QStringLiteral("%1: %2").arg(path, systemError());
            return false;
        }
    }
    // The target is stored as given, so a relative device path is resolved from the folder, not
    // from the working directory.
    if (::symlink(QFile::encodeName(device).constData(), QFile::encodeName(path).constData()) !=
        0) {
        error = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

bool remove(const QString& folder, int number, QString& error) {
    error.clear();
    const QString path = entryPath(folder, number);
    // A missing entry and a regular file both land here; the number is not range-checked, so an
    // out-of-range number just finds no link.
    if (!QFileInfo(path).isSymLink()) {
        error = QStringLiteral("%1 is no link").arg(path);
        return false;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        error = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

} // namespace PortsFolder
