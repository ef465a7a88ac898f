#pragma once

#include "Setup/InstallStore.h"
#include "Setup/SetupProcedure.h"
#include "Setup/SetupWidgets.h"

#include <QButtonGroup>

class QLineEdit;

// What the options dialog compares the user's choice with.
struct SystemFacts {
    int osCode = 0;
    bool is64Bit = true;
    static SystemFacts detect();
};

// The installer's options: edition, system and bitness, installation folder. "Install"
// checks them, prepares the folder and ends with OK; "Abort" ends with Cancel.
class CSetupDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    CSetupDialog(const InstallStore& store, SystemFacts facts, QWidget* parent = nullptr);

    // The options after OK; the folder is absolute.
    const InstallParams& params() const { return m_params; }

private:
    void install();
    bool confirmMismatch(const QString& detected, const QString& chosen);

    SystemFacts m_facts;
    QButtonGroup m_edition, m_os, m_bits;
    QLineEdit* m_folder;
    InstallParams m_params;
};
