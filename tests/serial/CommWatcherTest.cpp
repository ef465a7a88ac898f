/*
 * Checks how SerialPort watches an open port and tells a CommEventSink what happens there.
 * startWatch starts a watcher thread that hands each event off, and the test thread delivers those
 * hand-offs to the sink while it waits in waitUntil or settle. Each test opens a pty slave, or a
 * fake device (useFakeDevice) whose modem lines and counters the test sets itself. It then drives
 * the other end and waits until the sink shows the expected events. startWatch needs an open port
 * and a sink, and a port has only one watcher at a time. stopWatch, close or deleting the port
 * ends the watch.
 */
#include "serial/SerialPort.h"

#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using serialtest::openDefault;
using serialtest::useFakeDevice;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

// Records the events of a port; on RxChar it reads what waits, as the relay does.
struct RecordingSink : CommEventSink {
    void onCommEvent(SerialPort& port, CommEvent event) override {
        // The event is recorded before anything else, so events keeps arrival order even when then
        // closes the port.
        events.push_back(event);
        if (event == CommEvent::RxChar) {
            int got = 0;
            // Reads only what inputCount reports, so a burst seen in several RxChar events is
            // appended piece by piece; a zero count or a failed read adds nothing.
            const int waiting = port.inputCount();
            if (waiting > 0 && port.read(waiting, got, 1))
                received.append(port.rxBuffer(), got);
        }
        // Runs after recording, so a test can act on an event, e.g. close the port on DeviceGone.
        if (then)
            then(port, event);
    }
    int count(CommEvent event) const {
        return int(std::count(events.begin(), events.end(), event));
    }

    std::vector<CommEvent> events;
    QByteArray received;
    std::function<void(SerialPort&, CommEvent)> then;
};

// Serves hand-offs for a while.
void settle(int ms) {
    // The condition is never true, so this always waits the full ms, delivering hand-offs
    // meanwhile.
    waitUntil([] { return false; }, ms);
}

} // namespace

TEST(CommWatcherTest, MessageValuesFollowTheEventOrder) {
    // The values run on from 0x83E8 in event order: Cts is +1, Dsr +2, RxChar +6, TxEmpty +8,
    // DeviceGone +9.
    EXPECT_EQ(commEventMessage(CommEvent::Break), 0x83E8);
    EXPECT_EQ(commEventMessage(CommEvent::Cts), 0x83E9);
    EXPECT_EQ(commEventMessage(CommEvent::Dsr), 0x83EA);
    EXPECT_EQ(commEventMessage(CommEvent::RxChar), 0x83EE);
    EXPECT_EQ(commEventMessage(CommEvent::TxEmpty), 0x83F0);
    EXPECT_EQ(commEventMessage(CommEvent::DeviceGone), 0x83F1);
}

TEST(CommWatcherTest, ReceivedBytesGiveOneRxCharPerBurstOnceRead) {
    PtyPair pty;
    SerialPort port;
    RecordingSink sink;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    ASSERT_TRUE(port.startWatch(&sink));
    EXPECT_TRUE(port.isWatching());

    pty.write("A");
    ASSERT_TRUE(waitUntil([&] { return sink.received.size() == 1; }));
    // After the one byte is read, a quiet 100 ms proves no second RxChar follows.
    settle(100);
    EXPECT_EQ(sink.events, std::vector<CommEvent>{CommEvent::RxChar});

    const QByteArray burst = testsupport::pattern(3000, 1);
    pty.write(burst);
    // 3000 bytes may come in several reads, so the test checks only the total (1 + 3000) and that
    // every event was RxChar.
    ASSERT_TRUE(waitUntil([&] { return sink.received.size() == 3001; }));
    EXPECT_EQ(sink.received, "A" + burst);
    EXPECT_EQ(sink.count(CommEvent::RxChar), int(sink.events.size()));
}

TEST(CommWatcherTest, ModemLineChangesArriveInTableOrder) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    RecordingSink sink;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    ASSERT_TRUE(port.startWatch(&sink));

    using B = SerialDevice::ModemBit;
    // Four bits flip in one change, yet the events come in the watcher's fixed order: Cts, Dsr,
    // Ring (Ri), Rlsd (Dcd).
    fake->lines ^= B::Dcd | B::Ri | B::Dsr | B::Cts; // all at once: one round
    ASSERT_TRUE(waitUntil([&] { return sink.events.size() >= 4; }));
    settle(50);
    EXPECT_EQ(sink.events, (std::vector<CommEvent>{CommEvent::Cts, CommEvent::Dsr, CommEvent::Ring,
                                                   CommEvent::Rlsd}));

    sink.events.clear();
    fake->lines ^= B::Dsr;
    ASSERT_TRUE(waitUntil([&] { return !sink.events.empty(); }));
    // Only input lines count: raising Dtr and Rts after the Dsr change adds nothing.
    fake->lines |= B::Dtr | B::Rts; // outputs are no events
    settle(50);
    EXPECT_EQ(sink.events, std::vector<CommEvent>{CommEvent::Dsr});

    // Data and line changes come each as they are seen, the data without waiting for a look
    // at the lines.
    sink.events.clear();
    fake->lines ^= B::Cts;
    // A line change and data at once must each give exactly one event.
    pty.write("z");
    ASSERT_TRUE(
        waitUntil([&] { return sink.received.size() == 1 && sink.count(CommEvent::Cts) == 1; }));
    settle(50);
    EXPECT_EQ(sink.count(CommEvent::Cts), 1);
    EXPECT_EQ(sink.count(CommEvent::RxChar), 1);
}

// Where the driver waits for line changes the watcher sleeps in that wait: an idle port costs
// no looks at its lines, a change still arrives at once, a pulse that came and went between
// two looks is told by the driver's counts, and a stop ends the wait.
TEST(CommWatcherTest, DriverThatWaitsForChangesIsNotPolled) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    // The fake now blocks in a wait for line changes and keeps change counters.
    fake->waits = true;
    fake->counts = true;
    RecordingSink sink;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    ASSERT_TRUE(port.startWatch(&sink));
    ASSERT_TRUE(waitUntil([&] { return fake->lineWaits.load() > 0; }));
    // Once the watcher sits in that wait, the poll counter must stay still for 300 ms.
    const int polls = fake->linePolls.load();
    settle(300);
    EXPECT_EQ(fake->linePolls.load(), polls);

    fake->lines ^= SerialDevice::Dsr;
    ASSERT_TRUE(waitUntil([&] { return sink.count(CommEvent::Dsr) == 1; }));
    {
        // The watcher thread reads counted, so the test changes it under the fake's mutex.
        std::lock_guard lock(fake->mutex);
        // The lines look unchanged, but a count rising by 2 must still give one Cts event.
        fake->counted.cts += 2; // CTS went off and on again
    }
    ASSERT_TRUE(waitUntil([&] { return sink.count(CommEvent::Cts) == 1; }));

    QElapsedTimer timer;
    timer.start();
    // Stopping has to wake the blocked wait; a second is the allowed limit.
    EXPECT_TRUE(port.stopWatch());
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(port.isWatcherThreadRunning());
}

TEST(CommWatcherTest, StopWithoutAnyEventReturnsPromptly) {
    for (bool modemLines : {false, true}) {
        SCOPED_TRACE(modemLines ? "polling modem lines" : "no modem lines");
        PtyPair pty;
        SerialPort port;
        if (modemLines)
            useFakeDevice(port);
        RecordingSink sink;
        QString error;
        ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
        ASSERT_TRUE(port.startWatch(&sink));
        // A second startWatch on the same port fails while the first is running.
        EXPECT_FALSE(port.startWatch(&sink)); // one watcher per port
        settle(20);

        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(port.stopWatch());
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(port.isWatching());
        EXPECT_FALSE(port.isWatcherThreadRunning());
        // With nothing being watched, stopWatch reports false.
        EXPECT_FALSE(port.stopWatch());
        EXPECT_TRUE(port.isOpen());
        EXPECT_TRUE(sink.events.empty());

        // Watching can start again on the same open port.
        ASSERT_TRUE(port.startWatch(&sink));
        pty.write("x");
        EXPECT_TRUE(waitUntil([&] { return sink.received == "x"; }));
    }
}

TEST(CommWatcherTest, WatchNeedsAnOpenPortAndAnOwner) {
    SerialPort port;
    RecordingSink sink;
    // On a port that is not open, both calls fail.
    EXPECT_FALSE(port.startWatch(&sink));
    EXPECT_FALSE(port.stopWatch());
    PtyPair pty;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    // An open port with no sink is refused as well.
    EXPECT_FALSE(port.startWatch(nullptr));
}

TEST(CommWatcherTest, StoppingOnePortLeavesTheOtherDelivering) {
    PtyPair ptyA, ptyB;
    SerialPort portA, portB;
    RecordingSink sinkA, sinkB;
    QString error;
    ASSERT_TRUE(openDefault(portA, ptyA.slavePath(), error));
    ASSERT_TRUE(openDefault(portB, ptyB.slavePath(), error));
    ASSERT_TRUE(portA.startWatch(&sinkA));
    ASSERT_TRUE(portB.startWatch(&sinkB));

    // Stopping A must not touch B's thread: A's incoming data gives no events, and B still
    // delivers.
    EXPECT_TRUE(portA.stopWatch());
    ptyA.write("to A");
    ptyB.write("to B");
    ASSERT_TRUE(waitUntil([&] { return sinkB.received == "to B"; }));
    settle(50);
    EXPECT_TRUE(sinkA.events.empty());
    EXPECT_TRUE(portB.isWatcherThreadRunning());

    // Closing A, not just stopping it, leaves B delivering too.
    portA.close();
    ptyB.write("!");
    EXPECT_TRUE(waitUntil([&] { return sinkB.received == "to B!"; }));
}

TEST(CommWatcherTest, VanishedDeviceIsReportedOnceAndTheThreadEnds) {
    enum class Owner { ClosesLater, ClosesInHandler };
    for (bool modemLines : {false, true}) {
        for (Owner owner : {Owner::ClosesLater, Owner::ClosesInHandler}) {
            SCOPED_TRACE(std::string(modemLines ? "modem lines" : "no modem lines") +
                         (owner == Owner::ClosesLater ? ", closed later" : ", closed in handler"));
            PtyPair pty;
            SerialPort port;
            if (modemLines)
                useFakeDevice(port);
            RecordingSink sink;
            if (owner == Owner::ClosesInHandler) {
                // Closes the port from inside the DeviceGone call itself.
                sink.then = [](SerialPort& p, CommEvent event) {
                    if (event == CommEvent::DeviceGone)
                        p.close();
                };
            }
            QString error;
            ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
            ASSERT_TRUE(port.startWatch(&sink));

            // Closing the master makes the slave's device vanish under the watcher.
            pty.closeMaster();
            ASSERT_TRUE(waitUntil([&] { return sink.count(CommEvent::DeviceGone) > 0; }));
            ASSERT_TRUE(waitUntil([&] { return !port.isWatcherThreadRunning(); }));
            settle(100);
            // Even after the thread ends, DeviceGone is told only once and comes last.
            EXPECT_EQ(sink.count(CommEvent::DeviceGone), 1);
            EXPECT_EQ(sink.events.back(), CommEvent::DeviceGone);

            if (owner == Owner::ClosesLater) {
                // Without a close, the port still counts as watched after the thread ends, until
                // the owner closes it.
                EXPECT_TRUE(port.isWatching());
                port.close();
            }
            EXPECT_FALSE(port.isOpen());
            EXPECT_FALSE(port.isWatching());
        }
    }
}

TEST(CommWatcherTest, StopWhileAHandOffWaitsDropsItSafely) {
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "StopWatch, then delete" : "delete the watched port");
        PtyPair pty;
        auto port = std::make_unique<SerialPort>();
        RecordingSink sink;
        QString error;
        ASSERT_TRUE(openDefault(*port, pty.slavePath(), error));
        ASSERT_TRUE(port->startWatch(&sink));

        // The watcher posts its hand-off, which this thread does not serve.
        pty.write("unserved");
        // A plain sleep, not settle, so the hand-off is posted but never delivered.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QElapsedTimer timer;
        timer.start();
        if (stopFirst) {
            EXPECT_TRUE(port->stopWatch());
        }
        // Deleting the port, with or without stopWatch first, must neither block on the pending
        // hand-off nor take a second.
        port.reset();
        EXPECT_LT(timer.elapsed(), 1000);

        // The hand-off delivered now belongs to a deleted port, so the sink must stay empty.
        settle(100); // the dropped call arrives now and must do nothing
        EXPECT_TRUE(sink.events.empty());
    }
}
