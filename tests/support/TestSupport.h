#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <atomic>
#include <functional>

namespace testsupport {

// Makes `path` the current folder while it lives (where the window reads and writes its
// files); the folder current before comes back at its end.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& path)
        : m_previous(QDir::currentPath()), m_entered(QDir::setCurrent(path)) {}
    ~CurrentFolder() { QDir::setCurrent(m_previous); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered;
};

// A pseudo-terminal pair: the test holds the master ("the device end"), the code under test
// opens the slave path as it would open a serial port.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    const QString& slavePath() const { return m_slavePath; }

    // Writes all bytes to the master (blocking until accepted). On the main thread the Qt
    // event loop is served while the master is full. Safe to call from another thread.
    void write(const QByteArray& bytes);
    // Reads from the master until `count` bytes arrived or `timeoutMs` passed, serving the
    // event loop as write() does.
    QByteArray read(int count, int timeoutMs = 2000);
    // Closes the master: the slave side sees the device vanish.
    void closeMaster();
    // Closes the test's own descriptor of the slave (it stays configured raw), so that
    // another program can open the slave as a port nobody else holds.
    void releaseSlave();

private:
    int m_master = -1;
    int m_keepSlave = -1; // keeps the slave configured raw between openers
    QString m_slavePath;
};

// A device that keeps sending: writes a pattern to `pty`'s master in pieces, without ever
// blocking, until `halt` is set, counting what the line took in `written`. Run it on a thread
// of its own; it returns soon after `halt`, also when nobody reads the line any more.
void sendUntilHalted(PtyPair& pty, const std::atomic<bool>& halt, std::atomic<qint64>& written);

// Waits until `written` stays the same for `quietMs`: the line no longer takes bytes.
bool waitUntilStalled(const std::atomic<qint64>& written, int quietMs = 300, int timeoutMs = 20000);

// Spins the Qt event loop until `done` holds or `timeoutMs` passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 2000);

// Keeps the Qt event loop running for `ms` milliseconds (lets watchers and timers act).
void spin(int ms);

// Deterministic test data of `size` bytes, every value present.
QByteArray pattern(int size, int seed = 0);

} // namespace testsupport
