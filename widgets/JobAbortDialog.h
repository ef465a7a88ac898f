#pragma once

#include <QDialog>
#include <QString>

class JobControl;
class QLabel;
class QPushButton;

// "Abort": stands in front of the user while a worker thread runs a long job (an upload of
// the terminal). Its one button "Abort now !" asks the worker to stop; once the worker has
// reported its end the dialog turns into its "Close" form, says what ended (the job's
// outcome, e.g. "Upload finished: 1,048,576 bytes" or why it failed), and the same button
// closes it.
// Escape and the close box do nothing: the dialog ends only through the button, after the
// end of the job.
class JobAbortDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kButtonId = 1164;

    JobAbortDialog(JobControl& job, QWidget* parent = nullptr);

    // The dialog is up (the worker waits for this before it begins).
    bool isDialogReady() const { return m_dialogReady; }
    // The worker has reported its end.
    bool jobFinished() const { return m_jobFinished; }
    QPushButton* button() const { return m_button; }
    // The line that tells the job's outcome once it ended (hidden before and without one).
    QLabel* outcomeLabel() const { return m_outcome; }

    // Escape ends no job.
    void reject() override {}

protected:
    // For dialogs of other jobs: their caption, button id and the caption after the end.
    JobAbortDialog(JobControl& job, const QString& caption, int buttonId,
                   const QString& finishedCaption, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Initialisation when the dialog is first shown.
    virtual void initialise() {}

private:
    void onButton();
    void onFinished();

    JobControl& m_job;
    QString m_finishedCaption;
    QLabel* m_outcome;
    QPushButton* m_button;
    bool m_dialogReady = false;
    bool m_jobFinished = false;
};
