/*
 * Builds the frames dialog from two identical side boxes. Each box has a kind combo box over a
 * stack of value pages, with a Modbus check box below. The kind index picks both the
 * FrameRule::Kind and the page, so the combo items, the pages and the enumeration must stay in the
 * same order. On OK, accept reads side A and, unless the same-rule box is checked, side B. A bad
 * delimiter names its side and keeps the dialog open.
 */
#include "app/FramesDialog.h"

#include "base/HelpTopics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Control id 0 serves the hidden dummy button and every button of the row.
constexpr int kDummyId = 0;

} // namespace

FramesDialog::FramesDialog(const FrameRule& sideA, const FrameRule& sideB, QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_rules{sideA, sideB} {
    setWindowTitle(tr("Frames"));
    auto* top = new QVBoxLayout(this);
    auto* text = new QLabel(tr("With a rule, each frame begins a row in the views, the log and "
                               "brevant-relay, and is one packet of a capture."),
                            this);
    text->setWordWrap(true);
    top->addWidget(text);
    // When neither side has an active rule, both boxes start from the parsed rule "gap=3.5c", a
    // pause of 3.5 character times.
    FrameRule shownA = sideA, shownB = sideB;
    if (!sideA.active() && !sideB.active()) {
        FrameRule::parse(QStringLiteral("gap=3.5c"), shownA);
        shownB = shownA;
    }
    m_same = new QCheckBox(tr("Same rule for both sides"), this);
    // The shared box starts checked only when both shown rules are equal, which the default fill
    // above always makes true.
    m_same->setChecked(shownA == shownB);
    top->addWidget(m_same);
    auto* sides = new QHBoxLayout;
    sides->addWidget(sideBox(tr("Comport A"), shownA, m_fields[0]));
    sides->addWidget(m_sideBBox = sideBox(tr("Comport B"), shownB, m_fields[1]));
    top->addLayout(sides);
    // Side B's box is disabled while the shared box is checked, since accept then copies side A.
    m_sideBBox->setEnabled(!m_same->isChecked());
    connect(m_same, &QCheckBox::toggled, m_sideBBox,
            [this](bool same) { m_sideBBox->setEnabled(!same); });
    QPushButton* ok = addButtonRow(top, 0, 0, 0, help::MainWindow, QStringLiteral("frames"));
    connect(ok, &QPushButton::clicked, this, &FramesDialog::accept);
}

QWidget* FramesDialog::sideBox(const QString& title, const FrameRule& rule, SideFields& f) {
    auto* box = new QGroupBox(title, this);
    auto* form = new QFormLayout(box);
    f.kind = new QComboBox(box);
    f.kind->addItems({tr("None (rows of the row width)"), tr("After a pause"), tr("At a delimiter"),
                      tr("Fixed length")});
    // The combo index is the Kind's value; this relies on the items listing the kinds in the
    // enumeration's order.
    f.kind->setCurrentIndex(int(rule.kind));
    f.kind->setAccessibleName(title + tr(" frame rule"));
    form->addRow(tr("Frames:"), f.kind);

    f.values = new QStackedWidget(box);
    // Page 0 is empty, for the kind without values; pages 1 to 3 follow for the pause, the
    // delimiter and the length.
    f.values->addWidget(new QWidget(f.values));

    auto* gapPage = new QWidget(f.values);
    auto* gapRow = new QHBoxLayout(gapPage);
    gapRow->setContentsMargins(0, 0, 0, 0);
    f.gap = new QDoubleSpinBox(gapPage);
    f.gap->setDecimals(1);
    f.gap->setRange(0.1, FrameRule::kMaxGapMs);
    f.gap->setValue(rule.gap);
    f.gap->setAccessibleName(title + tr(" pause"));
    f.gapUnit = new QComboBox(gapPage);
    f.gapUnit->addItems({tr("character times"), tr("ms")});
    f.gapUnit->setCurrentIndex(rule.gapInMs ? 1 : 0);
    f.gapUnit->setAccessibleName(title + tr(" pause unit"));
    gapRow->addWidget(f.gap);
    gapRow->addWidget(f.gapUnit);
    f.values->addWidget(gapPage);

    auto* delimiterPage = new QWidget(f.values);
    auto* delimiterRow = new QVBoxLayout(delimiterPage);
    delimiterRow->setContentsMargins(0, 0, 0, 0);
    // Shows the delimiter bytes as upper-case hex pairs separated by spaces, so bytes 0x0D and
    // 0x0A read "0D 0A".
    f.delimiter = new QLineEdit(rule.delimiter.toHex(' ').toUpper(), delimiterPage);
    f.delimiter->setPlaceholderText(QStringLiteral("0D 0A"));
    f.delimiter->setAccessibleName(title + tr(" delimiter (hex)"));
    f.delimiterStarts = new QCheckBox(tr("The delimiter begins a frame"), delimiterPage);
    f.delimiterStarts->setChecked(rule.delimiterStarts);
    delimiterRow->addWidget(f.delimiter);
    delimiterRow->addWidget(f.delimiterStarts);
    f.values->addWidget(delimiterPage);

    f.length = new QSpinBox(f.values);
    f.length->setRange(1, FrameRule::kMaxFrame);
    // A rule without a length (0) opens the field at 8 bytes.
    f.length->setValue(rule.length > 0 ? rule.length : 8);
    f.length->setSuffix(tr(" bytes"));
    f.length->setAccessibleName(title + tr(" frame length"));
    f.values->addWidget(f.length);
    f.values->setCurrentIndex(f.kind->currentIndex());
    form->addRow(f.values);
    // Changing the kind shows the page with the same index.
    connect(f.kind, &QComboBox::currentIndexChanged, f.values, &QStackedWidget::setCurrentIndex);

    f.modbus = new QCheckBox(tr("Modbus RTU: check each frame's CRC"), box);
    f.modbus->setChecked(rule.modbus);
    form->addRow(f.modbus);
    return box;
}

bool FramesDialog::read(const SideFields& f, FrameRule& rule, const QString& sideName) {
    FrameRule read;
    // Every field is read whatever the kind; the values that do not belong to the chosen kind are
    // reset further down.
    read.kind = FrameRule::Kind(f.kind->currentIndex());
    read.gap = f.gap->value();
    read.gapInMs = f.gapUnit->currentIndex() == 1;
    read.length = f.length->value();
    read.modbus = f.modbus->isChecked();
    if (read.kind == FrameRule::Kind::Delimiter) {
        // The delimiter is read as the parameter file and brevant-relay read it.
        QString error;
        FrameRule parsed;
        // The "delim=" prefix sends the text through the same parser the parameter file uses. On
        // failure the side's name and the parser's message are shown, and false keeps the dialog
        // open.
        if (!FrameRule::parse(QStringLiteral("delim=") + f.delimiter->text(), parsed, &error)) {
            showMessage(sideName + QStringLiteral(": ") + error);
            return false;
        }
        read.delimiter = parsed.delimiter;
        read.delimiterStarts = f.delimiterStarts->isChecked();
    }
    // Values foreign to the chosen kind return to neutral ones: the default pause, length 0 and
    // the character-time unit. The delimiter fields stay default unless the kind is Delimiter, so
    // hidden pages leave nothing in the rule.
    if (read.kind != FrameRule::Kind::Gap)
        read.gap = FrameRule().gap;
    if (read.kind != FrameRule::Kind::Length)
        read.length = 0;
    if (read.kind != FrameRule::Kind::Gap)
        read.gapInMs = false;
    rule = read;
    return true;
}

void FramesDialog::accept() {
    FrameRule a, b;
    if (!read(m_fields[0], a, tr("Comport A")))
        return;
    // With the shared box checked, side B's fields are ignored and side B copies side A.
    if (m_same->isChecked())
        b = a;
    else if (!read(m_fields[1], b, tr("Comport B")))
        return;
    // Both rules are stored only after both reads succeed, so a failure on side B leaves the
    // earlier rules untouched.
    m_rules[0] = a;
    m_rules[1] = b;
    SettingsDialog::accept();
}

FrameRule FramesDialog::rule(int side) const {
    // Any side other than 0 maps to side B, for example 1 or -1.
    return m_rules[side == 0 ? 0 : 1];
}
