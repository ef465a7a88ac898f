#pragma once

#include "Setup/SetupEnvironment.h"
#include "Setup/SetupWidgets.h"

// The uninstaller's start dialog: "De-Install" leads through the options and the progress
// dialog, then ends the program; "Close" ends it at once.
class UninstallStartDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    explicit UninstallStartDialog(SetupEnvironment env, QWidget* parent = nullptr);

private:
    void deInstall();

    SetupEnvironment m_env;
};
