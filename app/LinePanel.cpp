#include "app/LinePanel.h"

#include "serial/PortDescriptions.h"
#include "widgets/ControlIds.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

namespace {

// The port list: its entries name the device behind each port where there is one, read
// afresh each time the list opens, since adapters come and go. Closed, the box is only as
// wide as a bare entry; the open list is as wide as its longest one.
class PortList : public QComboBox {
public:
    explicit PortList(QWidget* parent) : QComboBox(parent) {
        addItems(PortDescriptions::portListEntries());
        // Styles that open the list as a menu over the box (Fusion) would make it as tall as
        // the screen: a plain list keeps to kVisibleRows.
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        setMaxVisibleItems(kVisibleRows);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(QStringLiteral("COM256:").size() + 2);
    }

    void refresh() {
        const QStringList entries = PortDescriptions::portListEntries();
        int widest = 0;
        for (int i = 0; i < entries.size() && i < count(); ++i) {
            if (itemText(i) != entries[i])
                setItemText(i, entries[i]);
            widest = std::max(widest, fontMetrics().horizontalAdvance(entries[i]));
        }
        view()->setMinimumWidth(widest + 2 * fontMetrics().averageCharWidth() +
                                view()->verticalScrollBar()->sizeHint().width());
    }

    void showPopup() override {
        refresh();
        QComboBox::showPopup(); // it opens at the current entry
    }

    static constexpr int kVisibleRows = 20;
};

void checkIndex(QButtonGroup* group, int index) {
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = group->checkedButton()) {
        group->setExclusive(false); // an index of -1 shows no button selected
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

} // namespace

LinePanel::LinePanel(const Ids& id, bool compact, QWidget* parent) : QWidget(parent) {
    auto* grid = m_grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(compact ? 1 : 4);
    int row = 0;

    grid->addWidget(new QLabel(tr("Comport :"), this), row, 0);
    m_portList = withId(new PortList(this), id.portList);
    grid->addWidget(m_portList, row++, 1, 1, 3);

    grid->addWidget(new QLabel(tr("Baudrate :"), this), row, 0);
    m_rateList = withId(new QComboBox(this), id.rateList);
    m_rateList->addItems(rateListEntries());
    grid->addWidget(m_rateList, row, 1);
    m_customRate = withId(new QLineEdit(this), id.customRate);
    m_customRate->setAccessibleName(tr("Baudrate of your own"));
    m_customRate->setMinimumWidth(m_customRate->fontMetrics().horizontalAdvance("9216000"));
    grid->addWidget(m_customRate, row, 2);
    // Side B's panel has a mnemonic of its own beside side A's.
    const bool sideB = id.getIt == ids::PanelB.getIt;
    m_getIt = withId(new QPushButton(sideB ? tr("Get &It") : tr("&Get It"), this), id.getIt);
    grid->addWidget(m_getIt, row++, 3);

    auto addRadioRow = [&](const QString& label, const QStringList& texts, const int* ctrlIds) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto* line = new QHBoxLayout;
        auto* group = new QButtonGroup(this);
        for (int i = 0; i < texts.size(); ++i) {
            auto* button = withId(new QRadioButton(texts[i], this), ctrlIds[i]);
            group->addButton(button, i);
            line->addWidget(button);
        }
        line->addStretch();
        grid->addLayout(line, row++, 1, 1, 3);
        connect(group, &QButtonGroup::idClicked, this, &LinePanel::edited);
        return group;
    };
    m_parity = addRadioRow(tr("Parity :"), {tr("None"), tr("Even"), tr("Odd")}, id.parity);
    m_dataBits =
        addRadioRow(tr("Databits :"), {QStringLiteral("7"), QStringLiteral("8")}, id.dataBits);
    m_stopBits =
        addRadioRow(tr("Stopbits :"), {QStringLiteral("1"), QStringLiteral("2")}, id.stopBits);

    connect(m_portList, &QComboBox::activated, this, &LinePanel::edited);
    connect(m_rateList, &QComboBox::activated, this, [this](int index) {
        showRate(chooseRateEntry(index, m_customRate->text(), m_baudRate));
        emit edited();
    });
    connect(m_getIt, &QPushButton::clicked, this, [this] {
        takeCustomRate();
        emit edited();
    });
}

void LinePanel::releaseLists() {
    m_grid->removeWidget(m_portList);
    m_grid->removeWidget(m_rateList);
}

void LinePanel::takeBackLists() {
    m_grid->addWidget(m_portList, 0, 1, 1, 3);
    m_grid->addWidget(m_rateList, 1, 1);
}

void LinePanel::showValues(const Values& v) {
    const QSignalBlocker block(m_portList);
    m_portList->setCurrentIndex(v.portNumber - 1);
    checkIndex(m_parity, v.parity);
    checkIndex(m_dataBits, v.dataBits);
    checkIndex(m_stopBits, v.stopBits);
    showRate(::showRate(v.baudRate));
}

void LinePanel::showRateExactly(int baudRate) {
    showRate(::showRateExactly(baudRate));
}

LinePanel::Values LinePanel::values() const {
    return {m_portList->currentIndex() + 1, m_parity->checkedId(), m_dataBits->checkedId(),
            m_stopBits->checkedId(), m_baudRate};
}

QString LinePanel::customRateText() const {
    return m_customRate->text();
}

void LinePanel::takeCustomRate() {
    showRate(::takeCustomRate(m_customRate->text(), m_baudRate));
}

void LinePanel::showRate(const RateView& view) {
    const QSignalBlocker block(m_rateList);
    m_rateList->setCurrentIndex(view.listIndex);
    m_customRate->setText(view.editText);
    m_baudRate = view.baudRate;
}

void LinePanel::setEditable(bool on) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_portList, m_rateList, m_customRate, m_getIt})
        w->setEnabled(on);
    for (QButtonGroup* group : {m_parity, m_dataBits, m_stopBits}) {
        for (QAbstractButton* button : group->buttons())
            button->setEnabled(on);
    }
}
