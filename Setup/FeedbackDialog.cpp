/*
 * Shows a fixed feedback request above a picture's caption, with a single button that accepts the
 * dialog. Nothing is read back from it.
 */
#include "Setup/FeedbackDialog.h"

#include "Setup/SetupIds.h"
#include "Setup/SetupWidgets.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using setupwidgets::withId;

namespace {
// Substituted for %1 in text().
const char* const kFeedbackAddress = "feedback@brevant.example";
}

FeedbackDialog::FeedbackDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Why ???"));
    setWindowIcon(setupwidgets::programIcon());
    auto* field = withId(new QPlainTextEdit(text(), this), setupids::WhyText);
    field->setAccessibleName(QStringLiteral("Feedback request"));
    field->setReadOnly(true);
    // Without wrapping, the line breaks written into text() stay as they are, and long lines
    // scroll instead.
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* ok =
        withId(new QPushButton(QStringLiteral("Shut up and install"), this), setupids::WhyShutUp);
    // As the default button it also answers Enter.
    ok->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setupwidgets::picture(QStringLiteral("Brevant"), this));
    layout->addWidget(field);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(520, 360);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Static, so the message can be had without building the dialog; each line starts with a blank as
// a left margin.
QString FeedbackDialog::text() {
    return QStringLiteral(" Dear customer,\n"
                          "\n"
                          " we have encountered, that a lot of users install\n"
                          " Brevant, but only use it for a very short time.\n"
                          " We want to know, why.\n"
                          "\n"
                          " Please send us a feedback to: %1\n"
                          " and tell us the reasons.\n"
                          "\n"
                          " In case, you find a bug preventing you from using Brevant,\n"
                          " please also send a mail.")
        .arg(QLatin1String(kFeedbackAddress));
}
