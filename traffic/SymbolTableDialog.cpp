/*
 * Builds a dialog for editing one set of 64 entries of either the ASCII or the hex symbol table,
 * as label and edit pairs in an 8 by 8 grid filled column by column. Each edit starts with the
 * table's current entry for its byte value and takes at most kMaxSymbolLength characters; every
 * widget gets a fixed control id from editId and labelId. "Set default" only refills the edits,
 * and "OK" runs takeFields, which writes all 64 edits back to the table and closes only when none
 * is empty.
 */
#include "traffic/SymbolTableDialog.h"

#include "base/HelpTopics.h"
#include "base/SymbolTables.h"
#include "widgets/ControlIds.h"
#include "widgets/HelpWindow.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int kRows = 8;
constexpr int kColumns = 8;
static_assert(kRows * kColumns == SymbolTableDialog::kFields, "the grid holds one set");
// The first column has ids of its own; the other seven count up in pairs.
constexpr int kFirstColumnEdits = 1126;
constexpr int kFirstColumnLabels[kRows] = {1141, 1134, 1135, 1136, 1137, 1138, 1139, 1140};
constexpr int kFirstLabel = 1299; // label 1299, edit 1300, label 1301, edit 1302, ...

} // namespace

// Fields 0..7 use their own run of ids: field 3 gets kFirstColumnEdits + 3. From field 8 on, the
// ids count up in pairs after kFirstLabel: field 8 gets 1300 and field 9 gets 1302, and labelId
// gives them 1299 and 1301.
int SymbolTableDialog::editId(int field) {
    return field < kRows ? kFirstColumnEdits + field : kFirstLabel + 1 + 2 * (field - kRows);
}

int SymbolTableDialog::labelId(int field) {
    return field < kRows ? kFirstColumnLabels[field] : kFirstLabel + 2 * (field - kRows);
}

// The first value is clamped to 0..192 and then rounded down to a multiple of 64. So 100 becomes
// 64, 250 becomes 192 and -5 becomes 0, and the 64 entries edited always lie inside the 256-entry
// table.
SymbolTableDialog::SymbolTableDialog(SymbolTables& tables, bool asciiTable, int firstValue,
                                     QWidget* parent)
    : SettingsDialog(kDummyId, parent), m_tables(tables), m_asciiTable(asciiTable),
      m_firstValue(std::clamp(firstValue, 0, 256 - kFields) / kFields * kFields) {
    setWindowTitle(QStringLiteral("Define %1 Symbols, Set %2 ... %3")
                       .arg(asciiTable ? QStringLiteral("ASCII") : QStringLiteral("Hex"))
                       .arg(m_firstValue)
                       .arg(m_firstValue + kFields - 1));

    const std::array<QString, 256>& table = asciiTable ? tables.ascii : tables.hex;
    auto* grid = new QGridLayout;
    // Each edit is six 'M' widths of the dialog's font wide, whatever the length of its symbol.
    const int fieldWidth = QFontMetrics(font()).horizontalAdvance(QLatin1Char('M')) * 6;
    for (int i = 0; i < kFields; ++i) {
        // Fields run top to bottom and then on to the next column. Field 10 sits in column 1, row
        // 2, with its label in grid column 2 and its edit in grid column 3.
        const int column = i / kRows;
        const int row = i % kRows;
        auto* label = withId(new QLabel(QString::number(m_firstValue + i), this), labelId(i));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_fields[i] = withId(new QLineEdit(table[m_firstValue + i], this), editId(i));
        m_fields[i]->setMaxLength(SymbolTables::kMaxSymbolLength);
        m_fields[i]->setFixedWidth(fieldWidth);
        label->setBuddy(m_fields[i]);
        grid->addWidget(label, row, 2 * column);
        grid->addWidget(m_fields[i], row, 2 * column + 1);
    }

    auto* setDefault = withId(new QPushButton(tr("Set default"), this), kSetDefaultId);
    auto* help = withId(new QPushButton(tr("Help"), this), kHelpId);
    HelpWindow::install(this, help::SymbolSets, help);
    auto* cancel = withId(new QPushButton(tr("Cancel"), this), kCancelId);
    auto* ok = withId(new QPushButton(tr("OK"), this), kOkId);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setDefault);
    buttons->addStretch();
    buttons->addWidget(help);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    addDummyTo(buttons);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(setDefault, &QPushButton::clicked, this, &SymbolTableDialog::setDefaults);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK is not tied to accept directly, so the dialog closes only when takeFields reaches accept.
    connect(ok, &QPushButton::clicked, this, &SymbolTableDialog::takeFields);
}

void SymbolTableDialog::setDefaults() {
    for (int i = 0; i < kFields; ++i) {
        const int value = m_firstValue + i;
        m_fields[i]->setText(m_asciiTable ? defaultAsciiSymbol(value) : defaultHexSymbol(value));
    }
}

void SymbolTableDialog::takeFields() {
    // The scan goes on to the end, so when several fields are empty the message names the highest
    // one. It gives the field's position in the set, counted from 0, not its byte value.
    int lastEmpty = -1;
    for (int i = 0; i < kFields; ++i) {
        if (m_fields[i]->text().isEmpty())
            lastEmpty = i;
    }
    if (lastEmpty >= 0) {
        showMessage(QStringLiteral("Empty edit fields are not allowed !\nField %1 is empty !")
                        .arg(lastEmpty));
        return;
    }
    // The table is touched only after every field has passed the check, so a refused OK leaves all
    // 64 entries unchanged.
    std::array<QString, 256>& table = m_asciiTable ? m_tables.ascii : m_tables.hex;
    for (int i = 0; i < kFields; ++i)
        table[m_firstValue + i] = m_fields[i]->text(); // as typed, blanks included
    accept();
}
