#pragma once

#include "app/ProcessPriority.h"
#include "widgets/CSettingsDialog.h"

class QRadioButton;

// "Extras -> Priority...": the priority class of the program, one of four.
class CPriorityDialog : public CSettingsDialog {
    Q_OBJECT
public:
    static constexpr int kRealtimeId = 1146;
    static constexpr int kHighId = 1147;
    static constexpr int kNormalId = 1149;
    static constexpr int kIdleId = 1151;
    static constexpr int kHelpId = 1143;
    static constexpr int kOkId = 1145;
    static constexpr int kCancelId = 1144;
    static constexpr int kDummyId = 1142;

    // Shows `current` selected.
    explicit CPriorityDialog(PriorityClass current, QWidget* parent = nullptr);

    // The class selected; what "OK" took once the dialog was accepted.
    PriorityClass choice() const;

private:
    QRadioButton* m_buttons[4];
};
