#pragma once

#include "manipulation/ExchangeSet.h"
#include "widgets/SettingsDialog.h"

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// "eXchange -> Define": edits the three stored eXchange sets. OK takes the controls into the
// stored sets and rebuilds the working sets; Cancel changes nothing.
class ExchangeDialog : public SettingsDialog {
    Q_OBJECT
public:
    struct SetIds {
        int activate, wildcard, ascii, hex, search, addEnterSearch, replace, addEnterReplace, hint;
    };
    static constexpr SetIds kSetIds[kExchangeSetCount] = {
        {1047, 1062, 1048, 1049, 1045, 1060, 1046, 1068, 1185},
        {1050, 1064, 1051, 1052, 1053, 1066, 1054, 1069, 1186},
        {1055, 1065, 1056, 1057, 1058, 1067, 1059, 1070, 1187}};
    static constexpr int kDummyId = 1041;
    static constexpr int kOkId = 1042;
    static constexpr int kCancelId = 1043;
    static constexpr int kHelpId = 1044;

    ExchangeDialog(ExchangeSets& sets, QWidget* parent = nullptr);

    // "OK": takes the controls into the stored sets, rebuilds the working sets and closes.
    void takeValues();

private:
    struct SetControls {
        QCheckBox* activate;
        QCheckBox* wildcard;
        QRadioButton* ascii;
        QRadioButton* hex;
        QLineEdit* search;
        QCheckBox* addEnterSearch;
        QLineEdit* replace;
        QCheckBox* addEnterReplace;
        QLabel* hint;
    };
    QWidget* buildSet(int index);
    void showSet(int index);
    // The two edit fields of a set are usable exactly while it is activated.
    void applyActivate(int index);

    ExchangeSets& m_sets;
    std::array<SetControls, kExchangeSetCount> m_controls{};
};
