#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The entries COM<n> of the ports folder (see PortResolver::portsFolder), as the user sees and
// edits them without a terminal: which number leads where, and linking a device to a number.
namespace PortsFolder {

struct Entry {
    int number;     // n of COM<n>
    QString path;   // the entry itself
    QString target; // where a link leads (absolute); empty for an entry that is no link
    bool live;      // the entry leads to something that exists
};

// Name order with runs of digits compared by their value, so that ttyUSB10 follows ttyUSB9;
// names equal so are taken in plain order.
bool naturalLess(const QString& a, const QString& b);

// The entries COM1..COM<kPortCount> of `folder`, by number; other names are left out.
QList<Entry> entries(const QString& folder);

// Links `device` as COM<number> in `folder` (made if missing). An existing entry is replaced
// only when it is a link and `replace` is set; false with `error` saying why otherwise.
bool link(const QString& folder, int number, const QString& device, bool replace, QString& error);

// Removes the entry COM<number> if it is a link; false with `error` otherwise.
bool remove(const QString& folder, int number, QString& error);

} // namespace PortsFolder
