#pragma once

#include "manipulation/TriggerSettings.h"
#include "widgets/SettingsDialog.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

// "Trigger -> Define": edits the trigger settings. OK checks the duration first and stays
// open while it is not a whole number from 10 to 10000; Cancel changes nothing.
class TriggerDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kActivateId = 1100;
    static constexpr int kAsciiId = 1101;
    static constexpr int kHexId = 1102;
    static constexpr int kPatternId = 1103;
    static constexpr int kPostscalerId = 1104;
    static constexpr int kAutoDeactivateId = 1105;
    static constexpr int kDurationId = 1106;
    static constexpr int kOutputActivateId = 1183;
    static constexpr int kRtsId = 1184;
    static constexpr int kDtrId = 1185;
    static constexpr int kHighId = 1186;
    static constexpr int kLowId = 1187;
    static constexpr int kHelpId = 1096;
    static constexpr int kDummyId = 1097;
    static constexpr int kCancelId = 1098;
    static constexpr int kOkId = 1099;
    static constexpr int kMinDurationMs = 10;
    static constexpr int kMaxDurationMs = 10000;

    TriggerDialog(TriggerSettings& settings, QWidget* parent = nullptr);

    // "OK": checks the duration, takes the controls into the settings and closes.
    void takeValues();

private:
    // Every other control is usable exactly while "Activate" is checked.
    void applyActivate();

    TriggerSettings& m_settings;
    QCheckBox* m_activate;
    QRadioButton* m_ascii;
    QRadioButton* m_hex;
    QLineEdit* m_pattern;
    QLineEdit* m_postscaler;
    QCheckBox* m_autoDeactivate;
    QCheckBox* m_outputActivate;
    QRadioButton* m_dtr;
    QRadioButton* m_rts;
    QRadioButton* m_high;
    QRadioButton* m_low;
    QLineEdit* m_duration;
};
