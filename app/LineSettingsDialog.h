#pragma once

#include "app/LinePanel.h"
#include "widgets/SettingsDialog.h"

// "Configure Comport A/B": edits the line parameters of one side in a window of its own.
class LineSettingsDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr LinePanel::Ids kIds{1109,         1067,        1084, 1085, {1059, 1060, 1061},
                                         {1062, 1063}, {1065, 1066}};
    static constexpr int kHelpId = 1051;
    static constexpr int kOkId = 1053;
    static constexpr int kCancelId = 1054;
    static constexpr int kDummyId = 1052;

    LineSettingsDialog(Side side, const LinePanel::Values& values, QWidget* parent = nullptr);

    // What "OK" took; valid after the dialog was accepted.
    const LinePanel::Values& values() const { return m_values; }
    // "OK": takes the controls and closes.
    void takeValues();

private:
    LinePanel* m_lines;
    LinePanel::Values m_values;
};
