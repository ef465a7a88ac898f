/*
 * Builds the About dialog on a grid. The 64-pixel icon spans both text rows in the first column,
 * the version line and the description sit in the second, and OK sits in the third. OK is the
 * default button and accepts the dialog; help for the About topic is attached to the dialog.
 */
#include "app/AboutDialog.h"

#include "app/SplashScreen.h"
#include "base/HelpTopics.h"
#include "settings/ParameterFile.h"
#include "widgets/ControlIds.h"
#include "widgets/HelpWindow.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Brevant"));
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(brevantIcon().pixmap(64, 64));
    // Spans two rows and one column, aligned to the top, so the icon stays beside both lines of
    // text.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    auto* version =
        withId(new QLabel(QStringLiteral("Brevant Version %1").arg(QLatin1String(kVersion)), this),
               kVersionId);
    grid->addWidget(version, 0, 1);
    grid->addWidget(new QLabel(tr("Serial-line monitor and relay for Linux.\n"
                                  "Made by the Brevant developers."),
                               this),
                    1, 1);
    auto* ok = withId(new QPushButton(tr("OK"), this), kOkId);
    ok->setDefault(true);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    HelpWindow::install(this, help::About);
}
