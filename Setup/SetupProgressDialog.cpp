/*
 * Runs the procedure on a QThread of its own, created at the first show, and feeds the log to the
 * text field on the GUI thread. The worker reaches appendLog and procedureEnded by name through
 * queued invocations. m_succeeded carries the result to the click handler of the Finished button.
 */
#include "Setup/SetupProgressDialog.h"

#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

using setupwidgets::withId;

SetupProgressDialog::SetupProgressDialog(const Look& look, QString header, Procedure procedure,
                                         QWidget* parent)
    : ButtonsOnlyDialog(parent), m_header(std::move(header)), m_procedure(std::move(procedure)) {
    setWindowTitle(look.title);
    setWindowIcon(setupwidgets::programIcon());
    m_log = withId(new QTextEdit(this), look.logId);
    m_log->setReadOnly(true);
    m_log->setAccessibleName(look.title);
    m_log->setUndoRedoEnabled(false);
    m_finished = withId(new QPushButton(QStringLiteral("Finished"), this), look.finishedId);
    m_finished->setDefault(true);
    m_finished->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_log);
    layout->addWidget(m_finished, 0, Qt::AlignRight);
    resize(560, 360);
    connect(m_finished, &QPushButton::clicked, this,
            [this] { done(m_succeeded ? Accepted : Rejected); });
}

SetupProgressDialog::~SetupProgressDialog() {
    // Waits for the worker, whose lambdas call back into this object.
    if (m_worker)
        m_worker->wait();
}

QString SetupProgressDialog::logText() const {
    return m_log->toPlainText();
}

void SetupProgressDialog::showEvent(QShowEvent* event) {
    ButtonsOnlyDialog::showEvent(event);
    // Showing the dialog again does not start the procedure a second time.
    if (m_worker)
        return;
    m_succeeded = false;
    appendLog(m_header);
    // The worker hands each piece of the log to this thread and waits until it is shown.
    m_worker.reset(QThread::create([this] {
        const bool ok = m_procedure([this](const QString& text) {
            // The worker blocks until the GUI thread has appended the text, so the pieces appear
            // in order as the steps happen.
            QMetaObject::invokeMethod(this, "appendLog", Qt::BlockingQueuedConnection,
                                      Q_ARG(QString, text));
        });
        // The result is stored before procedureEnded is queued, so by the time Finished can be
        // clicked, m_succeeded holds the outcome.
        m_succeeded = ok;
        QMetaObject::invokeMethod(this, "procedureEnded", Qt::QueuedConnection, Q_ARG(bool, ok));
    }));
    m_worker->start();
}

void SetupProgressDialog::appendLog(const QString& text) {
    QTextCursor cursor = m_log->textCursor();
    // The cursor moves to the end first, so text is added at the end even when the user has
    // clicked somewhere inside the log.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    m_log->setTextCursor(cursor);
}

void SetupProgressDialog::procedureEnded(bool) {
    m_finished->setEnabled(true);
}
