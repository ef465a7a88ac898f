#pragma once

#include "Setup/SetupProcedure.h"
#include "Setup/SetupWidgets.h"

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class QPushButton;
class QTextEdit;

// The progress dialog of the installer and of the uninstaller: a read-only log and a
// "Finished" button. On opening it writes `header` and runs the procedure on a worker thread
// of its own; "Finished" is enabled when the procedure has ended and closes the dialog with
// OK after success, else with Cancel. Nothing else closes it.
class SetupProgressDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    struct Look {
        QString title;
        int logId;
        int finishedId;
    };
    using Procedure = std::function<bool(const LogSink&)>;

    SetupProgressDialog(const Look& look, QString header, Procedure procedure,
                        QWidget* parent = nullptr);
    ~SetupProgressDialog() override;

    QString logText() const;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void appendLog(const QString& text);
    void procedureEnded(bool ok);

private:
    QString m_header;
    Procedure m_procedure;
    QTextEdit* m_log;
    QPushButton* m_finished;
    std::unique_ptr<QThread> m_worker;
    std::atomic<bool> m_succeeded{false};
};
