#pragma once

#include "widgets/SettingsDialog.h"

class QCheckBox;

// "Extras -> Configure....": whether the program looks for a newer version at start. A
// change takes effect at the next start.
class UpdateCheckDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kCheckForUpdateId = 1192;
    static constexpr int kOkId = 1190;
    static constexpr int kCancelId = 1191;
    static constexpr int kDummyId = 1189;

    explicit UpdateCheckDialog(bool checkForUpdate, QWidget* parent = nullptr);

    // The state of the check box; what "OK" took once the dialog was accepted.
    bool checkForUpdate() const;

private:
    QCheckBox* m_check;
};
