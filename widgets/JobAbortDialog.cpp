/*
 * Shows a modal dialog in front of a worker job: one button requests the abort, and the job's
 * finished signal turns the dialog into its Close form. The first show runs initialise() before
 * telling the job that the dialog is up. Escape and the close box are ignored.
 */
#include "widgets/JobAbortDialog.h"

#include "base/JobControl.h"
#include "widgets/ControlIds.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The 240 by 80 floor keeps the default dialog from shrinking to the size of its button;
// onFinished later grows this fixed size if the outcome line needs more room.
JobAbortDialog::JobAbortDialog(JobControl& job, QWidget* parent)
    : JobAbortDialog(job, tr("Abort"), kButtonId, tr("Upload finished !"), parent) {
    setFixedSize(sizeHint().expandedTo(QSize(240, 80)));
}

JobAbortDialog::JobAbortDialog(JobControl& job, const QString& caption, int buttonId,
                               const QString& finishedCaption, QWidget* parent)
    : QDialog(parent), m_job(job), m_finishedCaption(finishedCaption), m_outcome(new QLabel(this)),
      m_button(withId(new QPushButton(tr("Abort now !"), this), buttonId)) {
    setWindowTitle(caption);
    setModal(true);
    m_button->setDefault(true);
    auto* column = new QVBoxLayout(this);
    m_outcome->setAlignment(Qt::AlignCenter);
    m_outcome->hide();
    column->addWidget(m_outcome);
    column->addWidget(m_button, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, this, &JobAbortDialog::onButton);
    connect(&m_job, &JobControl::finished, this, &JobAbortDialog::onFinished);
    // A job that ended before this connection was made would never signal it, so the Close form is
    // set up at once.
    if (m_job.isFinished())
        onFinished();
}

void JobAbortDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_dialogReady)
        return;
    initialise();
    m_job.dialogInitialised(); // clears an old abort request, then lets the worker begin
    m_dialogReady = true;
}

void JobAbortDialog::closeEvent(QCloseEvent* event) {
    event->ignore(); // the close box ends no job
}

void JobAbortDialog::onButton() {
    m_job.requestAbort();
    // Uses done() rather than reject(), which this class makes do nothing.
    if (m_jobFinished)
        done(QDialog::Rejected);
}

void JobAbortDialog::onFinished() {
    const QString& outcome = m_job.outcome();
    setWindowTitle(outcome.isEmpty() ? m_finishedCaption : outcome);
    m_button->setText(tr("Close"));
    if (!outcome.isEmpty()) {
        m_outcome->setText(outcome);
        m_outcome->show();
        // A dialog of a fixed size grows to show the whole line.
        if (minimumSize() == maximumSize())
            setFixedSize(sizeHint().expandedTo(size()));
    }
    m_jobFinished = true;
}
