#include "serial/DeviceCatalog.h"

#include "serial/PortResolver.h"
#include "support/FakeSysfs.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using serialtest::EnvGuard;
using testsupport::PtyPair;

namespace {

// A machine of the test's own: sysfs and device nodes (FakeSysfs), a ports folder, and a
// process table in which programs hold the masters of real ptys or have them as terminals.
class FakeMachine {
public:
    FakeMachine() : m_ports("BREVANT_PORTS", m_dir.filePath("ports").toLocal8Bit()) {
        PortResolver::setDeviceFolder(sysfs.devRoot());
        QDir().mkpath(sysfs.devRoot());
        QDir().mkpath(proc());
    }
    ~FakeMachine() { PortResolver::setDeviceFolder(QStringLiteral("/dev")); }

    QString proc() const { return m_dir.filePath("proc"); }
    QString ports() const { return m_dir.filePath("ports"); }
    DeviceCatalog::Places places() const {
        return {sysfs.root(), sysfs.devRoot(), QStringLiteral("/dev/pts"), proc()};
    }

    void setConsoles(const QByteArray& text) { write("consoles", text); }

    // A program `comm` whose terminal is `terminal` (none when empty) and that holds the
    // master of `held` (none when empty).
    void addProcess(int pid, const QByteArray& comm, const QString& terminal, const QString& held) {
        const QString folder = QString::number(pid);
        QDir(proc()).mkpath(folder + "/fd");
        QDir(proc()).mkpath(folder + "/fdinfo");
        quint32 tty = 0;
        if (!terminal.isEmpty()) {
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(terminal).constData(), &st), 0);
            tty = (major(st.st_rdev) << 8) | (minor(st.st_rdev) & 0xff) |
                  ((minor(st.st_rdev) & ~0xffu) << 12);
        }
        write(folder + "/stat", QByteArray::number(pid) + " (" + comm + ") S 1 1 1 " +
                                    QByteArray::number(tty) + " -1 4194560\n");
        write(folder + "/comm", comm + "\n");
        if (!held.isEmpty()) {
            EXPECT_TRUE(QFile::link("/dev/ptmx", QDir(proc()).filePath(folder + "/fd/5")));
            write(folder + "/fdinfo/5",
                  "pos:\t0\nflags:\t02\ntty-index:\t" + held.mid(9).toLatin1() + "\n");
        }
    }

    FakeSysfs sysfs;

private:
    void write(const QString& name, const QByteArray& text) {
        QFile file(QDir(proc()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
    EnvGuard m_ports;
};

QStringList labels(const QList<DeviceCatalog::Device>& devices) {
    QStringList shown;
    for (const DeviceCatalog::Device& d : devices)
        shown << d.label + (d.portNumber ? QStringLiteral(" @%1").arg(d.portNumber) : QString());
    return shown;
}

} // namespace

// What the lists offer by name: USB devices first, then UARTs and ptys; the console is named
// as such; a ttyS without UART or without node, a virtual console, a shell's pty and this
// process's own ptys are left out; each device carries the number that leads to it.
TEST(DeviceCatalogTest, NamesThePresentDevicesAndTheNumbersThatLeadThere) {
    FakeMachine m;
    PtyPair usb, acm, acmNoProduct, uart, console, noUart, socatPty, shellPty, ownPty;
    m.sysfs.addUsbTty("ttyUSB0", "FT232R USB UART", "A50285BI");
    m.sysfs.addUsbTty("ttyACM10", "Pico", "");
    m.sysfs.addUsbTty("ttyACM2", "", "E661");
    m.sysfs.addUartTty("ttyS1", 4);
    m.sysfs.addUartTty("ttyS0", 4);
    m.sysfs.addUartTty("ttyS2", 0);
    m.sysfs.addUartTty("ttyS3", 4); // its node is absent
    m.sysfs.addVirtualTty("tty1");
    m.sysfs.addDevice("ttyUSB0", usb.slavePath());
    m.sysfs.addDevice("ttyACM10", acm.slavePath());
    m.sysfs.addDevice("ttyACM2", acmNoProduct.slavePath());
    m.sysfs.addDevice("ttyS1", uart.slavePath());
    m.sysfs.addDevice("ttyS0", console.slavePath());
    m.sysfs.addDevice("ttyS2", noUart.slavePath());
    m.sysfs.addDevice("tty1", noUart.slavePath());
    m.setConsoles("ttyS0                -W- (EC  p a)    4:64\n");
    m.addProcess(4242, "socat", QString(), socatPty.slavePath());
    m.addProcess(4243, "bash", shellPty.slavePath(), QString());
    m.addProcess(::getpid(), "brevant", QString(), ownPty.slavePath());
    QString error;
    // COM1..COM3 lead to the nodes ttyS0..ttyS2; ttyS3 has none, so COM4 is free.
    ASSERT_EQ(DeviceCatalog::numberFor(socatPty.slavePath(), error), 4) << error.toStdString();

    const QList<DeviceCatalog::Device> devices = DeviceCatalog::present(m.places());
    QStringList hardware, ptys;
    for (const QString& label : labels(devices))
        (label.startsWith("pts/") ? ptys : hardware) << label;
    EXPECT_EQ(hardware, QStringList({"ttyACM2 – USB (E661) @67", "ttyACM10 – Pico @75",
                                     "ttyUSB0 – FT232R USB UART (A50285BI) @33",
                                     "ttyS0 – kernel console @1", "ttyS1 @2"}));
    EXPECT_TRUE(ptys.contains(socatPty.slavePath().mid(5) + " – pseudo-terminal of socat @4"))
        << ptys.join('\n').toStdString();
    for (const PtyPair* left : {&shellPty, &ownPty}) {
        for (const QString& label : ptys)
            EXPECT_FALSE(label.startsWith(left->slavePath().mid(5) + " ")) << label.toStdString();
    }

    // A fresh start takes the first two USB devices, never the console; a default number the
    // user linked to a device stays, unless it leads to the console.
    const DeviceCatalog::Choice defaults{1, 2};
    const DeviceCatalog::Choice usbOnly = DeviceCatalog::preselected(devices, defaults);
    EXPECT_EQ(usbOnly.sideA, 67);
    EXPECT_EQ(usbOnly.sideB, 75);
    ASSERT_TRUE(QFile::link(m.sysfs.devRoot() + "/ttyS0", QDir(m.ports()).filePath("COM1")));
    ASSERT_TRUE(QFile::link(uart.slavePath(), QDir(m.ports()).filePath("COM2")));
    const DeviceCatalog::Choice linked = DeviceCatalog::preselected(devices, defaults);
    EXPECT_EQ(linked.sideA, 67);
    EXPECT_EQ(linked.sideB, 2);
    QList<DeviceCatalog::Device> noUsb;
    for (const DeviceCatalog::Device& d : devices) {
        if (d.kind != DeviceCatalog::Kind::Usb)
            noUsb << d;
    }
    EXPECT_EQ(DeviceCatalog::preselected(noUsb, defaults).sideA, 0);
    EXPECT_EQ(DeviceCatalog::preselected(noUsb, defaults).sideB, 2);
}

// A device named by its path gets the number that leads to it, or a free one linked to it;
// free numbers keep clear of the ranges of hot-plugged devices and of dangling links.
TEST(DeviceCatalogTest, ADeviceNamedByPathGetsItsNumberOrAFreeOne) {
    FakeMachine m;
    PtyPair usb, first, second;
    m.sysfs.addUsbTty("ttyUSB0", "FT232R USB UART", "A50285BI");
    const QString usbNode = m.sysfs.addDevice("ttyUSB0", usb.slavePath());
    const QString byId =
        m.sysfs.addDevice("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "../../ttyUSB0");
    for (int n = 0; n < 32; ++n) {
        if (n != 7 && n != 9)
            m.sysfs.addDevice(QStringLiteral("ttyS%1").arg(n), "/dev/null");
    }
    ASSERT_TRUE(QDir().mkpath(m.ports()));
    ASSERT_TRUE(QFile::link("/gone/ttyUSB9", QDir(m.ports()).filePath("COM8"))); // ttyS7's number

    QString error;
    EXPECT_EQ(DeviceCatalog::numberFor(usbNode, error), 33);
    EXPECT_EQ(DeviceCatalog::numberFor(byId, error), 33);
    EXPECT_EQ(DeviceCatalog::numberFor(first.slavePath(), error), 10) << error.toStdString();
    EXPECT_EQ(QFileInfo(QDir(m.ports()).filePath("COM10")).symLinkTarget(), first.slavePath());
    EXPECT_EQ(DeviceCatalog::numberFor(first.slavePath(), error), 10); // no second link
    EXPECT_EQ(DeviceCatalog::numberFor(second.slavePath(), error), 161) << error.toStdString();
    EXPECT_EQ(DeviceCatalog::portNumberFor(second.slavePath()), 161);
    EXPECT_EQ(DeviceCatalog::numberFor(m.proc() + "/none", error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QFileInfo(QDir(m.ports()).filePath("COM8")).symLinkTarget(), "/gone/ttyUSB9");

    // The ports folder dialog offers what the lists name and udev's lasting names.
    QStringList offered;
    for (const QString& path : DeviceCatalog::linkCandidates(m.places())) {
        if (path.startsWith(m.sysfs.devRoot()))
            offered << path.mid(m.sysfs.devRoot().size() + 1);
    }
    EXPECT_EQ(offered,
              QStringList({"serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "ttyUSB0"}));
}
