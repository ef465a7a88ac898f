#pragma once

#include <QString>
#include <QStringList>

// Desktop entries (freedesktop.org desktop entry files) for the applications menu.
namespace DesktopEntry {

// A value of type string: backslash, line feed, tab and carriage return escaped, and a
// leading blank as "\s".
QString escapeString(const QString& value);
// An Exec value that runs `argv` exactly: every argument quoted, with the characters the
// quoting rules name escaped, "%" doubled, and the result escaped as a string value.
QString execLine(const QStringList& argv);

struct Entry {
    QString fileName; // e.g. "Brevant.desktop"
    QString name;
    QString comment;
    QStringList exec;
    QString workingFolder;
    QString icon;
    QString categories;
};

// The text of `entry` as a desktop entry file.
QByteArray text(const Entry& entry);

// The three entries of an installation in `folder`: the program, the uninstaller and, when
// `withManual`, the manual opened with the desktop's viewer.
QList<Entry> forInstallation(const QString& folder, bool withManual);

} // namespace DesktopEntry
