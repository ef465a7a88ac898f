#include "Setup/SetupWidgets.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace setupwidgets {

QPushButton* button(const QString& text, int id, QWidget* parent) {
    auto* b = withId(new QPushButton(text, parent), id);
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
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    text->setFont(font);
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    return frame;
}

void error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, parent->windowTitle(), text);
}

void searchFolder(QWidget* parent, QLineEdit* field) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Select your destionation folder"), field->text());
    if (!chosen.isEmpty())
        field->setText(chosen);
}

} // namespace setupwidgets
