#include "support/EngineFixture.h"
#include "traffic/TrafficDisplay.h"

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Both sides are UARTs (fake devices on the test's pty pairs) whose drivers mark line events.
class RelayLineEventsTest : public EngineFixture<> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineFixture<>::SetUp());
        uartA->counts = uartB->counts = true;
        ASSERT_TRUE(relay.start(Side::A));
        ASSERT_TRUE(relay.start(Side::B));
    }
    std::vector<bool> breaksSentBy(serialtest::FakeState& uart) {
        std::lock_guard lock(uart.mutex);
        return uart.breaks;
    }

    std::shared_ptr<serialtest::FakeState> uartA = serialtest::useFakeDevice(relay.port(Side::A));
    std::shared_ptr<serialtest::FakeState> uartB = serialtest::useFakeDevice(relay.port(Side::B));
};

} // namespace

// A break goes on as a break, in its place between the bytes; a byte received with an error
// goes on as received; a data 0xFF stays one 0xFF. Each event is counted for its side.
TEST_F(RelayLineEventsTest, BreaksAndErrorsGoOnAsWhatTheyAre) {
    uartA->receiveMarked(QByteArray("ab\xFF\x00\x00", 5), 1, 0, 0);
    deviceA.write(QByteArray("c\xFF", 2));
    EXPECT_EQ(deviceB.read(4, 3000), QByteArray("abc\xFF", 4));
    ASSERT_TRUE(waitUntil([&] { return breaksSentBy(*uartB).size() == 2; }));
    EXPECT_EQ(breaksSentBy(*uartB), (std::vector<bool>{true, false}));
    EXPECT_TRUE(breaksSentBy(*uartA).empty());

    uartB->receiveMarked(QByteArray("\xFF\x00"
                                    "A",
                                    3),
                         0, 0, 1);
    deviceB.write("z");
    EXPECT_EQ(deviceA.read(2, 3000), "Az");
    EXPECT_TRUE(waitUntil([&] { return frontEnd.lineEvents == std::pair<qint64, qint64>{1, 1}; }));
    EXPECT_TRUE(breaksSentBy(*uartA).empty()); // an error is no break
    EXPECT_TRUE(relay.started(Side::A) && relay.started(Side::B));
}

// Bytes that come behind a break wait until it has been sent, then follow in order.
TEST_F(RelayLineEventsTest, BytesBehindABreakFollowIt) {
    uartA->receiveMarked(QByteArray("\xFF\x00\x00", 3), 1, 0, 0);
    deviceA.write("1");
    deviceA.write(QByteArray(2000, 'x'));
    const QByteArray got = deviceB.read(2001, 5000);
    EXPECT_EQ(got, "1" + QByteArray(2000, 'x'));
    EXPECT_FALSE(relay.port(Side::B).breakPending());
}
