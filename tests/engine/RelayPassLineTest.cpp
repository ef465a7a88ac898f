#include "support/EngineFixture.h"
#include "support/QtPrinters.h"
#include "support/VirtualPortTestKit.h"

using testsupport::waitUntil;
using virtualtest::Peer;

namespace {

// Side A is virtual port COM7, side B runs COM2, a pty pair whose master the test holds as the
// device. The device records what it was set to, parity included, which a pty drops. The test
// plays the program on COM7.
class RelayPassLineTest : public EngineFixture<> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        params.sideA.useSerial = false;
        params.sideA.useVirtual = true;
        params.sideA.portNumber = 7;
        device = serialtest::useFakeDevice(relay.port(Side::B));
    }
    bool startBoth() { return relay.start(Side::A) && relay.start(Side::B); }
    // The line of side B's port as its device sees it.
    SerialLine deviceLine() const {
        SerialLine line;
        readLine(deviceB.master(), line, true);
        return line;
    }
    // The parity the device was last set to.
    char deviceParity() const { return lineOf(device->lastSet).parity; }

    std::shared_ptr<serialtest::FakeState> device;
};

struct PassCase {
    SerialLine set;       // by the program
    int configuredParity; // of side B: 0 None, 1 Even, 2 Odd
    const char* portLine; // side B's port afterwards, data bits as the port had them
    char atDevice;        // the parity the device got
    int shownParity;      // side B's settings afterwards
};

TEST_F(RelayPassLineTest, AProgramsLineOnTheVirtualPortSetsTheOtherSidesPort) {
    const PassCase cases[] = {
        {{57600, 8, 'O', 2}, 0, "57600 8O2", 'O', 2},
        // Even parity and data bits do not reach the pty: the configured ones stay.
        {{57600, 7, 'E', 1}, 1, "57600 8E1", 'E', 1},
        {{57600, 8, 'N', 1}, 1, "57600 8E1", 'E', 1},
        {{250000, 8, 'N', 2}, 0, "250000 8N2", 'N', 0},
        {{19200, 8, 'M', 1}, 2, "19200 8M1", 'M', 2}, // the settings cannot show mark
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.portLine);
        params.sideB = PortSettings::defaults(false);
        params.sideB.parity = c.configuredParity;
        frontEnd.lineSettings.clear();
        ASSERT_TRUE(startBoth());
        {
            Peer program(ports.filePath("COM7"));
            ASSERT_TRUE(writeLine(program.fd(), c.set));
            ASSERT_TRUE(waitUntil([&] { return !frontEnd.lineSettings.isEmpty(); }));
            ASSERT_TRUE(program.write("hello"));
            EXPECT_EQ(deviceB.read(5), "hello");
        }
        EXPECT_EQ(frontEnd.lineSettings, QStringList{QString("Comport B: ") + c.portLine});
        EXPECT_EQ(deviceLine().baudRate, c.set.baudRate);
        EXPECT_EQ(deviceLine().stopBits, c.set.stopBits);
        EXPECT_EQ(deviceParity(), c.atDevice);
        EXPECT_EQ(params.sideB.baudRate, c.set.baudRate);
        EXPECT_EQ(params.sideB.stopBitCount(), c.set.stopBits);
        EXPECT_EQ(params.sideB.parity, c.shownParity);
        EXPECT_EQ(params.sideB.dataBitCount(), 8);
        relay.stop(Side::A);
        relay.stop(Side::B);
    }
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(RelayPassLineTest, WithTheOptionOffOrTheOtherSideStoppedNothingChanges) {
    params.sideA.passSettings = false;
    ASSERT_TRUE(startBoth());
    Peer program(ports.filePath("COM7"));
    ASSERT_TRUE(writeLine(program.fd(), {57600, 8, 'O', 2}));
    ASSERT_TRUE(program.write("x"));
    EXPECT_EQ(deviceB.read(1), "x"); // by now the change has been seen
    EXPECT_EQ(deviceLine(), (SerialLine{9600, 8, 'N', 1}));
    EXPECT_EQ(params.sideB.baudRate, 9600);

    // A line set while side B is stopped is not replayed when it starts.
    params.sideA.passSettings = true;
    relay.stop(Side::B);
    ASSERT_TRUE(writeLine(program.fd(), {38400, 8, 'N', 1}));
    testsupport::spin(100);
    ASSERT_TRUE(relay.start(Side::B));
    EXPECT_EQ(deviceLine().baudRate, 9600);
    EXPECT_TRUE(frontEnd.lineSettings.isEmpty());
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(RelayPassLineTest, ARefusedRateIsToldOnceAndThePortKeepsItsLine) {
    device->refusedRate = 57600;
    ASSERT_TRUE(startBoth());
    Peer program(ports.filePath("COM7"));
    const QString refused = QStringLiteral("Baudrate 57600 für '%1' wird nicht unterstützt !!!")
                                .arg(relay.port(Side::B).portName());
    const SerialLine steps[] = {
        {57600, 8, 'N', 1},
        {57600, 8, 'N', 2}, // the same rate again: not told again
        {19200, 8, 'N', 1},
        {57600, 8, 'N', 1}, // after a line that was set: told again
    };
    for (const SerialLine& step : steps) {
        ASSERT_TRUE(writeLine(program.fd(), step));
        ASSERT_TRUE(waitUntil(
            [&] { return relay.virtualPort(Side::A).control().line().text() == step.text(); }));
    }
    EXPECT_EQ(frontEnd.messages, (QStringList{refused, refused}));
    EXPECT_EQ(frontEnd.lineSettings, QStringList{"Comport B: 19200 8N1"});
    EXPECT_EQ(deviceLine(), (SerialLine{19200, 8, 'N', 1}));
    EXPECT_EQ(params.sideB.baudRate, 19200);
}

} // namespace
