#include "app/MainWindow.h"
#include "network/NetTestKit.h"
#include "serial/PortDescriptions.h"
#include "serial/PortResolver.h"
#include "support/FakeSysfs.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"
#include "support/WindowFixture.h"
#include "widgets/ControlIds.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <gtest/gtest.h>

using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// What the panels show of the devices, their modem lines and the network link, in the window
// relaying between two pty pairs linked as COM1 and COM2.
class PortPanelGuiTest : public WindowFixture {
protected:
    QString lineState(const char* name) {
        auto* indicator = window.findChild<QLabel*>(QLatin1String(name));
        EXPECT_NE(indicator, nullptr) << name;
        return indicator ? indicator->property("state").toString() : QString();
    }
    // The states of one side's indicators CTS, DSR, DCD, RI, DTR, RTS, joined by blanks.
    QString lineStates(Side side) {
        QStringList states;
        for (const char* line : {"CTS", "DSR", "DCD", "RI", "DTR", "RTS"}) {
            const QByteArray name = (side == Side::A ? "A." : "B.") + QByteArray(line);
            states << lineState(name.constData());
        }
        return states.join(' ');
    }
};

// A pty linked as COM5 through a device entry that sysfs knows as a USB adapter: the port
// list shows what sysfs says of it, and opens at the current entry about 20 rows high.
TEST_F(PortPanelGuiTest, ThePortListShowsTheDeviceBehindEachNumber) {
    FakeSysfs sysfs;
    sysfs.addUsbTty("ttyUSB0", "FT232R USB UART", "A50285BI");
    PtyPair adapter;
    ASSERT_TRUE(
        QFile::link(sysfs.addDevice("ttyUSB0", adapter.slavePath()), ports.filePath("COM5")));
    const QString previousRoot = PortDescriptions::sysfsRoot();
    PortDescriptions::setSysfsRoot(sysfs.root());

    auto* list = get<QComboBox>(ids::PanelA.portList);
    selectPort(ids::PanelA.portList, 5);
    list->showPopup(); // the entries are read afresh as the list opens
    const int com1 = list->findText("COM1:", Qt::MatchStartsWith), com5 = com1 + 4;
    EXPECT_EQ(list->itemText(com5), "COM5: ttyUSB0 – FT232R USB UART (A50285BI)");
    EXPECT_EQ(list->itemText(com1), "COM1: " + deviceA.slavePath().mid(5)); // "pts/N"
    EXPECT_EQ(list->itemText(com5 + 1).section(' ', 0, 0), "COM6:");
    EXPECT_EQ(list->count() - com1, 256);
    const int rows = list->view()->height() / list->view()->sizeHintForRow(com5);
    EXPECT_GE(rows, 19);
    EXPECT_LE(rows, 21);
    EXPECT_EQ(list->view()->currentIndex().row(), com5);
    EXPECT_GE(list->view()->width(), list->fontMetrics().horizontalAdvance(list->itemText(com5)));
    list->hidePopup();
    EXPECT_EQ(list->currentText().section(' ', 0, 0), "COM5:");
    PortDescriptions::setSysfsRoot(previousRoot);
}

// Devices are chosen by what they are. A first start with an empty ports folder and a USB
// adapter (in a sysfs tree of the test's own) takes the adapter for side A and nothing for side
// B; a pty that socat holds open is chosen by name from the open list in two actions, and a
// typed path links to a free number; both sides then open what was chosen.
TEST_F(PortPanelGuiTest, DevicesAreChosenByName) {
    for (const char* entry : {"COM1", "COM2"})
        ASSERT_TRUE(QFile::remove(ports.filePath(entry)));
    FakeSysfs sysfs;
    sysfs.addUsbTty("ttyUSB0", "FT232R USB UART", "A50285BI");
    PtyPair adapter;
    sysfs.addDevice("ttyUSB0", adapter.slavePath());
    struct Places {
        Places(const FakeSysfs& sysfs) : root(PortDescriptions::sysfsRoot()) {
            PortDescriptions::setSysfsRoot(sysfs.root());
            PortResolver::setDeviceFolder(sysfs.devRoot());
        }
        ~Places() {
            PortDescriptions::setSysfsRoot(root);
            PortResolver::setDeviceFolder("/dev");
        }
        QString root;
    } places(sysfs);
    const QString linkA = work.filePath("socat-a"), linkB = work.filePath("socat-b");
    QProcess socat;
    socat.start("socat", {"pty,raw,echo=0,link=" + linkA, "pty,raw,echo=0,link=" + linkB});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(linkA) && QFile::exists(linkB); }));
    const QString ptyA = QFileInfo(linkA).canonicalFilePath();

    TestWindow fresh; // in the same folder, which has no parameter file yet
    fresh.initialise();
    fresh.show();
    auto* listA = qobject_cast<QComboBox*>(fresh.control(ids::PanelA.portList));
    auto* listB = qobject_cast<QComboBox*>(fresh.control(ids::PanelB.portList));
    EXPECT_EQ(listA->currentText(), "ttyUSB0 – FT232R USB UART (A50285BI) [COM33]");
    EXPECT_EQ(fresh.engine().parameters().sideA.portNumber, 33);
    EXPECT_EQ(listB->currentIndex(), -1);
    EXPECT_EQ(fresh.engine().parameters().sideB.portNumber, 0);

    // Side A: open the list, click socat's pty.
    listA->showPopup();
    const int entry = listA->findText(ptyA.mid(5) + " – pseudo-terminal of socat");
    ASSERT_GE(entry, 0);
    EXPECT_LT(entry, listA->findText("COM1:", Qt::MatchStartsWith));
    QAbstractItemView* view = listA->view();
    view->scrollTo(view->model()->index(entry, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(entry, 0)).center());
    // The test's device folder has no ttyS0: COM1 is the first free number.
    EXPECT_EQ(listA->currentText(), ptyA.mid(5) + " – pseudo-terminal of socat [COM1]");
    EXPECT_EQ(fresh.engine().parameters().sideA.portNumber, 1);
    EXPECT_EQ(QFileInfo(ports.filePath("COM1")).symLinkTarget(), ptyA);

    // Side B: type the path of socat's other end.
    QTest::keyClicks(listB->lineEdit(), linkB);
    QTest::keyClick(listB->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(fresh.engine().parameters().sideB.portNumber, 2);
    EXPECT_EQ(QFileInfo(ports.filePath("COM2")).symLinkTarget(), linkB);
    EXPECT_TRUE(listB->currentText().endsWith(" [COM2]")) << listB->currentText().toStdString();
    // A path to nothing is refused and the choice stays.
    listB->lineEdit()->selectAll();
    QTest::keyClicks(listB->lineEdit(), work.filePath("nothing"));
    QTest::keyClick(listB->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(fresh.engine().parameters().sideB.portNumber, 2);
    EXPECT_TRUE(listB->currentText().endsWith(" [COM2]"));

    QTest::mouseClick(qobject_cast<QAbstractButton*>(fresh.control(ids::PanelA.start)),
                      Qt::LeftButton);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(fresh.control(ids::PanelB.start)),
                      Qt::LeftButton);
    EXPECT_TRUE(fresh.messages.isEmpty()) << fresh.messages.join('\n').toStdString();
    EXPECT_TRUE(fresh.control(ids::PanelA.stop)->isEnabled());
    EXPECT_TRUE(fresh.control(ids::PanelB.stop)->isEnabled());
    QTest::mouseClick(qobject_cast<QAbstractButton*>(fresh.control(ids::PanelA.stop)),
                      Qt::LeftButton);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(fresh.control(ids::PanelB.stop)),
                      Qt::LeftButton);
    socat.terminate();
    socat.waitForFinished();
}

// Side A's device has modem lines (faked), side B's is a bare pty: side A shows its lines as
// they change, side B shows them as unknown; a stopped side shows them closed.
TEST_F(PortPanelGuiTest, LineIndicatorsFollowTheDevice) {
    EXPECT_EQ(lineStates(Side::A), "closed closed closed closed closed closed");
    auto lines = serialtest::useFakeDevice(window.engine().relay().port(Side::A));
    lines->lines = SerialDevice::Cts;
    click(ids::PanelA.dtr); // DTR is driven from the start
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    ASSERT_TRUE(waitUntil([&] { return lineStates(Side::A) == "on off off off on off"; }))
        << lineStates(Side::A).toStdString();
    EXPECT_EQ(lineStates(Side::B), "unknown unknown unknown unknown unknown unknown");

    // The watcher sees the device's lines change.
    lines->lines = SerialDevice::Dsr | SerialDevice::Dcd | SerialDevice::Ri | SerialDevice::Dtr;
    ASSERT_TRUE(waitUntil([&] { return lineStates(Side::A) == "off on on on on off"; }))
        << lineStates(Side::A).toStdString();
    // The lines Brevant drives.
    click(ids::PanelA.rts);
    click(ids::PanelA.dtr);
    ASSERT_TRUE(waitUntil([&] { return lineStates(Side::A) == "off on on on off on"; }))
        << lineStates(Side::A).toStdString();

    click(ids::PanelA.stop);
    ASSERT_TRUE(waitUntil(
        [&] { return lineStates(Side::A) == "closed closed closed closed closed closed"; }));
}

// The network side shows where its link stands: listening, connected and to whom.
TEST_F(PortPanelGuiTest, TheNetworkSideShowsTheStateOfItsLink) {
    const quint16 port = nettest::freePort();
    window.engine().parameters().network.tcpPort = port;
    click(ids::PanelB.network);
    auto* state = window.findChild<QLabel*>("B.network");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isHidden());
    click(ids::PanelB.start);
    const QString listening =
        QString("Network: Listening on port %1, waiting for a client").arg(port);
    ASSERT_TRUE(waitUntil([&] { return state->text() == listening; }))
        << state->text().toStdString();
    EXPECT_FALSE(state->isHidden());

    nettest::Peer client = nettest::Peer::connectTo(port);
    ASSERT_TRUE(waitUntil([&] {
        return state->text().startsWith("Network: Connected to 127.0.0.1:");
    })) << state->text().toStdString();
    client.close();
    // Side B also serves its COM port: it goes on and listens again.
    ASSERT_TRUE(waitUntil([&] { return state->text() == listening; }))
        << state->text().toStdString();
    EXPECT_EQ(window.messages, QStringList{"Socket closed by Client !"});

    click(ids::PanelB.stop);
    ASSERT_TRUE(waitUntil([&] { return state->isHidden(); }));
}

// The panels as the manual shows them: side A on a USB adapter with modem lines (faked), side
// B on a bare pty, and the port list open at the adapter. The indicators draw each state in a
// colour of its own. With BREVANT_SCREENSHOTS set to a folder, the pictures are saved there
// (the manual's are made on a real X display: see docs/README.md).
TEST_F(PortPanelGuiTest, IndicatorsDrawTheirStatesInColoursOfTheirOwn) {
    FakeSysfs sysfs;
    sysfs.addUsbTty("ttyUSB0", "FT232R USB UART", "A50285BI");
    ASSERT_TRUE(
        QFile::link(sysfs.addDevice("ttyUSB0", deviceA.slavePath()), ports.filePath("COM33")));
    const QString previousRoot = PortDescriptions::sysfsRoot();
    PortDescriptions::setSysfsRoot(sysfs.root());
    auto lines = serialtest::useFakeDevice(window.engine().relay().port(Side::A));
    lines->lines = SerialDevice::Cts | SerialDevice::Dsr | SerialDevice::Dcd;
    auto* list = get<QComboBox>(ids::PanelA.portList);
    selectPort(ids::PanelA.portList, 33);
    click(ids::PanelA.dtr);
    click(ids::PanelA.rts);
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    ASSERT_TRUE(waitUntil([&] { return lineStates(Side::A) == "on on on off on on"; }))
        << lineStates(Side::A).toStdString();
    ASSERT_TRUE(waitUntil([&] { return lineStates(Side::B).startsWith("unknown"); }));

    // The colour in the middle of an indicator's left margin, beside its text.
    auto colourOf = [&](const char* name) {
        auto* indicator = window.findChild<QLabel*>(QLatin1String(name));
        const QImage image = indicator->grab().toImage();
        return image.pixelColor(2, image.height() / 2);
    };
    const QColor on = colourOf("A.CTS"), off = colourOf("A.RI"), unknown = colourOf("B.CTS");
    EXPECT_GT(on.green(), on.red() + 60) << on.name().toStdString();
    EXPECT_LT(std::abs(off.red() - off.green()), 10) << off.name().toStdString();
    EXPECT_NE(off, unknown);

    const QString folder = qEnvironmentVariable("BREVANT_SCREENSHOTS");
    if (!folder.isEmpty()) {
        window.grab().save(folder + "/window.png");
        window.findChild<QLabel*>("A.CTS")->parentWidget()->grab().save(folder +
                                                                        "/panel-lines.png");
    }
    // The stopped port opens the list: it names the adapter, as the panel's list does.
    click(ids::PanelA.stop);
    list->showPopup();
    EXPECT_EQ(list->itemText(list->findText("COM33:", Qt::MatchStartsWith)),
              "COM33: ttyUSB0 – FT232R USB UART (A50285BI)");
    if (!folder.isEmpty()) {
        QTest::qWait(200); // the popup's opening animation
        list->view()->window()->grab().save(folder + "/port-list.png");
    }
    list->hidePopup();
    PortDescriptions::setSysfsRoot(previousRoot);
}

// A program on side A's virtual port sets its line: side B's port and panel take it, unless
// the box of side A is cleared.
TEST_F(PortPanelGuiTest, ThePanelShowsTheLineAProgramPassedOn) {
    auto* pass = window.findChild<QCheckBox*>("A.passSettings");
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(pass->isChecked());
    click(ids::PanelA.virtualPort);
    selectPort(ids::PanelA.portList, 7);
    click(ids::PanelA.start);
    click(ids::PanelB.start);
    virtualtest::Peer program(ports.filePath("COM7"));
    ASSERT_TRUE(program.isOpen());

    ASSERT_TRUE(writeLine(program.fd(), {57600, 8, 'O', 2}));
    ASSERT_TRUE(
        waitUntil([&] { return get<QLineEdit>(ids::PanelB.customRate)->text() == "57600"; }));
    EXPECT_EQ(get<QComboBox>(ids::PanelB.rateList)->currentText(), "57600");
    EXPECT_TRUE(get<QRadioButton>(ids::PanelB.parity[2])->isChecked()); // Odd
    EXPECT_TRUE(get<QRadioButton>(ids::PanelB.stopBits[1])->isChecked());
    EXPECT_TRUE(get<QRadioButton>(ids::PanelB.dataBits[1])->isChecked());
    SerialLine device;
    ASSERT_TRUE(readLine(deviceB.master(), device, true));
    EXPECT_EQ(device.text(), "57600 8O2");

    // Cleared while the side runs: the next line stays with the program.
    pass->click();
    ASSERT_TRUE(writeLine(program.fd(), {19200, 8, 'N', 1}));
    ASSERT_TRUE(program.write("x"));
    EXPECT_EQ(deviceB.read(1), "x"); // by now the change has been seen
    ASSERT_TRUE(readLine(deviceB.master(), device, true));
    EXPECT_EQ(device.baudRate, 57600);
    EXPECT_EQ(get<QLineEdit>(ids::PanelB.customRate)->text(), "57600");
    EXPECT_FALSE(window.engine().parameters().sideA.passSettings);
    EXPECT_TRUE(window.messages.isEmpty());
}

} // namespace
