#include "virtualport/VirtualPortControl.h"

#include "base/SerialLine.h"

#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

using testsupport::waitUntil;
using virtualtest::Peer;

namespace {

class VirtualPortControlTest : public ::testing::Test {
protected:
    QString link(const QString& name = QStringLiteral("COM7")) const {
        return ports.filePath(name);
    }
    // What the control received, read the way the relay reads it: on each dataReceived.
    QByteArray receive(qsizetype count) {
        QByteArray got;
        waitUntil(
            [&] {
                if (spy.count() > 0) {
                    spy.clear();
                    char buffer[65536];
                    int wanted = int(sizeof buffer);
                    got.append(buffer, control.readBytes(buffer, &wanted));
                }
                return got.size() >= count;
            },
            5000);
        return got;
    }

    QTemporaryDir ports;
    virtualtest::PortsFolder portsFolder{ports.path()};
    VirtualPortControl control;
    // The counts of the dataReceived calls since the test last cleared them.
    struct Announcements {
        QList<int> counts;
        qsizetype count() const { return counts.size(); }
        void clear() { counts.clear(); }
    } spy;
    QMetaObject::Connection recorder = QObject::connect(&control, &VirtualPortControl::dataReceived,
                                                        [this](int n) { spy.counts << n; });
    // The lines told by lineChanged, as "57600 8O2".
    QStringList lines;
    QMetaObject::Connection lineRecorder =
        QObject::connect(&control, &VirtualPortControl::lineChanged,
                         [this](const SerialLine& line) { lines << line.text(); });
};

// A program sets its line on the port: what the control tells, once per change.
struct LineCase {
    SerialLine set;
    const char* told; // data bits and even parity do not reach a pty
};

TEST_F(VirtualPortControlTest, TellsEachLineAProgramSetsOnceAndPassesItsBytesIntact) {
    ASSERT_TRUE(control.createPort("COM7"));
    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());
    const LineCase cases[] = {
        {{57600, 8, 'O', 2}, "57600 8O2"}, {{250000, 8, 'N', 1}, "250000 8N1"},
        {{9600, 7, 'E', 1}, "9600 8N1"},   {{19200, 8, 'M', 1}, "19200 8M1"},
        {{4800, 6, 'S', 2}, "4800 8S2"},
    };
    for (const LineCase& c : cases) {
        lines.clear();
        ASSERT_TRUE(writeLine(peer.fd(), c.set));
        ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); })) << c.told;
        ASSERT_TRUE(writeLine(peer.fd(), c.set)); // the same again: no change
        testsupport::spin(50);
        EXPECT_EQ(lines, QStringList{c.told});
        EXPECT_EQ(control.line().text(), c.told);
        EXPECT_EQ(spy.count(), 0); // a status is no data
    }
    // Every byte value, the packet headers' among them, arrives as written.
    const QByteArray sent = QByteArray(5, '\0') + "\x40\x01\x02" + testsupport::pattern(9000, 3);
    ASSERT_TRUE(peer.write(sent));
    EXPECT_TRUE(receive(sent.size()) == sent);

    // The line stays for the next program: nothing is told when the port is restored.
    peer.close();
    testsupport::spin(100);
    Peer next(link());
    SerialLine found;
    ASSERT_TRUE(readLine(next.fd(), found, true));
    EXPECT_EQ(found.text(), "4800 8S2");
    EXPECT_EQ(lines, QStringList{"4800 8S2"});
}

// A line change is told before the bytes the peer writes after it are handed on, also for a
// program that cleared EXTPROC, whose changes leave no status on the master.
TEST_F(VirtualPortControlTest, ALineChangeIsToldBeforeTheBytesWrittenAfterIt) {
    ASSERT_TRUE(control.createPort("COM7"));
    QStringList events;
    QObject::connect(&control, &VirtualPortControl::lineChanged,
                     [&](const SerialLine& line) { events << line.text(); });
    QObject::connect(&control, &VirtualPortControl::dataReceived, [&](int count) {
        // As the relay reads: the count announced, in reads that may stop short.
        char buffer[4096];
        for (int got = 1; count > 0 && got > 0; count -= got) {
            int wanted = std::min(count, int(sizeof buffer));
            got = control.readBytes(buffer, &wanted);
            if (got > 0)
                events << QString::fromLatin1(buffer, got);
        }
    });
    Peer peer(link());
    termios t{};
    ASSERT_EQ(::tcgetattr(peer.fd(), &t), 0);
    for (bool extproc : {true, false}) {
        SCOPED_TRACE(extproc);
        if (!extproc) {
            t.c_lflag &= ~EXTPROC; // this change is still told, later ones are not
            ::cfsetspeed(&t, B1200);
            ASSERT_EQ(::tcsetattr(peer.fd(), TCSANOW, &t), 0);
            ASSERT_TRUE(waitUntil([&] { return events.endsWith("1200 8N2"); }));
        }
        events.clear();
        ASSERT_TRUE(peer.write("before"));
        ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
        ::cfsetspeed(&t, extproc ? B57600 : B38400);
        t.c_cflag ^= CSTOPB;
        ASSERT_EQ(::tcsetattr(peer.fd(), TCSANOW, &t), 0);
        ASSERT_TRUE(peer.write("after"));
        const QString line = extproc ? "57600 8N2" : "38400 8N1";
        EXPECT_TRUE(waitUntil([&] { return events.size() >= 3; }));
        testsupport::spin(50);
        EXPECT_EQ(events, (QStringList{"before", line, "after"}));
    }
}

TEST_F(VirtualPortControlTest, LinksARawPortThatPassesEveryByteAndRemovesItOnDelete) {
    ASSERT_TRUE(control.createPort("COM7"));
    EXPECT_EQ(QFileInfo(link()).symLinkTarget(), control.slavePath());

    Peer peer(link());
    ASSERT_TRUE(peer.isOpen());
    termios t{};
    ASSERT_EQ(::tcgetattr(peer.fd(), &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));

    // Line ends, control characters and every other value pass unchanged both ways.
    const QByteArray fromPeer = "a\r\nb\x03\x04\x11\x13\x7f" + testsupport::pattern(3000, 1);
    ASSERT_TRUE(peer.write(fromPeer));
    EXPECT_TRUE(receive(fromPeer.size()) == fromPeer);
    const QByteArray toPeer = "x\ny\r\x03" + testsupport::pattern(3000, 2);
    EXPECT_EQ(control.writeBytes(toPeer.constData(), int(toPeer.size())), toPeer.size());
    EXPECT_TRUE(peer.read(toPeer.size()) == toPeer);

    peer.close();
    EXPECT_TRUE(control.deletePort());
    EXPECT_FALSE(QFileInfo(link()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(control.slavePath()));
    EXPECT_FALSE(control.hasPort());
    EXPECT_TRUE(control.deletePort()); // nothing left to delete
}

TEST_F(VirtualPortControlTest, TakesOverOnlyADanglingLink) {
    QFile other(ports.filePath("device"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    struct Case {
        const char* what;
        std::function<void(const QString&)> place;
        bool created;
    };
    const Case cases[] = {
        {"nothing there", [](const QString&) {}, true},
        {"a link left by a crash", [](const QString& p) { QFile::link("/dev/pts/99999", p); },
         true},
        {"a link to a live device", [&](const QString& p) { QFile::link(other.fileName(), p); },
         false},
        {"a file that is no link",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(link());
        c.place(link());
        const QFileInfo before(link());
        EXPECT_EQ(control.createPort("COM7"), c.created);
        const QFileInfo after(link());
        if (c.created) {
            EXPECT_EQ(after.symLinkTarget(), control.slavePath());
            EXPECT_TRUE(control.deletePort());
        } else {
            EXPECT_FALSE(control.hasPort());
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.symLinkTarget(), before.symLinkTarget());
        }
    }

    // A second control cannot take a live port of the first.
    QFile::remove(link());
    ASSERT_TRUE(control.createPort("COM7"));
    VirtualPortControl second;
    EXPECT_FALSE(second.createPort("COM7"));
    EXPECT_FALSE(second.createPortFallback("COM7"));
    EXPECT_EQ(QFileInfo(link()).symLinkTarget(), control.slavePath());

    // Names that would leave the ports folder or name it are refused.
    for (const char* name : {"", ".", "..", "../COM7", "sub/COM7"})
        EXPECT_FALSE(second.createPort(name)) << name;
    EXPECT_EQ(QDir(ports.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{"COM7", "device"}));
}

TEST_F(VirtualPortControlTest, CreatingTheSamePortAgainKeepsItsPeerAnotherNameReplacesIt) {
    ASSERT_TRUE(control.createPort("COM7"));
    const QString slave = control.slavePath();
    Peer peer(link());
    ASSERT_TRUE(control.createPort("COM7"));
    EXPECT_EQ(control.slavePath(), slave);
    ASSERT_TRUE(peer.write("still here"));
    EXPECT_EQ(receive(10), "still here");

    peer.close();
    ASSERT_TRUE(control.createPort("COM8"));
    EXPECT_FALSE(QFileInfo(link("COM7")).isSymLink());
    EXPECT_EQ(QFileInfo(link("COM8")).symLinkTarget(), control.slavePath());
}

TEST_F(VirtualPortControlTest, DeleteFailsWhileAnotherProgramHoldsThePortAndNamesIt) {
    ASSERT_TRUE(control.createPort("COM7"));
    {
        virtualtest::Holder holder(link());
        ASSERT_TRUE(waitUntil([&] { return holder.holds(); }));
        EXPECT_FALSE(control.deletePort());
        EXPECT_TRUE(QFileInfo(link()).isSymLink());
        EXPECT_EQ(control.portOwnerName(), QStringLiteral("sleep (PID %1)").arg(holder.pid()));
        holder.stop();
        EXPECT_TRUE(control.deletePort());
    }

    // A descriptor of this very process counts too; the control's own does not.
    ASSERT_TRUE(control.createPort("COM7"));
    Peer peer(link());
    EXPECT_FALSE(control.deletePort());
    EXPECT_EQ(control.portOwnerName(),
              QStringLiteral("%1 (PID %2)")
                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                  .arg(QCoreApplication::applicationPid()));
    peer.close();
    EXPECT_TRUE(control.deletePort());
}

TEST_F(VirtualPortControlTest, APeerThatReopensKeepsWorkingAndGetsWhatWaitedForIt) {
    ASSERT_TRUE(control.createPort("COM7"));
    // Written before anybody opened the port: more than the pty holds, so part waits in the
    // control's queue.
    const QByteArray early = testsupport::pattern(200000, 3);
    EXPECT_EQ(control.writeBytes(early.constData(), int(early.size())), early.size());
    EXPECT_GT(control.queuedBytes(), 0);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Peer peer(link());
        ASSERT_TRUE(peer.isOpen());
        if (round == 0) {
            EXPECT_TRUE(peer.read(early.size()) == early);
        }
        const QByteArray down = "down" + QByteArray::number(round);
        const QByteArray up = "up" + QByteArray::number(round);
        ASSERT_EQ(control.writeBytes(down.constData(), int(down.size())), down.size());
        EXPECT_EQ(peer.read(down.size()), down);
        ASSERT_TRUE(peer.write(up));
        EXPECT_EQ(receive(up.size()), up);
        peer.close();
        // Closed: nothing is announced that is not there.
        testsupport::spin(100);
        EXPECT_EQ(spy.count(), 0);
    }
}

TEST_F(VirtualPortControlTest, AnnouncesAgainOnlyAfterTheReceiverRead) {
    ASSERT_TRUE(control.createPort("COM7"));
    Peer peer(link());
    const QByteArray sent = testsupport::pattern(5000, 4);
    ASSERT_TRUE(peer.write(sent));
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    testsupport::spin(100);
    EXPECT_EQ(spy.count(), 1); // nobody read: no second call, the bytes wait

    char buffer[100];
    int wanted = 100;
    EXPECT_EQ(control.readBytes(buffer, &wanted), 100);
    EXPECT_EQ(wanted, 100);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; })); // the rest is announced
    EXPECT_GT(spy.counts.at(1), 0);
    EXPECT_TRUE(QByteArray(buffer, 100) + receive(sent.size() - 100) == sent);
}

TEST_F(VirtualPortControlTest, BytesBeyondTheQueueAreRefusedAndTheRestArrivesInOrder) {
    ASSERT_TRUE(control.createPort("COM7"));
    const QByteArray stream = testsupport::pattern(int(VirtualPortControl::kMaxQueued) + 300000);
    const int taken = control.writeBytes(stream.constData(), int(stream.size()));
    EXPECT_LT(taken, stream.size());
    EXPECT_GE(taken, VirtualPortControl::kMaxQueued);
    EXPECT_EQ(control.writeBytes("x", 1), 0); // still full
    Peer peer(link());
    const QByteArray got = peer.read(taken);
    EXPECT_EQ(got.size(), taken);
    EXPECT_TRUE(got == stream.left(taken));
    EXPECT_EQ(control.queuedBytes(), 0);
    EXPECT_EQ(control.writeBytes("y", 1), 1); // room again
    EXPECT_EQ(peer.read(1), "y");
}

TEST_F(VirtualPortControlTest, WhatAPeerLeavesBehindIsUndoneForTheNextOne) {
    ASSERT_TRUE(control.createPort("COM7"));
    // Another user can reach and open the port.
    ASSERT_EQ(::chmod(QFile::encodeName(ports.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(control.slavePath()).constData(), 0666), 0);
    const QByteArray path = QFile::encodeName(link());

    // A peer that holds the port exclusively keeps others out while it has it.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t exclusive = ::fork();
    if (exclusive == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        ::close(release[1]);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        char byte = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
        n = ::read(release[0], &byte, 1); // ends without TIOCNXCL, as a crash would
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(virtualtest::nobodyOpens(link()), EBUSY);
    ::close(release[1]);
    ::waitpid(exclusive, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0]})
        ::close(fd);
    // The flag outlives its setter on a pty; the control clears it once the peer is gone.
    EXPECT_TRUE(waitUntil([&] { return virtualtest::nobodyOpens(link()) == 0; }));

    // A peer that switches the line to cooked mode and goes.
    {
        Peer cooked(link());
        termios t{};
        ::tcgetattr(cooked.fd(), &t);
        t.c_lflag |= ICANON | ECHO;
        t.c_oflag |= OPOST | ONLCR;
        ::tcsetattr(cooked.fd(), TCSANOW, &t);
    }
    testsupport::spin(50);
    Peer next(link());
    ASSERT_TRUE(next.write("a\nb"));
    EXPECT_EQ(receive(3), "a\nb");
    EXPECT_EQ(next.read(1, 200), ""); // no echo
}

TEST_F(VirtualPortControlTest, APortLeftUnusableIsReplacedUnderTheSameLink) {
    ASSERT_TRUE(control.createPort("COM7"));
    const QString firstSlave = control.slavePath();
    {
        Peer peer(link());
        ASSERT_EQ(::ioctl(peer.fd(), TIOCVHANGUP), 0); // hangs up every descriptor, ours too
    }
    ASSERT_TRUE(waitUntil([&] { return control.slavePath() != firstSlave; }));
    EXPECT_EQ(QFileInfo(link()).symLinkTarget(), control.slavePath());
    Peer peer(link());
    ASSERT_TRUE(peer.write("again"));
    EXPECT_EQ(receive(5), "again");
    ASSERT_EQ(control.writeBytes("back", 4), 4);
    EXPECT_EQ(peer.read(4), "back");
}

} // namespace
