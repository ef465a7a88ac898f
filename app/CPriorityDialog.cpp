/*
 * Offers the four priority classes as radio buttons in one exclusive group, checks the one passed
 * in, and reports the checked one through choice. A button's index in the array also serves as its
 * PriorityClass value. The table's order must therefore match the enumeration.
 */
#include "app/CPriorityDialog.h"

#include "widgets/ControlIds.h"
#include "widgets/HelpTopics.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CPriorityDialog::CPriorityDialog(PriorityClass current, QWidget* parent)
    : CSettingsDialog(kDummyId, parent) {
    setWindowTitle(tr("Priority"));
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(tr("Priority of Brevant"), this);
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(this);
    const struct {
        const char* text;
        int id;
    } buttons[4] = {{"Realtime", kRealtimeId},
                    {"High Priority", kHighId},
                    {"Normal", kNormalId},
                    {"Idle", kIdleId}};
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = withId(new QRadioButton(tr(buttons[i].text), box), buttons[i].id);
        // The group makes the buttons exclusive, and the group id is the array index.
        group->addButton(m_buttons[i], i);
        column->addWidget(m_buttons[i]);
    }
    top->addWidget(box);
    // Indexes by the class's underlying value, which must lie between 0 and 3.
    m_buttons[int(current)]->setChecked(true);
    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Priority);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

PriorityClass CPriorityDialog::choice() const {
    for (int i = 0; i < 4; ++i) {
        if (m_buttons[i]->isChecked())
            return PriorityClass(i);
    }
    // Returns Normal when no button is checked.
    return PriorityClass::Normal;
}
