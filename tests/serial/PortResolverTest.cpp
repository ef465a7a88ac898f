#include "serial/PortResolver.h"

#include "support/SerialDeviceTestKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using serialtest::EnvGuard;

// Every name that names no port gives 0: a bare COM, port zero, trailing letters, a sign, a
// ten-digit number, a path, a path behind the prefix, and a leading letter.
TEST(PortResolverTest, NamesThatStandForAPortNumber) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"\\\\.\\COM12", 12}, {"COM12", 12},
        {"com3", 3},          {"Com256", 256},
        {"\\\\.\\com7", 7},   {"COM", 0},
        {"COM0", 0},          {"COM12a", 0},
        {"COM-1", 0},         {"COM1234567890", 0},
        {"/dev/pts/3", 0},    {"\\\\.\\/dev/x", 0},
        {"XCOM1", 0},         {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortResolver::portNumberOf(QString::fromLatin1(c.name)), c.number);
    }
}

// COM0 has no port number, so it is kept as a relative path like the others rather than mapped to
// a device.
TEST(PortResolverTest, OtherNamesAreUsedAsPaths) {
    for (const char* name : {"/dev/pts/3", "/dev/ttyUSB0", "relative/COM5", "COM0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PortResolver::resolveDevice(QString::fromLatin1(name)),
                  QString::fromLatin1(name));
    }
}

// Each fixed range holds 32 devices in turn. For example, COM34 is 33 + 1, so it takes the second
// device of the ttyUSB range, ttyUSB1. Ports past 160, and port 0, get an empty name.
TEST(PortResolverTest, FixedRangesWhenThePortsFolderHasNoEntry) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EnvGuard ports("BREVANT_PORTS", folder.path().toLocal8Bit());
    const struct {
        int number;
        const char* device;
    } cases[] = {
        {1, "/dev/ttyS0"},
        {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},
        {97, "/dev/ttyAMA0"},
        {128, "/dev/ttyAMA31"},
        {129, "/dev/rfcomm0"},
        {160, "/dev/rfcomm31"},
        {161, ""},
        {256, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(PortResolver::deviceForPort(c.number), QString::fromLatin1(c.device));
    }
    EXPECT_EQ(PortResolver::resolveDevice("\\\\.\\COM34"), "/dev/ttyUSB1");
}

TEST(PortResolverTest, PortsFolderEntryComesFirst) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EnvGuard ports("BREVANT_PORTS", folder.path().toLocal8Bit());
    // A dangling link still names the port: opening it then fails like a missing device.
    ASSERT_TRUE(QFile::link("/nonexistent/device", folder.filePath("COM1")));
    ASSERT_TRUE(QFile::link("/dev/null", folder.filePath("COM200")));
    // The entry's own path is returned, not its link target, so the dangling COM1 still resolves
    // and the failure comes only at open.
    EXPECT_EQ(PortResolver::resolveDevice("\\\\.\\COM1"), folder.filePath("COM1"));
    EXPECT_EQ(PortResolver::resolveDevice("COM200"), folder.filePath("COM200"));
    // COM2 has no entry in the folder, so it falls back to the fixed range.
    EXPECT_EQ(PortResolver::resolveDevice("COM2"), "/dev/ttyS1");
}

// The folder comes from BREVANT_PORTS, else from XDG_CONFIG_HOME/Brevant/ports, else from
// HOME/.config/Brevant/ports. A null QByteArray given to EnvGuard makes the lookup go on to the
// next source.
TEST(PortResolverTest, PortsFolderLocation) {
    {
        EnvGuard ports("BREVANT_PORTS", "/tmp/brevant-ports");
        EnvGuard config("XDG_CONFIG_HOME", "/tmp/config");
        EXPECT_EQ(PortResolver::portsFolder(), "/tmp/brevant-ports");
    }
    {
        EnvGuard ports("BREVANT_PORTS", QByteArray());
        EnvGuard config("XDG_CONFIG_HOME", "/tmp/config");
        EXPECT_EQ(PortResolver::portsFolder(), "/tmp/config/Brevant/ports");
    }
    {
        EnvGuard ports("BREVANT_PORTS", QByteArray());
        EnvGuard config("XDG_CONFIG_HOME", QByteArray());
        EnvGuard home("HOME", "/tmp/somebody");
        EXPECT_EQ(PortResolver::portsFolder(), "/tmp/somebody/.config/Brevant/ports");
    }
}
