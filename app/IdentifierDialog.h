#pragma once

#include "widgets/SettingsDialog.h"

class QLineEdit;

// "Extras -> Identifier...": the free text that labels this copy of the program in the
// window title and in log files.
class IdentifierDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kEditId = 1163;
    static constexpr int kOkId = 1161;
    static constexpr int kCancelId = 1162;
    static constexpr int kDummyId = 1160;

    explicit IdentifierDialog(const QString& identifier, QWidget* parent = nullptr);

    // The text of the field; what "OK" took once the dialog was accepted.
    QString identifier() const;

private:
    QLineEdit* m_edit;
};
