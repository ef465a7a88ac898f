/*
 * Turns the engine's pipe-separated file filters into the form Qt's file dialogs take.
 */
#include "app/FrontEnd.h"

#include <QStringList>

QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList names;
    // Parts come in name-and-pattern pairs; only each name is kept, and a trailing unpaired part
    // or an empty name is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty())
            names << parts[i];
    }
    return names.join(QStringLiteral(";;"));
}
