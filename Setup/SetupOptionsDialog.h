#pragma once

#include "Setup/InstallStore.h"
#include "Setup/SetupProcedure.h"
#include "Setup/SetupWidgets.h"

#include <QButtonGroup>

class QLineEdit;

// The system the installation is for, as detected; the options dialog shows it.
struct SystemFacts {
    int osCode = 0;
    bool is64Bit = true;
    QString name;    // os-release's PRETTY_NAME ("Debian GNU/Linux 12 (bookworm)")
    QString machine; // the architecture ("x86_64")
    static SystemFacts detect();
    // "Debian GNU/Linux 12 (bookworm), x86_64 (64 Bit)".
    QString text() const;
};

// The installer's options: edition and installation folder; the system and its bitness are
// shown as detected, nothing to choose. "Install" checks them, prepares the folder and ends
// with OK; "Abort" ends with Cancel.
class SetupOptionsDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    SetupOptionsDialog(const InstallStore& store, SystemFacts facts, QWidget* parent = nullptr);

    // The options after OK; the folder is absolute.
    const InstallParams& params() const { return m_params; }

private:
    void install();

    SystemFacts m_facts;
    QButtonGroup m_edition;
    QLineEdit* m_folder;
    InstallParams m_params;
};
