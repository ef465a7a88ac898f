#include "serial/PortDescriptions.h"

#include "serial/PortResolver.h"
#include "serial/PortSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PortDescriptions {

namespace {

QString g_sysfsRoot = QStringLiteral("/sys");

QString firstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

// The kernel's name of the tty a device path leads to: the first name along the chain of
// links that sysfs lists as a tty (so a link named after the adapter, as udev makes them, still
// finds it); else the path the chain ends in, shown relative to /dev.
QString ttyName(const QString& path, const QString& ttyClass) {
    QString at = path;
    for (int hop = 0; hop < 16; ++hop) {
        const QFileInfo info(at);
        if (QFileInfo::exists(ttyClass + info.fileName()))
            return info.fileName();
        if (!info.isSymLink())
            break;
        at = info.symLinkTarget();
    }
    const QString device = QFileInfo(path).canonicalFilePath();
    const QString dev = QStringLiteral("/dev/");
    return device.startsWith(dev) ? device.mid(dev.size()) : device;
}

// Product and serial number of the USB device a tty hangs off, found by walking up from the
// tty's device in the tree of devices.
QString usbDetails(const QString& ttyDevice, const QString& sysfs) {
    QString folder = QFileInfo(ttyDevice).canonicalFilePath();
    const QString top = QFileInfo(sysfs).canonicalFilePath();
    while (!folder.isEmpty() && folder.startsWith(top + QLatin1Char('/'))) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            const QString product = firstLine(folder + QStringLiteral("/product"));
            const QString serial = firstLine(folder + QStringLiteral("/serial"));
            if (serial.isEmpty())
                return product;
            return (product.isEmpty() ? QStringLiteral("USB") : product) + QStringLiteral(" (") +
                   serial + QLatin1Char(')');
        }
        folder = QFileInfo(folder).path();
    }
    return {};
}

} // namespace

QString sysfsRoot() {
    return g_sysfsRoot;
}

void setSysfsRoot(const QString& root) {
    g_sysfsRoot = root;
}

QString describeDevice(const QString& path, const QString& sysfs) {
    if (path.isEmpty() || !QFileInfo::exists(path)) // follows links: a dangling one is nothing
        return {};
    const QString ttyClass = sysfs + QStringLiteral("/class/tty/");
    const QString name = ttyName(path, ttyClass);
    const QString tty = ttyClass + name;
    if (firstLine(tty + QStringLiteral("/type")) == QLatin1String("0"))
        return {}; // a UART port without a UART
    const QString details = usbDetails(tty + QStringLiteral("/device"), sysfs);
    return details.isEmpty() ? name : name + QStringLiteral(" – ") + details;
}

QString describe(int portNumber, const QString& sysfs) {
    return describeDevice(PortResolver::deviceForPort(portNumber), sysfs);
}

QStringList portListEntries(const QString& sysfs) {
    QStringList entries = ::portListEntries();
    for (int i = 0; i < entries.size(); ++i) {
        const QString description = describe(i + 1, sysfs);
        if (!description.isEmpty())
            entries[i] += QLatin1Char(' ') + description;
    }
    return entries;
}

} // namespace PortDescriptions
