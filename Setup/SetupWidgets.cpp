/*
 * Builds the shared pieces of the setup dialogs. These are buttons tagged with a control id
 * through withId, the program icon loaded from its resource path, and a picture of that icon
 * beside an enlarged bold title. It also lays out the whole start dialog, with the picture above a
 * right-aligned row of two buttons. It wraps the error message box and the folder chooser that the
 * option dialogs use.
 */
#include "Setup/SetupWidgets.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace setupwidgets {

QPushButton* button(const QString& text, int id, QWidget* parent) {
    auto* b = withId(new QPushButton(text, parent), id);
    // Auto-default is off so that a button does not become the default just by taking focus; only
    // the button that layOutStartDialog makes default answers Enter.
    b->setAutoDefault(false);
    return b;
}

QIcon programIcon() {
    return QIcon(QStringLiteral(":/setup/brevant.png"));
}

QWidget* picture(const QString& title, QWidget* parent) {
    auto* frame = new QWidget(parent);
    auto* layout = new QHBoxLayout(frame);
    auto* icon = new QLabel(frame);
    icon->setPixmap(programIcon().pixmap(96, 96));
    auto* text = new QLabel(title, frame);
    QFont font = text->font();
    // Doubles the label's point size, so a 9-point font becomes 18 points.
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    text->setFont(font);
    layout->addWidget(icon);
    // Stretch factor 1 gives the title all the width the icon does not use.
    layout->addWidget(text, 1);
    return frame;
}

std::pair<QPushButton*, QPushButton*> layOutStartDialog(QDialog* dialog, const QString& title,
                                                        const QString& first, int firstId,
                                                        int closeId) {
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(programIcon());
    auto* firstButton = button(first, firstId, dialog);
    firstButton->setDefault(true);
    auto* close = button(QStringLiteral("Close"), closeId, dialog);
    auto* buttons = new QHBoxLayout;
    // The stretch pushes both buttons to the right edge, with the default button left of Close.
    buttons->addStretch(1);
    buttons->addWidget(firstButton);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(picture(title, dialog), 1);
    layout->addLayout(buttons);
    dialog->resize(635, 200);
    return {firstButton, close};
}

void error(QWidget* parent, const QString& text) {
    // The dialog's own window title becomes the caption of the box, so `parent` must not be null.
    QMessageBox::critical(parent, parent->windowTitle(), text);
}

void searchFolder(QWidget* parent, QLineEdit* field) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Select your destionation folder"), field->text());
    // An empty result means the dialog was cancelled, and the field keeps its text.
    if (!chosen.isEmpty())
        field->setText(chosen);
}

} // namespace setupwidgets
