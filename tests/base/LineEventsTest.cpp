#include "base/LineEvents.h"
#include "serial/SerialPort.h"

#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>

using serialtest::openDefault;
using serialtest::useFakeDevice;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

using Kind = LineEvent::Kind;

struct Decoded {
    QByteArray data;
    std::vector<LineEvent> events;
};

// Decodes `stream` cut into blocks after each of `cuts`, in place as the port does (the data
// written kCarry bytes before the block read); event offsets count in the whole data.
Decoded decodeInBlocks(const QByteArray& stream, const std::vector<int>& cuts, bool parityOn) {
    LineMarkDecoder decoder;
    Decoded result;
    int from = 0;
    std::vector<int> ends = cuts;
    ends.push_back(int(stream.size()));
    for (int end : ends) {
        QByteArray buffer(LineMarkDecoder::kCarry, '\0');
        buffer += stream.mid(from, end - from);
        std::vector<LineEvent> events;
        const int n = decoder.decode(buffer.constData() + LineMarkDecoder::kCarry, end - from,
                                     buffer.data(), parityOn, events);
        for (LineEvent& event : events) {
            event.offset += int(result.data.size());
            result.events.push_back(event);
        }
        result.data += buffer.left(n);
        from = end;
    }
    return result;
}

} // namespace

TEST(LineEventsTest, MarksAreTakenOutWhereverReadsCutThem) {
    struct Case {
        const char* name;
        QByteArray marked;
        QByteArray data;
        std::vector<LineEvent> events;
    };
    const std::vector<Case> cases{
        {"data FF doubled",
         QByteArray("a\xFF\xFF"
                    "b",
                    4),
         QByteArray("a\xFF"
                    "b",
                    3),
         {}},
        {"break",
         QByteArray("ab\xFF\x00\x00"
                    "c",
                    6),
         "abc",
         {{Kind::Break, 2, 0, 0}}},
        {"byte with an error",
         QByteArray("a\xFF\x00"
                    "A",
                    4),
         "aA",
         {{Kind::Framing, 1, 'A', 0}}},
        {"error on FF",
         QByteArray("\xFF\x00\xFF\xFF\xFF", 5),
         QByteArray("\xFF\xFF", 2),
         {{Kind::Framing, 0, 0xFF, 0}}},
        {"no mark after FF",
         QByteArray("\xFF"
                    "x",
                    2),
         QByteArray("\xFF"
                    "x",
                    2),
         {}},
    };
    for (const Case& c : cases) {
        // Every cut, including those inside a mark.
        for (int cut = 0; cut <= c.marked.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            const Decoded d = decodeInBlocks(c.marked, {cut}, false);
            EXPECT_EQ(d.data, c.data);
            EXPECT_EQ(d.events, c.events);
        }
    }
    const Decoded parity = decodeInBlocks(QByteArray("\xFF\x00"
                                                     "A",
                                                     3),
                                          {}, true);
    EXPECT_EQ(parity.events, (std::vector<LineEvent>{{Kind::Parity, 0, 'A', 0}}));
}

TEST(LineEventsTest, TextsNameTheEvent) {
    EXPECT_EQ(LineEvent{Kind::Break}.text(), "Break");
    EXPECT_EQ((LineEvent{Kind::Parity, 0, 0x41, 0}.text()), "Parity error (0x41 as received)");
    EXPECT_EQ((LineEvent{Kind::Framing, 0, 0x0A, 0}.text()), "Framing error (0x0A as received)");
    EXPECT_EQ((LineEvent{Kind::Overrun, 0, 0, 3}.text()), "Overrun: 3 bytes lost by the driver");
}

// A driver that counts line events marks them in the stream; the port takes them out and
// tells them, with the driver's counts deciding between a framing and a parity error.
TEST(LineEventsTest, PortOfAUartReportsBreaksErrorsAndOverrunsAndKeepsTheData) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    fake->counts = true;
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    EXPECT_TRUE(fake->lastSet.c_iflag & PARMRK);
    EXPECT_TRUE(fake->lastSet.c_iflag & INPCK);

    auto readAll = [&] {
        int n = -1;
        waitUntil([&] { return (n = port.readAvailable()) > 0 || !port.lineEvents().empty(); });
        return QByteArray(port.rxBuffer(), std::max(n, 0));
    };
    fake->receiveMarked(QByteArray("a\xFF\x00\x00", 4), 1, 0, 0);
    pty.write(QByteArray("\xFF"
                         "b",
                         2)); // the pty doubles the FF as a driver does
    EXPECT_EQ(readAll(), QByteArray("a\xFF"
                                    "b",
                                    3));
    EXPECT_EQ(port.lineEvents(), (std::vector<LineEvent>{{Kind::Break, 1, 0, 0}}));

    fake->receiveMarked(QByteArray("\xFF\x00"
                                   "A",
                                   3),
                        0, 0, 1, 2);
    pty.write("z");
    EXPECT_EQ(readAll(), "Az");
    EXPECT_EQ(port.lineEvents(),
              (std::vector<LineEvent>{{Kind::Overrun, 0, 0, 2}, {Kind::Parity, 0, 'A', 0}}));

    fake->receiveMarked(QByteArray("\xFF\x00", 2), 0, 1, 0);
    pty.write("B"); // the mark ends in the bytes the driver hands over next
    EXPECT_EQ(readAll(), "B");
    EXPECT_EQ(port.lineEvents(), (std::vector<LineEvent>{{Kind::Framing, 0, 'B', 0}}));
}

// A pseudo-terminal has no line events: it keeps the kernel's raw path and bytes as they are.
TEST(LineEventsTest, PortOfAPseudoTerminalLeavesTheStreamUnmarked) {
    PtyPair pty;
    SerialPort port;
    auto fake = useFakeDevice(port);
    QString error;
    ASSERT_TRUE(openDefault(port, pty.slavePath(), error));
    EXPECT_FALSE(fake->lastSet.c_iflag & (PARMRK | INPCK));
    const QByteArray bytes("\xFF\x00\x00\xFF", 4);
    pty.write(bytes);
    int n = 0;
    ASSERT_TRUE(waitUntil([&] { return (n = port.readAvailable()) > 0; }));
    EXPECT_EQ(QByteArray(port.rxBuffer(), n), bytes);
    EXPECT_TRUE(port.lineEvents().empty());
}
