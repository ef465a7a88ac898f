#pragma once

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

// Waits for a serial device that vanished (a USB adapter pulled, a pseudo-terminal whose
// master closed) to come back, without busy work: `check` runs whenever a folder on the way to
// the device changes (the device's own folder, the folders of the links that lead to it such
// as /dev/serial/by-id and the ports folder, and /dev), and at least every kPollMs, since not
// every file system tells of its changes (devpts does not), and udev makes an adapter's links
// a moment after its node. The owner tries to open the device in `check`
// and stops the watch once it could.
class DeviceReturnWatch {
public:
    static constexpr int kPollMs = 1000;

    explicit DeviceReturnWatch(std::function<void()> check);

    // Starts watching `folders` (foldersOnTheWay() of the device's path) and polling.
    void start(const QStringList& folders);
    void stop();
    bool active() const { return m_poll.isActive(); }

    // The folders a change in which may mean that `path` leads to a device again: the folder
    // of the path and of each link on its way, and /dev. Read while the device is there.
    static QStringList foldersOnTheWay(const QString& path);

private:
    void watchFolders();

    std::function<void()> m_check;
    QStringList m_folders;
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
};
