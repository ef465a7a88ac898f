/*
 * Drives the network settings dialog and the main window's network command through their widgets,
 * finding each control by its "controlId" property. TestDialog and TestWindow override showMessage
 * to record the texts instead of showing boxes, so clicks return at once and tests compare exactly
 * what the user would be told. Each check sets controls, clicks OK or Cancel, then reads result()
 * and settings(). The last test opens the dialog through the menu command, with a zero-delay timer
 * queued first that works the dialog once the command's wait begins.
 */
#include "app/MainWindow.h"
#include "network/NetTestKit.h"
#include "network/NetworkDialog.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Returns the first child of type W whose controlId equals id, or null when none matches; a widget
// without the property reads as 0 through toInt().
template <class W> W* control(QWidget& dialog, int id) {
    for (W* w : dialog.findChildren<W*>()) {
        if (w->property("controlId").toInt() == id)
            return w;
    }
    return nullptr;
}

// The dialog with its messages recorded instead of shown.
class TestDialog : public NetworkDialog {
public:
    using NetworkDialog::NetworkDialog;
    // Texts passed to showMessage, in call order; one OK click that fails validation adds exactly
    // one.
    QStringList messages;

protected:
    // Recording instead of showing keeps click() from waiting on a box, so the test continues
    // right after OK.
    void showMessage(const QString& text) override { messages << text; }
};

using D = NetworkDialog;

TEST(NetworkDialogGuiTest, OkChecksThePortAndTheClientsAddress) {
    const struct {
        bool client;
        const char* port;
        const char* address;
        const char* message; // null: accepted
        // The port expected in settings() on acceptance; 0 on rejected rows, where it is not
        // checked.
        quint32 stored;
    } cases[] = {
        {false, "3999", "host", "The minimum value for 'Port' is '4000' !", 0},
        {false, "", "host", "You must add a value for 'Port' !", 0},
        {false, "abc", "host", "The minimum value for 'Port' is '4000' !", 0},
        {false, "4000", "", nullptr, 4000}, // a server needs no address
        {false, "65000", "host", nullptr, 65000},
        {false, "65535", "host", nullptr, 65535}, // the highest port TCP has
        {false, "65536", "host", "The maximum value for 'Port' is '65535' !", 0},
        {true, "99999999999", "host", "The maximum value for 'Port' is '65535' !", 0},
        {false, "6000x", "host", nullptr, 6000}, // the leading digits count
        {true, "5000", "", "You must add a value for 'IP adress server' !", 0},
        {true, "5000", "10.1.2.3", nullptr, 5000},
    };
    for (const auto& c : cases) {
        // A fresh dialog per case, from default settings, which start in server mode (checked
        // further down), so only client rows click the radio button.
        TestDialog dialog(NetworkSettings{});
        if (c.client)
            control<QRadioButton>(dialog, D::kClientId)->click();
        control<QLineEdit>(dialog, D::kPortId)->setText(c.port);
        control<QLineEdit>(dialog, D::kAddressId)->setText(c.address);
        control<QPushButton>(dialog, D::kOkId)->click();
        if (c.message) {
            EXPECT_EQ(dialog.messages, QStringList{c.message}) << c.port;
            // Validation failure leaves result() at Rejected because accept() was never reached;
            // the dialog is never shown here.
            EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.port; // still open
            continue;
        }
        EXPECT_TRUE(dialog.messages.isEmpty()) << c.port;
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.port;
        EXPECT_EQ(dialog.settings().actAsServer, !c.client);
        EXPECT_EQ(dialog.settings().tcpPort, c.stored);
        // The address is stored as typed even for a server, e.g. "host" with port 65000.
        EXPECT_EQ(dialog.settings().serverAddress, c.address);
    }
}

TEST(NetworkDialogGuiTest, ShowsTheSettingsAndTheAddressOnlyForAClient) {
    NetworkSettings client;
    client.actAsServer = false;
    client.serverAddress = "peer.example";
    client.tcpPort = 4711;
    TestDialog dialog(client);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Connections -> network");
    EXPECT_TRUE(control<QRadioButton>(dialog, D::kClientId)->isChecked());
    EXPECT_EQ(control<QLineEdit>(dialog, D::kPortId)->text(), "4711");
    QLineEdit* address = control<QLineEdit>(dialog, D::kAddressId);
    EXPECT_EQ(address->text(), "peer.example");
    EXPECT_TRUE(address->isEnabled());
    control<QRadioButton>(dialog, D::kServerId)->click();
    EXPECT_FALSE(address->isEnabled());
    control<QRadioButton>(dialog, D::kClientId)->click();
    EXPECT_TRUE(address->isEnabled());

    // Neither Escape on the dialog nor Return in the address field closes or validates it: it
    // stays visible with no message, and only Cancel hides it.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.messages.isEmpty());
    control<QPushButton>(dialog, D::kCancelId)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // Default settings make a server, so the address field starts disabled.
    TestDialog server(NetworkSettings{});
    EXPECT_TRUE(control<QRadioButton>(server, D::kServerId)->isChecked());
    EXPECT_FALSE(control<QLineEdit>(server, D::kAddressId)->isEnabled());
}

// The protocol shows as stored and "OK" takes the one chosen.
TEST(NetworkDialogGuiTest, ProtocolIsShownAndTaken) {
    for (NetworkProtocol stored :
         {NetworkProtocol::Link, NetworkProtocol::Raw, NetworkProtocol::Rfc2217}) {
        NetworkSettings settings;
        settings.protocol = stored;
        TestDialog dialog(settings);
        QComboBox* protocol = control<QComboBox>(dialog, D::kProtocolId);
        ASSERT_NE(protocol, nullptr);
        // The expected texts are indexed by the enum value, so Link, Raw and Rfc2217 must map to
        // 0, 1 and 2 in this list.
        EXPECT_EQ(protocol->currentText(),
                  QStringList({"Brevant link", "Raw TCP", "RFC 2217"})[int(stored)]);
        QComboBox* role = control<QComboBox>(dialog, D::kComPortRoleId);
        ASSERT_NE(role, nullptr);
        EXPECT_EQ(role->isEnabled(), stored == NetworkProtocol::Rfc2217); // for RFC 2217 only
        // Choosing RFC 2217 enables the role combo at once, whatever protocol was stored, so every
        // pass ends storing Rfc2217 with the client role.
        protocol->setCurrentText("RFC 2217");
        EXPECT_TRUE(role->isEnabled());
        role->setCurrentText("COM port client");
        control<QPushButton>(dialog, D::kOkId)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.settings().protocol, NetworkProtocol::Rfc2217);
        EXPECT_EQ(dialog.settings().comPortRole, ComPortRole::Client);
    }
}

// The main window with its message boxes recorded instead of shown.
class TestWindow : public MainWindow {
public:
    TestWindow() : MainWindow(false) {}
    void showMessage(const QString& text) override { messages << text; }
    QStringList messages;
};

TEST(NetworkDialogGuiTest, TheMenuCommandEditsTheSettingsOnlyWhileNoSideUsesTheLink) {
    QTemporaryDir work;
    // The current folder is the temporary one for the whole inner block; the window is destroyed
    // at its end, before inWork and then work go out of scope.
    const testsupport::CurrentFolder inWork(work.path());
    ASSERT_TRUE(inWork.entered());
    {
        TestWindow window;
        window.initialise();
        Parameters& params = window.engine().parameters();

        // OK in the dialog stores what it shows.
        QTimer::singleShot(0, [] {
            // Runs from the zero-delay timer, which can fire only once trigger() below starts
            // waiting on the dialog; it drives the first visible NetworkDialog and returns.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<NetworkDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                control<QRadioButton>(*dialog, D::kClientId)->click();
                control<QLineEdit>(*dialog, D::kPortId)->setText("7001");
                control<QPushButton>(*dialog, D::kOkId)->click();
                return;
            }
            // Ends the whole test process when no dialog is visible.
            qFatal("the network dialog is not open");
        });
        // Returns only after the queued timer has clicked OK, so the parameters can be read right
        // after.
        window.command(ids::Network)->trigger();
        EXPECT_FALSE(params.network.actAsServer);
        EXPECT_EQ(params.network.tcpPort, 7001u);

        // While a side has the link open the command only says so.
        params.network.actAsServer = true;
        // A free port so side A can start listening as a server.
        params.network.tcpPort = nettest::freePort();
        // Side A uses the network alone, then its start button opens the link.
        qobject_cast<QCheckBox*>(window.control(ids::PanelA.serial))->setChecked(false);
        qobject_cast<QCheckBox*>(window.control(ids::PanelA.network))->setChecked(true);
        QTest::mouseClick(qobject_cast<QPushButton*>(window.control(ids::PanelA.start)),
                          Qt::LeftButton);
        ASSERT_TRUE(window.engine().relay().network().isOpen(Side::A));
        window.command(ids::Network)->trigger();
        // With a side open the command shows only this message and opens no dialog, as the next
        // check confirms.
        EXPECT_EQ(window.messages,
                  QStringList{"Close Ethernet connections before trying to configure !"});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Closes the open link before the window is destroyed at the end of the block.
        window.engine().closeDown(false);
    }
}

} // namespace
