/*
 * Shows the three stored eXchange sets, one group of controls each, and on OK writes the controls
 * back into the stored sets and rebuilds the working ones. The constructor builds every group,
 * fills it from its stored set and sets which fields are usable. buildSet keeps the controls of
 * set i in m_controls[i], which showSet, applyActivate and takeValues then read by the same index.
 * Only takeValues writes to the sets, so leaving the dialog any other way changes nothing.
 */
#include "manipulation/ExchangeDialog.h"

#include "base/HelpTopics.h"
#include "widgets/ControlIds.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ExchangeDialog::ExchangeDialog(ExchangeSets& sets, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_sets(sets) {
    setWindowTitle(tr("eXchange -> Define"));
    auto* top = new QVBoxLayout(this);
    for (int i = 0; i < kExchangeSetCount; ++i)
        top->addWidget(buildSet(i));
    top->addWidget(new QLabel(tr("Use \"3F\" as wild card in case of Hex mode !"), this));

    QPushButton* ok = addButtonRow(top, kHelpId, kOkId, kCancelId, help::Exchange);
    connect(ok, &QPushButton::clicked, this, &ExchangeDialog::takeValues);

    // Filling comes after every group is built. applyActivate has to run here because the activate
    // box's clicked signal fires only on user clicks, not when showSet calls setChecked.
    for (int i = 0; i < kExchangeSetCount; ++i) {
        showSet(i);
        applyActivate(i);
    }
    // The sequences are easier to line up in a fixed-width face.
    for (SetControls& c : m_controls) {
        for (QLineEdit* edit : {c.search, c.replace}) {
            QFont font = edit->font();
            // When this face is not installed, the TypeWriter hint lets Qt fall back to another
            // fixed-width font.
            font.setFamily(QStringLiteral("Courier New"));
            font.setStyleHint(QFont::TypeWriter);
            edit->setFont(font);
        }
    }
}

QWidget* ExchangeDialog::buildSet(int index) {
    const SetIds& id = kSetIds[index];
    SetControls& c = m_controls[index];
    auto* group = new QGroupBox(tr("Parameter set #%1").arg(index + 1), this);
    auto* grid = new QGridLayout(group);
    c.activate = withId(new QCheckBox(tr("Activate"), group), id.activate);
    c.wildcard = withId(new QCheckBox(tr("Enable wild card"), group), id.wildcard);
    c.ascii = withId(new QRadioButton(tr("ASCII"), group), id.ascii);
    c.hex = withId(new QRadioButton(tr("Hex"), group), id.hex);
    // The group gives the two mode buttons the ids 0 and 1 and keeps exactly one of them checked.
    auto* mode = new QButtonGroup(group);
    mode->addButton(c.ascii, 0);
    mode->addButton(c.hex, 1);
    c.search = withId(new QLineEdit(group), id.search);
    c.addEnterSearch = withId(new QCheckBox(tr("Add Enter"), group), id.addEnterSearch);
    c.replace = withId(new QLineEdit(group), id.replace);
    c.addEnterReplace = withId(new QCheckBox(tr("Add Enter"), group), id.addEnterReplace);
    c.hint = withId(new QLabel(tr("Blanks may be used!"), group), id.hint);
    // The hint comes and goes with the mode; its place stays, so no control moves under the
    // mouse.
    QSizePolicy keepPlace = c.hint->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    c.hint->setSizePolicy(keepPlace);
    c.hint->hide();

    grid->addWidget(c.activate, 0, 0);
    grid->addWidget(c.ascii, 0, 1);
    grid->addWidget(c.hex, 0, 2);
    grid->addWidget(c.wildcard, 0, 3);
    grid->addWidget(c.hint, 0, 4);
    grid->addWidget(new QLabel(tr("Search for :"), group), 1, 0);
    grid->addWidget(c.search, 1, 1, 1, 3);
    grid->addWidget(c.addEnterSearch, 1, 4);
    grid->addWidget(new QLabel(tr("Replace with :"), group), 2, 0);
    grid->addWidget(c.replace, 2, 1, 1, 3);
    grid->addWidget(c.addEnterReplace, 2, 4);

    connect(c.activate, &QCheckBox::clicked, this, [this, index] { applyActivate(index); });
    // Like the activate box, these follow clicks only, so showSet sets the hint's visibility for
    // the loaded mode itself.
    connect(c.hex, &QRadioButton::clicked, c.hint, &QWidget::show);
    connect(c.ascii, &QRadioButton::clicked, c.hint, &QWidget::hide);
    return group;
}

void ExchangeDialog::showSet(int index) {
    const ExchangeSet& s = m_sets.stored[index];
    SetControls& c = m_controls[index];
    c.activate->setChecked(s.active);
    c.wildcard->setChecked(s.wildcard);
    (s.asciiMode ? c.ascii : c.hex)->setChecked(true);
    c.addEnterSearch->setChecked(s.addEnterSearch);
    c.addEnterReplace->setChecked(s.addEnterReplace);
    // Both texts are written in the set's own mode. Switching the mode buttons later does not
    // convert them, so at OK the field is parsed in whichever mode is then checked.
    c.search->setText(formatSequence(s.searchBytes, s.asciiMode));
    c.replace->setText(formatSequence(s.replaceBytes, s.asciiMode));
    c.hint->setVisible(!s.asciiMode);
}

void ExchangeDialog::applyActivate(int index) {
    SetControls& c = m_controls[index];
    const bool on = c.activate->isChecked();
    c.search->setEnabled(on);
    c.replace->setEnabled(on);
}

void ExchangeDialog::takeValues() {
    for (int i = 0; i < kExchangeSetCount; ++i) {
        const SetControls& c = m_controls[i];
        ExchangeSet& s = m_sets.stored[i];
        s.active = c.activate->isChecked();
        s.wildcard = c.wildcard->isChecked();
        // The mode is read before the sequences because both are parsed in it.
        s.asciiMode = c.ascii->isChecked();
        s.addEnterSearch = c.addEnterSearch->isChecked();
        s.addEnterReplace = c.addEnterReplace->isChecked();
        s.searchBytes = parseSequence(c.search->text(), s.asciiMode);
        s.replaceBytes = parseSequence(c.replace->text(), s.asciiMode);
        // A set without search bytes cannot be active, whatever its box says; for example, a hex
        // field holding a single digit parses to nothing.
        if (s.searchBytes.isEmpty())
            s.active = false;
    }
    // Runs once all three stored sets are written, so every working set matches its stored set
    // before the dialog closes.
    m_sets.rebuildWorkingSets();
    accept();
}
