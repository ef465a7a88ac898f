/*
 * Shows a dialog with four radio buttons for the program's priority class and reads back the one
 * that is checked. The button at index i stands for priorityClass(i), so the order of the table
 * below must follow the order of that enum.
 */
#include "app/PriorityDialog.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

PriorityDialog::PriorityDialog(priorityClass current, QWidget* parent)
    : SettingsDialog(kDummyId, parent) {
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
    // Each button gets its control id and also its index as its id in the button group. The
    // group's default exclusive mode keeps exactly one button checked.
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = withId(new QRadioButton(tr(buttons[i].text), box), buttons[i].id);
        group->addButton(m_buttons[i], i);
        column->addWidget(m_buttons[i]);
    }
    top->addWidget(box);
    // The integer value of `current` picks the button, for example Idle selects index 3.
    m_buttons[int(current)]->setChecked(true);
    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Priority);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

priorityClass PriorityDialog::choice() const {
    for (int i = 0; i < 4; ++i) {
        if (m_buttons[i]->isChecked())
            return priorityClass(i);
    }
    // This is reached only when no button is checked.
    return priorityClass::Normal;
}
