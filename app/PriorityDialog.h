#pragma once

#include "engine/ProcessPriority.h"
#include "widgets/SettingsDialog.h"

class QRadioButton;

// "Extras -> Priority...": the priority class of the program, one of four.
class PriorityDialog : public SettingsDialog {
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
    explicit PriorityDialog(priorityClass current, QWidget* parent = nullptr);

    // The class selected; what "OK" took once the dialog was accepted.
    priorityClass choice() const;

private:
    QRadioButton* m_buttons[4];
};
