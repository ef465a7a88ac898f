/*
 * Maps port numbers and device names to device paths. An entry COM<n> in the user's ports folder
 * wins; otherwise fixed ranges of 32 numbers lead to device names in deviceFolder().
 * resolveDevice() passes names that are not COM numbers through unchanged.
 */
#include "serial/PortResolver.h"

#include <QDir>
#include <QFileInfo>

namespace PortResolver {

namespace {
QString g_deviceFolder = QStringLiteral("/dev");
} // namespace

QString deviceFolder() {
    return g_deviceFolder;
}

void setDeviceFolder(const QString& folder) {
    g_deviceFolder = folder;
}

QString configFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Brevant");
}

QString portsFolder() {
    const QString explicitFolder = qEnvironmentVariable("BREVANT_PORTS");
    if (!explicitFolder.isEmpty())
        return explicitFolder;
    return configFolder() + QStringLiteral("/ports");
}

int portNumberOf(const QString& deviceName) {
    QString name = deviceName;
    // The source escapes make the four-character prefix \\.\, which comDeviceName() also writes.
    const QString devicePrefix = QStringLiteral("\\\\.\\");
    if (name.startsWith(devicePrefix))
        name = name.mid(devicePrefix.size());
    if (!name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        return 0;
    const QString digits = name.mid(3);
    // Nine digits at most, so the number always fits; a port number starts at 1.
    if (digits.isEmpty() || digits.size() > 9)
        return 0;
    int number = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        number = number * 10 + (c.unicode() - '0');
    }
    return number;
}

QString deviceForPort(int portNumber) {
    if (portNumber < 1)
        return {};
    const QString entry = portsFolder() + QStringLiteral("/COM%1").arg(portNumber);
    const QFileInfo info(entry);
    // exists() follows links, so isSymLink() is what lets a dangling entry still win over the
    // fixed ranges.
    if (info.exists() || info.isSymLink())
        return entry;

    struct Range {
        int first;
        const char* prefix;
    };
    // For example, 1 to 32 give ttyS0 to ttyS31, 33 gives ttyUSB0 and 40 gives ttyUSB7. From 161
    // up, no range applies and the result is empty.
    static const Range ranges[] = {
        {1, "/ttyS"}, {33, "/ttyUSB"}, {65, "/ttyACM"}, {97, "/ttyAMA"}, {129, "/rfcomm"}};
    constexpr int rangeSize = 32;
    for (const Range& range : ranges) {
        if (portNumber >= range.first && portNumber < range.first + rangeSize)
            return g_deviceFolder + QLatin1String(range.prefix) +
                   QString::number(portNumber - range.first);
    }
    return {};
}

QString resolveDevice(const QString& deviceName) {
    const int number = portNumberOf(deviceName);
    return number > 0 ? deviceForPort(number) : deviceName;
}

} // namespace PortResolver
