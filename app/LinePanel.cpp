#include "app/LinePanel.h"

#include "serial/DeviceCatalog.h"
#include "serial/PortDescriptions.h"
#include "serial/PortResolver.h"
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
#include <QToolTip>
#include <algorithm>

namespace {

// The port list: above the kPortCount numbered entries (which keep their order), the devices
// present now by name, each standing for the number that leads to it; a device no number
// leads to yet, or a path typed into the list, is linked to a free number first. The list is
// read afresh each time it opens and when its side starts, since adapters come and go. Closed,
// the box is as wide as a device's name; the open list is as wide as its longest entry.
class PortList : public QComboBox {
public:
    static constexpr int kDeviceRole = Qt::UserRole + 1; // a named entry's device path
    static constexpr int kVisibleRows = 20;

    explicit PortList(QWidget* parent) : QComboBox(parent) {
        addItems(::portListEntries()); // bare; refresh() below adds what each leads to
        for (int i = 0; i < count(); ++i)
            setItemData(i, i + 1);
        // Styles that open the list as a menu over the box (Fusion) would make it as tall as
        // the screen: a plain list keeps to kVisibleRows.
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        setMaxVisibleItems(kVisibleRows);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Wide enough for a device's name and the start of what it is ("ttyUSB0 – FT232R").
        setMinimumContentsLength(QStringLiteral("ttyUSB0 – FT232R").size() + 2);
        // A device path typed in and confirmed with Enter selects the device.
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        lineEdit()->setPlaceholderText(tr("Port, device or path"));
        connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
            if (lineEdit()->text() != itemText(currentIndex()))
                takeTyped(lineEdit()->text().trimmed());
        });
        // A long entry shows its beginning (the device's name), not its end.
        connect(this, &QComboBox::currentIndexChanged, this,
                [this] { lineEdit()->setCursorPosition(0); });
        connect(this, &QComboBox::activated, this, [this](int index) {
            if (itemData(index).toInt() == 0 && !itemData(index, kDeviceRole).toString().isEmpty())
                choose(itemData(index, kDeviceRole).toString());
        });
        refresh();
    }

    // The number chosen; 0 for none.
    int number() const { return currentIndex() < 0 ? 0 : currentData().toInt(); }

    // Selects the entry of a device `number` leads to if the list names one, else its
    // numbered entry; nothing for 0.
    void showNumber(int number) {
        int index = number < 1 ? -1 : findData(number);
        setCurrentIndex(index);
        if (index < 0)
            lineEdit()->clear();
        lineEdit()->setCursorPosition(0);
    }

    void refresh() {
        const int chosen = number();
        const QList<DeviceCatalog::Device> devices = DeviceCatalog::present();
        const int numbered = count() - m_named - (m_named ? 1 : 0);
        while (count() > numbered)
            removeItem(0);
        m_named = int(devices.size());
        if (m_named)
            insertSeparator(0);
        for (int i = m_named - 1; i >= 0; --i) {
            const DeviceCatalog::Device& d = devices[i];
            insertItem(0,
                       d.portNumber ? QStringLiteral("%1 [COM%2]").arg(d.label).arg(d.portNumber)
                                    : d.label,
                       d.portNumber);
            setItemData(0, d.path, kDeviceRole);
        }
        const QStringList entries = PortDescriptions::portListEntries();
        const int first = count() - numbered;
        int widest = 0;
        for (int i = 0; i < count(); ++i) {
            if (i >= first && itemText(i) != entries[i - first])
                setItemText(i, entries[i - first]);
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
        }
        view()->setMinimumWidth(widest + 2 * fontMetrics().averageCharWidth() +
                                view()->verticalScrollBar()->sizeHint().width());
        const QSignalBlocker block(this);
        showNumber(chosen);
    }

    void showPopup() override {
        refresh();
        QComboBox::showPopup(); // it opens at the current entry
    }

    // Why the last typed or chosen device was not taken; empty when it was.
    QString problem() const { return m_problem; }

private:
    // A typed "COM7" or "COM7: ..." selects that number; anything else is a device path.
    void takeTyped(const QString& text) {
        const int typed = PortResolver::portNumberOf(text.section(QLatin1Char(':'), 0, 0));
        if (typed >= 1 && typed <= kPortCount) {
            m_problem.clear();
            showNumber(typed);
            emit activated(currentIndex());
            return;
        }
        if (text.isEmpty()) {
            showNumber(number());
            return;
        }
        choose(text);
    }

    void choose(const QString& device) {
        const int before = number();
        const int chosen = DeviceCatalog::numberFor(device, m_problem);
        setToolTip(m_problem);
        if (chosen == 0) {
            showNumber(before);
            QToolTip::showText(mapToGlobal(QPoint(0, height())), m_problem, this);
            return;
        }
        refresh();
        showNumber(chosen);
        emit activated(currentIndex());
    }

    int m_named = 0; // the named entries above the numbered ones (and a separator)
    QString m_problem;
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
    static_cast<PortList*>(m_portList)->showNumber(v.portNumber);
    checkIndex(m_parity, v.parity);
    checkIndex(m_dataBits, v.dataBits);
    checkIndex(m_stopBits, v.stopBits);
    showRate(::showRate(v.baudRate));
}

void LinePanel::showRateExactly(int baudRate) {
    showRate(::showRateExactly(baudRate));
}

LinePanel::Values LinePanel::values() const {
    return {static_cast<PortList*>(m_portList)->number(), m_parity->checkedId(),
            m_dataBits->checkedId(), m_stopBits->checkedId(), m_baudRate};
}

QString LinePanel::portProblem() const {
    return static_cast<PortList*>(m_portList)->problem();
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
    if (!on)
        static_cast<PortList*>(m_portList)->refresh(); // the chosen entry shows its device
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_portList, m_rateList, m_customRate, m_getIt})
        w->setEnabled(on);
    for (QButtonGroup* group : {m_parity, m_dataBits, m_stopBits}) {
        for (QAbstractButton* button : group->buttons())
            button->setEnabled(on);
    }
}
