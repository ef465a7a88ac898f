#pragma once

// A sysfs tree of the tests' own in a temporary folder, laid out as the kernel lays out the
// ttys that matter here, and a folder of device entries beside it: the tests cannot rely on a
// USB adapter being plugged in.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class FakeSysfs {
public:
    QString root() const { return m_dir.filePath("sys"); }

    // A USB serial adapter: class/tty/<tty>/device leads to the tty's folder under the USB
    // interface, whose USB device holds idVendor, product and (if not empty) serial.
    void addUsbTty(const QString& tty, const QString& product, const QString& serial) {
        const QString usb =
            QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(++m_usb);
        const QString ttyFolder = usb + QStringLiteral("/1-%1:1.0/").arg(m_usb) + tty;
        makeFolder(ttyFolder);
        write(usb + "/idVendor", QStringLiteral("0403"));
        write(usb + "/product", product);
        if (!serial.isEmpty())
            write(usb + "/serial", serial);
        makeFolder("class/tty/" + tty);
        link("../../../" + ttyFolder, "class/tty/" + tty + "/device");
    }

    // A port of a UART driver; type 0 means that no UART answers behind it.
    void addUartTty(const QString& tty, int type) {
        makeFolder("class/tty/" + tty);
        write("class/tty/" + tty + "/type", QString::number(type));
        makeFolder("devices/platform/serial8250");
        link("../../../devices/platform/serial8250", "class/tty/" + tty + "/device");
    }

    // A tty with no device behind it, as the virtual consoles are.
    void addVirtualTty(const QString& tty) { makeFolder("class/tty/" + tty); }

    // The folder of device entries made by addDevice.
    QString devRoot() const { return m_dir.filePath("dev"); }

    // An entry <tty> in the fake device folder, leading to `target` (a pty slave).
    QString addDevice(const QString& tty, const QString& target) {
        QDir().mkpath(QFileInfo(m_dir.filePath("dev/" + tty)).path());
        const QString path = m_dir.filePath("dev/" + tty);
        EXPECT_TRUE(QFile::link(target, path));
        return path;
    }

private:
    void makeFolder(const QString& path) { EXPECT_TRUE(QDir(root()).mkpath(path)); }
    void write(const QString& path, const QString& text) {
        QFile file(QDir(root()).filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + "\n");
    }
    void link(const QString& target, const QString& path) {
        EXPECT_TRUE(QFile::link(target, QDir(root()).filePath(path)));
    }

    QTemporaryDir m_dir;
    int m_usb = 0;
};
