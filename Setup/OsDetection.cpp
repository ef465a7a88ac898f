/*
 * Maps the os-release text and the uname machine name of this machine onto the installer's system
 * table and onto strings for display. All parsing goes through releaseValue. detectOsFrom and
 * prettyNameFrom apply it to any text they are given, while detectOs and detectPrettyName hand
 * them the file that osRelease reads. kTable is both what detectOsFrom searches and what osText
 * turns back into names.
 */
#include "Setup/OsDetection.h"

#include <QFile>
#include <QStringList>
#include <sys/utsname.h>

namespace {

// detectOsFrom skips code 0, so "Unknown" is only its fallback; osText still finds it for code 0.
constexpr OsEntry kTable[] = {
    {0, "Unknown", "", ""},
    {1, "Debian 12", "debian", "12"},
};

// The value of KEY=VALUE in os-release syntax: quotes removed, backslash escapes resolved.
QString releaseValue(const QString& text, QLatin1String key) {
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // The character after the key must be "=", so looking for "ID" passes over a line such as
        // "ID_LIKE=debian".
        if (!line.startsWith(key) || line.mid(key.size(), 1) != QLatin1String("="))
            continue;
        QString value = line.mid(key.size() + 1);
        // Quotes go only when both ends carry the same one: "\"12\"" becomes "12", while a lone
        // opening quote stays.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        QString plain;
        for (qsizetype i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the next character is taken as it stands, so a\"b gives
            // a"b; a backslash in the last position is kept.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            plain += value[i];
        }
        // Only the first line that carries the key counts.
        return plain;
    }
    return QString();
}

} // namespace

std::span<const OsEntry> osTable() {
    return kTable;
}

QString osText(int code) {
    for (const OsEntry& e : kTable) {
        if (e.code == code)
            return QString::fromLatin1(e.text);
    }
    return QString();
}

int detectOsFrom(const QString& osRelease) {
    const QString id = releaseValue(osRelease, QLatin1String("ID"));
    const QString version = releaseValue(osRelease, QLatin1String("VERSION_ID"));
    for (const OsEntry& e : kTable) {
        // Both values must match exactly: ID=debian with VERSION_ID="12" gives 1, while
        // VERSION_ID="12.1" or a missing key gives 0.
        if (e.code != 0 && id == QLatin1String(e.osId) && version == QLatin1String(e.versionId))
            return e.code;
    }
    return 0;
}

namespace {

// This machine's os-release text: /etc/os-release, else /usr/lib/os-release; empty when
// neither can be read.
QString osRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return QString();
}

} // namespace

int detectOs() {
    const QString text = osRelease();
    // Empty text would also give 0 through detectOsFrom, since every entry that can match has a
    // non-empty ID; the check only skips the parsing.
    return text.isEmpty() ? 0 : detectOsFrom(text);
}

QString prettyNameFrom(const QString& osRelease) {
    for (QLatin1String key : {QLatin1String("PRETTY_NAME"), QLatin1String("NAME")}) {
        // A PRETTY_NAME that is blank after trimming falls through to NAME.
        const QString value = releaseValue(osRelease, key).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("Linux");
}

QString detectPrettyName() {
    return prettyNameFrom(osRelease());
}

bool is64BitMachine(const QString& machine) {
    // Every 64-bit architecture Linux names carries "64" in its machine name, except these.
    return machine.contains(QLatin1String("64")) || machine == QLatin1String("s390x") ||
           machine == QLatin1String("alpha");
}

bool machineIs64Bit() {
    return is64BitMachine(machineName());
}

QString machineName() {
    struct utsname name {};
    // When uname fails, the name is empty, and is64BitMachine treats that as not 64-bit.
    return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
}
