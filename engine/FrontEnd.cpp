/*
 * Serves events until a job ends, and turns name|pattern filter pairs into Qt's form.
 */
#include "engine/FrontEnd.h"

#include "base/JobControl.h"

#include <QCoreApplication>
#include <QStringList>

void FrontEnd::runJob(JobControl& job) {
    job.dialogInitialised();
    while (!job.isFinished() && !job.isShutDown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList names;
    // Names sit at even indices: "A (*.a)|*.a||" splits into four parts and gives just "A (*.a)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty())
            names << parts[i];
    }
    return names.join(QStringLiteral(";;"));
}
