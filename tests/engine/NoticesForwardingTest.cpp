// Every notice the data path tells reaches the front end once, whole and in order, through each
// way it can travel: the outbox that carries it to the front end's thread, and the engine that
// passes it on (on the caller's thread, and from its own thread through the outbox).
#include "engine/BrevantEngine.h"
#include "engine/EngineOutbox.h"
#include "support/FakeFrontEnd.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Any side other than A is written as "B".
QString sideText(Side side) {
    return side == Side::A ? QStringLiteral("A") : QStringLiteral("B");
}

// A front end that writes down every notice as a line of text (and takes no blocks).
class NoticeLog : public FakeFrontEnd, public BlockSink {
public:
    // Notices are appended in the order they arrive, and the tests compare this whole list.
    QStringList lines;
    void add(const QString& line) { lines << line; }

    // The block hooks record nothing, so `lines` holds notices only.
    void showBlock(Side, const char*, int) override {}
    void skipBlock(int) override {}
    void clearBlocks() override {}
    void showTotals(qint64, qint64) override {}

    void showMessage(const QString& t) override { add("message " + t); }
    void fileWriteFailed(const QString& t) override { add("write failed " + t); }
    void captureReaderGone(const QString& t) override { add("reader gone " + t); }
    void deviceFailed(const QString& t) override { add("device failed " + t); }
    void sideStateChanged(Side s) override { add("state " + sideText(s)); }
    void showControlLine(Side s, Line l, bool on) override {
        add(QStringLiteral("control %1 %2 %3").arg(sideText(s)).arg(int(l)).arg(on));
    }
    void showLineStates(Side s, const LineStates& l) override {
        // The kind is written as its integer and the bits in decimal: `{Known, 0x1E}` becomes
        // "lines A 2 30".
        add(QStringLiteral("lines %1 %2 %3").arg(sideText(s)).arg(int(l.kind)).arg(l.bits));
    }
    void showNetworkState(Side s, const QString& t) override {
        add("network " + sideText(s) + " " + t);
    }
    void networkReconnecting(Side s, const QString& t) override {
        add("reconnecting " + sideText(s) + " " + t);
    }
    void showRunningFiles(const QString& t) override { add("files " + t); }
    void showDeviceWaiting(Side s, const QString& t) override {
        add("waiting " + sideText(s) + " " + t);
    }
    void showTriggerState(const QString& t) override { add("trigger " + t); }
    void markTriggerHit(const HitMark& m) override {
        add(QStringLiteral("hit %1 %2").arg(m.hitBytes).arg(m.afterBytes));
    }
    void displaySwitchedOff() override { add("display off"); }
    void loggingStateChanged() override { add("logging"); }
    void showIndicator(Indicator i, bool on) override {
        add(QStringLiteral("indicator %1 %2").arg(int(i)).arg(on));
    }
    void virtualPortHeld(Side s, const QString& q) override {
        add("held " + sideText(s) + " " + q);
    }
    // Hex keeps every byte visible: a zero and a 0xFF become "00ff", with nothing cut at the zero.
    void terminalReceived(const QByteArray& b) override { add("terminal " + QString(b.toHex())); }
    void terminalDownloadChanged(bool on) override { add(QStringLiteral("download %1").arg(on)); }
    void showLineSettings(Side s, const SerialLine& l) override {
        // Data bits, parity and stop bits run together: `{57600, 8, 'O', 2}` becomes "57600 8O2".
        add(QStringLiteral("line %1 %2 %3%4%5")
                .arg(sideText(s))
                .arg(l.baudRate)
                .arg(l.dataBits)
                .arg(QLatin1Char(l.parity))
                .arg(l.stopBits));
    }
    void showLineEvents(qint64 a, qint64 b) override {
        add(QStringLiteral("line events %1 %2").arg(a).arg(b));
    }
};

// Pairs a call on a `Notices` with the line `NoticeLog` must write for it.
struct Sent {
    std::function<void(Notices&)> tell;
    QString line;       // as NoticeLog writes it down
    // On a way through the engine, these notices are left out of both the calls and the expected
    // lines.
    bool askedByEngine; // the engine asks this itself instead of passing it on
};

// Every notice, with arguments that differ from their defaults.
const std::vector<Sent>& everyNotice() {
    // The list is built once, and its order is the order expected in the log.
    static const std::vector<Sent> all = {
        {[](Notices& n) { n.showMessage("m"); }, "message m", false},
        {[](Notices& n) { n.fileWriteFailed("f"); }, "write failed f", false},
        {[](Notices& n) { n.captureReaderGone("r"); }, "reader gone r", false},
        {[](Notices& n) { n.deviceFailed("d"); }, "device failed d", false},
        {[](Notices& n) { n.sideStateChanged(Side::B); }, "state B", false},
        {[](Notices& n) { n.showControlLine(Side::B, Notices::Line::Rts, true); }, "control B 1 1",
         false},
        {[](Notices& n) {
             n.showLineStates(Side::A, {LineStates::Kind::Known, 0x1E});
         },
         "lines A 2 30", false},
        {[](Notices& n) { n.showNetworkState(Side::B, "up"); }, "network B up", false},
        {[](Notices& n) { n.networkReconnecting(Side::A, "in 1 s"); }, "reconnecting A in 1 s",
         false},
        {[](Notices& n) { n.showDeviceWaiting(Side::B, "for it"); }, "waiting B for it", false},
        {[](Notices& n) { n.showRunningFiles("Log: l"); }, "files Log: l", false},
        {[](Notices& n) { n.showTriggerState("T"); }, "trigger T", false},
        {[](Notices& n) {
             n.markTriggerHit({3, 7});
         },
         "hit 3 7", false},
        {[](Notices& n) { n.displaySwitchedOff(); }, "display off", false},
        {[](Notices& n) { n.loggingStateChanged(); }, "logging", false},
        {[](Notices& n) { n.showIndicator(Notices::Indicator::Capture, true); }, "indicator 2 1",
         false},
        {[](Notices& n) { n.virtualPortHeld(Side::A, "q"); }, "held A q", true},
        {[](Notices& n) { n.terminalReceived(QByteArray("\x00\xFF", 2)); }, "terminal 00ff", false},
        {[](Notices& n) { n.terminalDownloadChanged(true); }, "download 1", false},
        {[](Notices& n) {
             n.showLineSettings(Side::B, {57600, 8, 'O', 2});
         },
         "line B 57600 8O2", false},
        {[](Notices& n) { n.showLineEvents(4, 5); }, "line events 4 5", false},
    };
    // The reference stays valid because the vector is a function-local static.
    return all;
}

// A way a notice travels: the Notices to tell, whether the engine stands in it, and whether
// the notices are told from a thread of their own.
struct Way {
    // This name becomes the suffix of the test's name.
    const char* name;
    // Creates the object that carries the notices, stores it in one of the given owners so it
    // outlives the call, and returns the `Notices` to tell into.
    std::function<Notices&(NoticeLog&, std::unique_ptr<EngineOutbox>&,
                           std::unique_ptr<BrevantEngine>&)>
        make;
    // True when the notices go through the engine, which makes the test skip `askedByEngine`
    // entries.
    bool engine;
};

class NoticesForwardingTest : public ::testing::TestWithParam<Way> {};

TEST_P(NoticesForwardingTest, EveryNoticeArrivesOnceWholeAndInOrder) {
    // `log` is declared before `outbox` and `engine`, so it is destroyed after them; both hold
    // references to it.
    NoticeLog log;
    std::unique_ptr<EngineOutbox> outbox;
    std::unique_ptr<BrevantEngine> engine;
    Notices& notices = GetParam().make(log, outbox, engine);

    QStringList expected;
    for (const Sent& sent : everyNotice())
        if (!(GetParam().engine && sent.askedByEngine))
            expected << sent.line;
    // Told from another thread, as the data path tells them.
    std::thread teller([&] {
        for (const Sent& sent : everyNotice())
            if (!(GetParam().engine && sent.askedByEngine))
                sent.tell(notices);
    });
    // Every notice has been told once the join returns, but delivery may still be pending on
    // another thread.
    teller.join();
    // The wait stops at "at least as many" lines, so duplicates end it too and then fail the
    // comparison.
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.lines.size() >= expected.size(); }));
    // This gives a late duplicate time to arrive before the lists are compared.
    testsupport::spin(50); // nothing more comes
    // One comparison checks the count, the content and the order together.
    EXPECT_EQ(log.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoticesForwardingTest,
    ::testing::Values(Way{"Outbox",
                          [](NoticeLog& log, std::unique_ptr<EngineOutbox>& outbox,
                             std::unique_ptr<BrevantEngine>&) -> Notices& {
                              // The log serves as both the notice and the block receiver of the
                              // outbox.
                              outbox = std::make_unique<EngineOutbox>(
                                  static_cast<Notices&>(log), static_cast<BlockSink&>(log),
                                  EngineOutbox::Overflow::DropOldest, 1 << 20);
                              return *outbox;
                          },
                          false},
                      Way{"EngineOnItsOwnThread",
                          [](NoticeLog& log, std::unique_ptr<EngineOutbox>&,
                             std::unique_ptr<BrevantEngine>& engine) -> Notices& {
                              // With `OwnThread`, the engine passes notices on from its own
                              // thread.
                              engine = std::make_unique<BrevantEngine>(
                                  log, static_cast<DisplaySink&>(log),
                                  BrevantEngine::Mode::OwnThread);
                              // The returned reference belongs to the engine, which the
                              // `unique_ptr` keeps alive for the test.
                              return engine->dataPathNotices();
                          },
                          true}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// On the caller's thread the engine passes each notice on at once.
TEST(NoticesForwardingOnTheCallersThreadTest, EveryNoticeIsPassedOnAtOnce) {
    NoticeLog log;
    // Without a Mode argument the engine passes notices on the caller's thread.
    BrevantEngine engine(log, static_cast<DisplaySink&>(log));
    QStringList expected;
    for (const Sent& sent : everyNotice()) {
        if (sent.askedByEngine)
            continue;
        sent.tell(engine.dataPathNotices());
        expected << sent.line;
        // The check follows each single notice, so a notice delivered late fails at once rather
        // than at the end.
        ASSERT_EQ(log.lines, expected);
    }
}

} // namespace
