#include "serial/PortDescriptions.h"

#include "support/FakeSysfs.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using serialtest::EnvGuard;
using testsupport::PtyPair;

// Ports of the ports folder lead to devices of every kind the lists meet; what each entry
// shows comes from the fake sysfs tree.
TEST(PortDescriptionsTest, EachPortShowsWhatSysfsKnowsOfItsDevice) {
    QTemporaryDir ports;
    EnvGuard folder("BREVANT_PORTS", ports.path().toLocal8Bit());
    FakeSysfs sysfs;
    PtyPair usb, bare, uart, phantom, direct;
    sysfs.addUsbTty("ttyUSB7", "FT232R USB UART", "A50285BI");
    sysfs.addUsbTty("ttyACM2", "Pico", "");
    sysfs.addUartTty("ttyS4", 4);
    sysfs.addUartTty("ttyS9", 0);
    auto map = [&](int number, const QString& target) {
        ASSERT_TRUE(QFile::link(target, ports.filePath(QString("COM%1").arg(number))));
    };
    map(5, sysfs.addDevice("ttyUSB7", usb.slavePath()));
    // udev's names lead to the kernel's one by a further link.
    map(6, sysfs.addDevice("usb-Raspberry_Pi_Pico-if00",
                           sysfs.addDevice("ttyACM2", bare.slavePath())));
    map(7, sysfs.addDevice("ttyS4", uart.slavePath()));
    map(8, sysfs.addDevice("ttyS9", phantom.slavePath()));
    map(9, direct.slavePath());
    map(10, ports.filePath("gone")); // a dangling link

    const struct {
        int port;
        QString shown;
    } cases[] = {
        {5, "ttyUSB7 – FT232R USB UART (A50285BI)"},
        {6, "ttyACM2 – Pico"},
        {7, "ttyS4"},
        {8, ""},                        // no UART behind it
        {9, direct.slavePath().mid(5)}, // "pts/N": sysfs has no entry for a pty
        {10, ""},
        {11, ""}, // no entry: the fixed range's /dev/ttyS10, absent in a test's sysfs tree
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "COM" << c.port);
        if (c.port == 11 && QFile::exists("/dev/ttyS10"))
            continue; // this machine has one
        EXPECT_EQ(PortDescriptions::describe(c.port, sysfs.root()), c.shown);
    }

    const QStringList entries = PortDescriptions::portListEntries(sysfs.root());
    ASSERT_EQ(entries.size(), 256);
    EXPECT_EQ(entries[4], "COM5: ttyUSB7 – FT232R USB UART (A50285BI)");
    EXPECT_EQ(entries[7], "COM8:");
    EXPECT_EQ(entries[255], "COM256:");
}
