#pragma once

#include "Setup/SetupIds.h"

#include <QDialog>
#include <QString>
#include <utility>

class QLineEdit;
class QPushButton;
class QWidget;

// Small pieces the dialogs of the installer and the uninstaller share.
namespace setupwidgets {

// Gives `widget` its control id and returns it.
template <class W> W* withId(W* widget, int id) {
    widget->setProperty(setupids::kControlIdProperty, id);
    return widget;
}

QPushButton* button(const QString& text, int id, QWidget* parent);

// The program's icon, and the picture of a start dialog: the icon beside `title`.
QIcon programIcon();
QWidget* picture(const QString& title, QWidget* parent);

// Lays out a start dialog: its title, the program's icon, the picture and the two buttons
// (the first the default). Returns the buttons.
std::pair<QPushButton*, QPushButton*> layOutStartDialog(QDialog* dialog, const QString& title,
                                                        const QString& first, int firstId,
                                                        int closeId);

// Shows `text` with the error icon.
void error(QWidget* parent, const QString& text);

// The platform's folder dialog with the title of the options dialogs; a chosen folder
// replaces the text of `field`.
void searchFolder(QWidget* parent, QLineEdit* field);

// A dialog that only its buttons close: Escape and the close box do nothing.
class ButtonsOnlyDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
};

} // namespace setupwidgets
