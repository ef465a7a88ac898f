#pragma once

#include "serial/FrameRule.h"
#include "widgets/SettingsDialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;
class QStackedWidget;

// "View -> Frames...": how each side's stream is cut into frames (a pause, a delimiter, a
// fixed length, or none) and whether frames are checked as Modbus RTU. It opens on the rules
// in use; without any, on a pause of 3.5 character times for both sides (Modbus RTU's frame
// gap), so that OK alone begins cutting frames.
class FramesDialog : public SettingsDialog {
    Q_OBJECT
public:
    FramesDialog(const FrameRule& sideA, const FrameRule& sideB, QWidget* parent = nullptr);

    // The rules of the fields; what "OK" took once the dialog was accepted.
    FrameRule rule(int side) const;

private:
    struct SideFields {
        QComboBox* kind;
        QStackedWidget* values;
        QDoubleSpinBox* gap;
        QComboBox* gapUnit;
        QLineEdit* delimiter;
        QCheckBox* delimiterStarts;
        QSpinBox* length;
        QCheckBox* modbus;
    };
    QWidget* sideBox(const QString& title, const FrameRule& rule, SideFields& fields);
    // Reads one side's fields; false (told) when the delimiter is no hex byte sequence.
    bool read(const SideFields& fields, FrameRule& rule, const QString& sideName);
    void accept() override;

    SideFields m_fields[2];
    FrameRule m_rules[2];
    QCheckBox* m_same; // "Same rule for both sides": side B takes side A's fields
    QWidget* m_sideBBox;
};
