#pragma once

#include "Setup/SetupEnvironment.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace setuptest {

// A user of his own: HOME, the XDG folders and the ports folder inside a temporary folder.
struct TempUser {
    TempUser();
    QString path(const QString& relative) const { return dir.filePath(relative); }
    // The same user as a program's environment (offscreen Qt platform).
    QProcessEnvironment processEnvironment() const;

    QTemporaryDir dir;
    SetupEnvironment env;
};

// A folder whose path holds blanks, quotes, "$(touch /tmp/x)", ";" and a part that begins
// with "-"; its parent folders are made, the folder itself is not.
QString awkwardFolder(const QString& base);

// A small medium in `folder`: Common/ with stand-ins for the programs and the icon (and the
// manual when `withManual`), VSP/ and Standard/ with a file each.
void makeMedium(const QString& folder, bool withManual = false);

// Every file and link under `folder`, relative, sorted ("a/b" for files in subfolders).
QStringList filesUnder(const QString& folder);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

struct Outcome {
    int exitCode = -1;
    QString out, err;
};
// Runs `program` with `args` (no shell) and waits for it.
Outcome run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            const QString& workingFolder = QString(), int timeoutMs = 60000);

} // namespace setuptest
