// What every back end a side can have promises the relay: the blocks handed to it arrive at
// what stands behind it (the device, the program on the virtual port, the network peer, the
// terminal) whole and in their order. One test, run against each back end as side B while side
// A reads from its device.
#include "network/NetTestKit.h"
#include "support/EngineFixture.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

class SideBackEndContractTest;

// One back end: how side B is made of it, and how what reached the far end is read there.
struct BackEnd {
    const char* name;
    std::function<bool(SideBackEndContractTest&)> start;
    std::function<QByteArray(SideBackEndContractTest&, int count)> receive;
};

class SideBackEndContractTest : public EngineFixture<>,
                                public ::testing::WithParamInterface<BackEnd> {
public:
    using EngineFixture<>::deviceA, EngineFixture<>::deviceB, EngineFixture<>::engine,
        EngineFixture<>::frontEnd, EngineFixture<>::params, EngineFixture<>::ports,
        EngineFixture<>::relay;
    const quint16 port = nettest::freePort();
    std::unique_ptr<virtualtest::Peer> program; // on the virtual port
    nettest::Peer peer;                         // the network client
};

const BackEnd kBackEnds[] = {
    {"SerialPort", [](SideBackEndContractTest& t) { return t.engine.startSides(true, true); },
     [](SideBackEndContractTest& t, int count) { return t.deviceB.read(count, 10000); }},
    {"VirtualPort",
     [](SideBackEndContractTest& t) {
         PortSettings& b = t.params.sideB;
         b.useSerial = false;
         b.useVirtual = true;
         b.portNumber = 7;
         if (!t.engine.startSides(true, true))
             return false;
         t.program = std::make_unique<virtualtest::Peer>(t.ports.filePath("COM7"));
         return t.program->isOpen();
     },
     [](SideBackEndContractTest& t, int count) { return t.program->read(count, 10000); }},
    {"NetworkLink",
     [](SideBackEndContractTest& t) {
         PortSettings& b = t.params.sideB;
         b.useSerial = false;
         b.useNetwork = true;
         t.params.network = {true, QStringLiteral("localhost"), t.port, NetworkProtocol::Raw};
         if (!t.engine.startSides(true, true))
             return false;
         t.peer = nettest::Peer::connectTo(t.port);
         return waitUntil([&] { return t.relay.network().connected(); });
     },
     [](SideBackEndContractTest& t, int count) { return t.peer.read(count, 10000); }},
    {"Terminal",
     [](SideBackEndContractTest& t) {
         return t.engine.startSides(true, false) && t.engine.startTerminal();
     },
     [](SideBackEndContractTest& t, int count) {
         waitUntil([&] { return t.frontEnd.terminalShown.size() >= count; }, 10000);
         return t.frontEnd.terminalShown;
     }},
};

TEST_P(SideBackEndContractTest, BlocksArriveWholeAndInOrder) {
    ASSERT_TRUE(GetParam().start(*this));
    // One byte, every byte value, a block larger than one read, a line.
    const QList<QByteArray> blocks = {QByteArray(1, '\0'), testsupport::pattern(256),
                                      testsupport::pattern(20000, 7), "end\r\n"};
    QByteArray sent;
    for (const QByteArray& block : blocks) {
        deviceA.write(block);
        sent += block;
        testsupport::spin(20); // each its own read
    }
    EXPECT_EQ(GetParam().receive(*this, int(sent.size())), sent);
}

INSTANTIATE_TEST_SUITE_P(EveryBackEnd, SideBackEndContractTest, ::testing::ValuesIn(kBackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
