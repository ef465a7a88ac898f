#include "serial/DeviceReturnWatch.h"

#include <QDir>
#include <QFileInfo>

DeviceReturnWatch::DeviceReturnWatch(std::function<void()> check) : m_check(std::move(check)) {
    m_poll.setInterval(kPollMs);
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
        watchFolders(); // a folder that was missing may be back (/dev/serial/by-id)
        m_check();
    });
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_poll,
                     [this](const QString&) {
                         if (!active())
                             return;
                         watchFolders(); // /dev/serial/by-id may have come with the adapter
                         m_check();
                     });
}

void DeviceReturnWatch::start(const QStringList& folders) {
    stop();
    m_folders = folders;
    m_poll.start();
    watchFolders();
}

void DeviceReturnWatch::stop() {
    m_poll.stop();
    if (const QStringList watched = m_watcher.directories(); !watched.isEmpty())
        m_watcher.removePaths(watched);
}

void DeviceReturnWatch::watchFolders() {
    // A folder that went away is no longer watched; it is taken again once it is back.
    const QStringList watched = m_watcher.directories();
    QStringList missing;
    for (const QString& folder : m_folders) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            missing.append(folder);
    }
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}

QStringList DeviceReturnWatch::foldersOnTheWay(const QString& path) {
    QStringList folders;
    auto add = [&folders](const QString& file) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    };
    // A link may lead to a link (ports folder → /dev/serial/by-id/... → ../../ttyUSB0).
    constexpr int kMaxLinks = 8;
    QString at = path;
    add(at);
    for (int step = 0; step < kMaxLinks; ++step) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            break;
        at = info.symLinkTarget();
        add(at);
    }
    // A USB adapter's link lives in /dev/serial/by-id, which goes with the last adapter.
    for (const char* folder : {"/dev", "/dev/serial", "/dev/serial/by-id"}) {
        if (const QString f = QLatin1String(folder); !folders.contains(f))
            folders.append(f);
    }
    return folders;
}
