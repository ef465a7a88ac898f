/*
 * Reads and writes the stored installation folder in an INI file under the config home and derives
 * default folders from the environment copy it holds. Missing data shows up as an empty or absent
 * value, not as an error.
 */
#include "Setup/InstallStore.h"

#include <QDir>
#include <QSettings>
#include <cerrno>
#include <climits>

namespace {
const QString kKey = QStringLiteral("Brevant/Installpath");
}

QString InstallStore::iniPath() const {
    const QString config = m_env.configHome();
    return config.isEmpty() ? QString() : config + QStringLiteral("/Brevant/install.ini");
}

std::optional<QString> InstallStore::readInstallPath() const {
    const QString path = iniPath();
    // Absent when there is no config home or the INI file is not a regular file.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const QSettings ini(path, QSettings::IniFormat);
    const QVariant value = ini.value(kKey);
    if (ini.status() != QSettings::NoError || !value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    // Measured in UTF-8 bytes; a value of exactly PATH_MAX bytes is rejected because it leaves no
    // room for the terminator.
    if (text.toUtf8().size() >= PATH_MAX)
        return std::nullopt;
    return text;
}

QString InstallStore::defaultInstallFolder() const {
    if (const std::optional<QString> stored = readInstallPath()) {
        // Text from an embedded NUL on is dropped, e.g. "a", NUL, "b" proposes "a".
        const qsizetype nul = stored->indexOf(QChar(0));
        return nul < 0 ? *stored : stored->left(nul);
    }
    if (m_env.root)
        return QStringLiteral("/opt/Brevant");
    const QString data = m_env.dataHome();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Brevant");
}

void InstallStore::writeInstallPath(const QString& folder) const {
    const QString path = iniPath();
    // The INI file's folder is created first; if that fails, nothing is written.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return;
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(kKey, folder);
    ini.sync();
}

InstallStore::StartMenu InstallStore::readStartMenuFolder() const {
    // Root takes the system data folder, any other user the data home.
    const QString data = m_env.root ? m_env.systemDataFolder : m_env.dataHome();
    if (data.isEmpty())
        return {QString(), ENOENT};
    return {data + QStringLiteral("/applications/Brevant"), 0};
}
