/*
 * Shows the numbered COM links of one ports folder and lets the user create or remove them. The
 * table is rebuilt from PortsFolder::entries on every refresh; selecting a row copies its number
 * and target into the spin box and device box. Link and Remove pass those values to PortsFolder,
 * show the error text it returns (empty hides it) and refresh the table. The folder path is fixed
 * at construction.
 */
#include "app/PortsFolderDialog.h"

#include "serial/DeviceCatalog.h"
#include "serial/PortSettings.h"
#include "serial/PortsFolder.h"
#include "widgets/AccessibleNames.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

PortsFolderDialog::PortsFolderDialog(const QString& folder, QWidget* parent)
    : QDialog(parent), m_folder(folder) {
    setWindowTitle(tr("Ports folder"));
    auto* top = new QVBoxLayout(this);
    auto* where = new QLabel(tr("Port numbers lead to the devices linked here as COM<n>:\n%1")
                                 .arg(QDir::toNativeSeparators(folder)),
                             this);
    where->setTextFormat(Qt::PlainText); // a path, and "<n>", are no markup
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(where);

    // Three columns: port, target and state; rows come only from refresh, and the table is
    // read-only with whole-row single selection.
    m_table = new QTableWidget(0, 3, this);
    m_table->setHorizontalHeaderLabels({tr("Port"), tr("Leads to"), tr("State")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->setMinimumSize(520, 200);
    top->addWidget(m_table);

    auto* form = new QHBoxLayout;
    form->addWidget(new QLabel(tr("COM"), this));
    m_number = new QSpinBox(this);
    m_number->setAccessibleName(tr("COM port number"));
    // The spin box allows only numbers from 1 to kPortCount, so Link and Remove never pass a
    // number outside that range.
    m_number->setRange(1, kPortCount);
    form->addWidget(m_number);
    form->addWidget(new QLabel(tr("leads to"), this));
    m_device = new QComboBox(this);
    m_device->setAccessibleName(tr("Device the port leads to"));
    m_device->setEditable(true); // any path, also one not offered
    m_device->addItems(DeviceCatalog::linkCandidates());
    m_device->setMinimumWidth(240);
    form->addWidget(m_device, 1);
    m_link = new QPushButton(tr("Link"), this);
    m_remove = new QPushButton(tr("Remove"), this);
    form->addWidget(m_link);
    form->addWidget(m_remove);
    top->addLayout(form);

    m_problem = new QLabel(this);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setStyleSheet(QStringLiteral("color: red"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    top->addWidget(m_problem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    top->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_link, &QPushButton::clicked, this, &PortsFolderDialog::onLink);
    connect(m_remove, &QPushButton::clicked, this, &PortsFolderDialog::onRemove);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &PortsFolderDialog::onRowSelected);
    refresh();
    AccessibleNames::fill(this);
}

// An empty string means no problem is shown, because showProblem hides the label for empty text.
QString PortsFolderDialog::problem() const {
    return m_problem->isHidden() ? QString() : m_problem->text();
}

void PortsFolderDialog::refresh() {
    const QList<PortsFolder::Entry> entries = PortsFolder::entries(m_folder);
    // setRowCount drops rows left from an earlier, longer listing; setItem replaces the items of
    // the remaining rows.
    m_table->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const PortsFolder::Entry& e = entries[row];
        auto* port = new QTableWidgetItem(QStringLiteral("COM%1").arg(e.number));
        // The number is stored with the item so onRowSelected can read it back without parsing the
        // "COM<n>" text.
        port->setData(Qt::UserRole, e.number);
        m_table->setItem(row, 0, port);
        // An entry without a target shows its path instead; its state then reads "no link",
        // otherwise "present" for a live target or "target missing".
        m_table->setItem(row, 1, new QTableWidgetItem(e.target.isEmpty() ? e.path : e.target));
        const QString state = e.target.isEmpty() ? tr("no link")
                              : e.live           ? tr("present")
                                                 : tr("target missing");
        m_table->setItem(row, 2, new QTableWidgetItem(state));
    }
    m_table->resizeColumnToContents(0);
}

void PortsFolderDialog::showProblem(const QString& text) {
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

void PortsFolderDialog::onRowSelected() {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    // With whole-row single selection, the first selected item's row is the selected row.
    const int row = selected.first()->row();
    m_number->setValue(m_table->item(row, 0)->data(Qt::UserRole).toInt());
    m_device->setCurrentText(m_table->item(row, 1)->text());
}

void PortsFolderDialog::onLink() {
    const int number = m_number->value();
    // No entry with this number leaves replace false; if several entries share it, the last one
    // decides. Example: COM3 linked to a device that vanished gives replace true, so the link is
    // overwritten.
    bool replace = false; // a link whose target is gone is replaced, a live one is not
    for (const PortsFolder::Entry& e : PortsFolder::entries(m_folder)) {
        if (e.number == number)
            replace = !e.live;
    }
    QString error;
    // Surrounding spaces are trimmed from the device text, which may be any typed path because the
    // box is editable.
    PortsFolder::link(m_folder, number, m_device->currentText().trimmed(), replace, error);
    showProblem(error);
    refresh();
}

void PortsFolderDialog::onRemove() {
    QString error;
    // The error text is shown, or hidden when empty, and the table reread so it matches the folder
    // after the call.
    PortsFolder::remove(m_folder, m_number->value(), error);
    showProblem(error);
    refresh();
}
