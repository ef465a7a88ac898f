/*
 * Fills a SetupEnvironment from the variables and the effective user of the running process, and
 * derives the XDG config and data folders with their defaults under the home folder.
 */
#include "Setup/SetupEnvironment.h"

#include "serial/PortResolver.h"

#include <QDir>
#include <unistd.h>

namespace {

// Folders of the XDG variables count only when absolute; a relative value is ignored.
QString absoluteOrEmpty(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QString();
}

QString under(const QString& base, const char* rest) {
    // An empty base stays empty, so a missing HOME yields no folder rather than "/.config" at the
    // filesystem root.
    return base.isEmpty() ? QString() : base + QLatin1String(rest);
}

} // namespace

SetupEnvironment SetupEnvironment::fromProcess() {
    SetupEnvironment env;
    env.home = absoluteOrEmpty("HOME");
    env.xdgConfigHome = absoluteOrEmpty("XDG_CONFIG_HOME");
    env.xdgDataHome = absoluteOrEmpty("XDG_DATA_HOME");
    env.portsFolder = PortResolver::portsFolder();
    env.root = ::geteuid() == 0;
    // Only the first non-empty part counts: ":/usr/share:/opt" gives "/usr/share". A relative or
    // missing first part keeps the /usr/local/share default.
    const QString shared = qEnvironmentVariable("XDG_DATA_DIRS")
                               .section(QLatin1Char(':'), 0, 0, QString::SectionSkipEmpty);
    if (QDir::isAbsolutePath(shared))
        env.systemDataFolder = QDir::cleanPath(shared);
    return env;
}

QString SetupEnvironment::configHome() const {
    return xdgConfigHome.isEmpty() ? under(home, "/.config") : xdgConfigHome;
}

QString SetupEnvironment::dataHome() const {
    return xdgDataHome.isEmpty() ? under(home, "/.local/share") : xdgDataHome;
}
