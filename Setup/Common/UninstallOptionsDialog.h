#pragma once

#include "Setup/InstallStore.h"
#include "Setup/SetupWidgets.h"

class QLineEdit;

// The uninstaller's options: the installation folder. "Uninstall" checks it and ends with OK;
// "Abort" ends with Cancel. Enter in the folder field acts as "Uninstall", with its checks.
class UninstallOptionsDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    explicit UninstallOptionsDialog(const InstallStore& store, QWidget* parent = nullptr);

    // The folder after OK, absolute.
    const QString& folder() const { return m_chosen; }

private:
    void uninstall();

    QLineEdit* m_folder;
    QString m_chosen;
};
