// Every input field of the main window, the terminal window and each dialog has a name for
// assistive technology: an accessible name or the text of a label whose buddy it is.
#include "app/AboutDialog.h"
#include "app/IdentifierDialog.h"
#include "app/LineSettingsDialog.h"
#include "app/PortsFolderDialog.h"
#include "app/PriorityDialog.h"
#include "app/UpdateCheckDialog.h"
#include "logging/CaptureDialog.h"
#include "logging/LoggingDialog.h"
#include "manipulation/ExchangeDialog.h"
#include "manipulation/TriggerDialog.h"
#include "network/NetworkDialog.h"
#include "support/QtPrinters.h"
#include "support/WindowFixture.h"
#include "terminal/TerminalDialog.h"
#include "traffic/SymbolTableDialog.h"
#include "widgets/ControlIds.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>
#include <QTextEdit>
#include <functional>
#include <memory>

namespace {

// A widget the user types into or sets that says nothing of itself.
bool needsName(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (qobject_cast<const QComboBox*>(parent) || qobject_cast<const QAbstractSpinBox*>(parent))
        return false; // the editor inside a combo or spin box is named with it
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
        qobject_cast<const QTextEdit*>(w))
        return true;
    if (const auto* box = qobject_cast<const QCheckBox*>(w))
        return box->text().isEmpty();
    if (const auto* radio = qobject_cast<const QRadioButton*>(w))
        return radio->text().isEmpty();
    return false;
}

// The name a screen reader reads for `w`: its accessible name, else its buddy label's text.
QString nameOf(const QWidget* w) {
    if (!w->accessibleName().trimmed().isEmpty())
        return w->accessibleName();
    for (const QLabel* label : w->window()->findChildren<QLabel*>()) {
        if (label->buddy() == w && !label->text().trimmed().isEmpty())
            return label->text();
    }
    return {};
}

// The input fields under `root` without a name, as "<class> <control id>".
QStringList unnamed(const QWidget* root) {
    QStringList out;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (needsName(w) && nameOf(w).isEmpty())
            out << QStringLiteral("%1 %2").arg(w->metaObject()->className(),
                                               w->property(ids::kControlIdProperty).toString());
    }
    return out;
}

class AccessibleNamesGuiTest : public WindowFixture {};

TEST_F(AccessibleNamesGuiTest, MainAndTerminalWindowNameEveryInputField) {
    EXPECT_EQ(unnamed(&window), QStringList());
    EXPECT_EQ(nameOf(get<QWidget>(ids::BytesPerRow)), "Number of bytes per row");
    EXPECT_EQ(nameOf(get<QWidget>(ids::FindText)), "Find");
    // The two sides' lists are told apart.
    EXPECT_EQ(nameOf(get<QWidget>(ids::PanelA.portList)), "Port of Comport A");
    EXPECT_EQ(nameOf(get<QWidget>(ids::PanelB.rateList)), "Baudrate of Comport B");

    click(ids::PanelA.start);
    click(ids::Terminal);
    TerminalDialog& terminal = *window.terminalDialog();
    EXPECT_EQ(unnamed(&terminal), QStringList());
    QSet<QString> keys;
    for (int id : TerminalDialog::kFunctionKeyIds)
        keys.insert(nameOf(terminal.control(id)));
    EXPECT_EQ(keys.size(), int(std::size(TerminalDialog::kFunctionKeyIds)));
    EXPECT_TRUE(keys.contains("F2")) << QStringList(keys.values()).join(',').toStdString();
}

TEST_F(AccessibleNamesGuiTest, EveryDialogNamesItsInputFields) {
    LogConfig log;
    ExchangeSets exchange;
    TriggerSettings trigger;
    NetworkSettings network;
    SymbolTables symbols;
    QTemporaryDir folder;
    const std::function<QDialog*()> dialogs[] = {
        [] { return new AboutDialog; },
        [] { return new UpdateCheckDialog(true); },
        [] { return new IdentifierDialog("bench 3"); },
        [] { return new PriorityDialog(priorityClass::Normal); },
        [&] { return new PortsFolderDialog(folder.path()); },
        [] {
            return new LineSettingsDialog(Side::B, {1, 0, 1, 0, 9600});
        },
        [&] { return new LoggingDialog(log, false); },
        [] { return new CaptureDialog("x.pcapng", "data"); },
        [&] { return new ExchangeDialog(exchange); },
        [&] { return new TriggerDialog(trigger); },
        [&] { return new NetworkDialog(network); },
        [&] { return new SymbolTableDialog(symbols, true, 0x41); },
    };
    for (const auto& make : dialogs) {
        std::unique_ptr<QDialog> dialog(make());
        dialog->show();
        EXPECT_EQ(unnamed(dialog.get()), QStringList()) << dialog->windowTitle().toStdString();
    }
}

} // namespace
