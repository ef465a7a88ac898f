#pragma once

// Helpers shared by the fuzz targets: a scratch folder in memory where one exists (removed when
// the process ends), and a check that stops the run with a message when a property does not
// hold.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

namespace fuzzsupport {

// A folder for the files of one target, made once per process.
inline QString scratchDir() {
    static const QString dir = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
        const QString path =
            base + QStringLiteral("/brevant-fuzz-%1").arg(QString::number(qint64(::getpid())));
        QDir().mkpath(path);
        return path;
    }();
    static const bool removedAtExit = [] {
        std::atexit([] { QDir(scratchDir()).removeRecursively(); });
        return true;
    }();
    (void)removedAtExit;
    return dir;
}

inline QString scratchFile(const char* name) {
    return scratchDir() + QLatin1Char('/') + QLatin1String(name);
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

inline QByteArray bytesOf(FuzzedDataProvider& in, size_t maxLength) {
    const std::string s = in.ConsumeRandomLengthString(maxLength);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace fuzzsupport

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzsupport::fail(#condition, __FILE__, __LINE__);                                     \
    } while (false)
