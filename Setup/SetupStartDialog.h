#pragma once

#include "Setup/SetupOptionsDialog.h"

#include <functional>

// The installer's start dialog: "Install" leads through the options, the feedback request
// and the progress dialog, then ends the program; "Close" ends it at once.
class SetupStartDialog : public setupwidgets::ButtonsOnlyDialog {
    Q_OBJECT
public:
    SetupStartDialog(SetupContext context, std::function<SystemFacts()> detect,
                     QWidget* parent = nullptr);

private:
    void install();

    SetupContext m_context;
    std::function<SystemFacts()> m_detect;
};
