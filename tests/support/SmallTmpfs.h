#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A tmpfs of a few KiB mounted on a folder, so that writes there fail as on a full disk.
// Mounting needs the right to mount (root with CAP_SYS_ADMIN); without it, reason() says why
// and the test skips itself.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& folder, int kib = 64) : m_folder(QFile::encodeName(folder)) {
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0777";
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) == 0)
            m_mounted = true;
        else
            m_reason = QStringLiteral("cannot mount a tmpfs on %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallTmpfs() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }

    // Writes the file `path` until the file system is full; true once a write was refused.
    static bool fill(const QString& path) {
        QFile filler(path);
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(512, 'f');
        for (int i = 0; i < 100000; ++i) {
            if (filler.write(block) != block.size() || !filler.flush())
                return true;
        }
        return false;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_reason;
};
