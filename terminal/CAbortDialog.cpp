/*
 * A modal dialog with one button that asks a JobControl to abort its job, and turns into a Close
 * button once the job reports it finished. The short constructor uses the upload captions and
 * fixes a size of at least 240 by 80. Setup and the job's go-ahead happen on the first show only;
 * the close box does nothing.
 */
#include "terminal/CAbortDialog.h"

#include "traffic/JobControl.h"
#include "widgets/ControlIds.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

CAbortDialog::CAbortDialog(JobControl& job, QWidget* parent)
    : CAbortDialog(job, tr("Abort"), kButtonId, tr("Upload finished !"), parent) {
    setFixedSize(sizeHint().expandedTo(QSize(240, 80)));
}

CAbortDialog::CAbortDialog(JobControl& job, const QString& caption, int buttonId,
                           const QString& finishedCaption, QWidget* parent)
    : QDialog(parent), m_job(job), m_finishedCaption(finishedCaption),
      m_button(withId(new QPushButton(tr("Abort now !"), this), buttonId)) {
    setWindowTitle(caption);
    setModal(true);
    m_button->setDefault(true);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_button, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, this, &CAbortDialog::onButton);
    connect(&m_job, &JobControl::finished, this, &CAbortDialog::onFinished);
    // A job that ended before the dialog was built sends no finished signal any more, so the
    // finished state is taken at once.
    if (m_job.isFinished())
        onFinished();
}

void CAbortDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent comes with every show; m_dialogReady keeps the setup and dialogInitialised to the
    // first.
    if (m_dialogReady)
        return;
    initialise();
    m_job.dialogInitialised(); // clears an old abort request, then lets the worker begin
    m_dialogReady = true;
}

void CAbortDialog::closeEvent(QCloseEvent* event) {
    event->ignore(); // the close box ends no job
}

void CAbortDialog::onButton() {
    m_job.requestAbort();
    // While the job runs a click only asks for the abort and the dialog waits for finished;
    // afterwards the same click closes it.
    if (m_jobFinished)
        done(QDialog::Rejected);
}

void CAbortDialog::onFinished() {
    setWindowTitle(m_finishedCaption);
    m_button->setText(tr("Close"));
    m_jobFinished = true;
}
