#include "settings/ParameterFile.h"
#include "support/QtPrinters.h"
#include "support/RelayProgram.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using testsupport::PtyPair;

namespace {

// brevant-relay with eXchange and the trigger set in its parameter file, between two pty
// pairs linked as COM1 and COM2.
class ManipulationProgramTest : public RelayProgramFixture {
protected:
    // Saves the parameters and starts the program on them.
    void start(const Parameters& p) {
        RelayProgramFixture::start(
            {"--params", writeParameterFile("manipulation.dat", p), "--quiet"});
    }
    QStringList stopAndReadErrorLines() {
        EXPECT_EQ(terminate(), 0);
        return QString::fromUtf8(relay.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    }
};

TEST_F(ManipulationProgramTest, ReplacesEveryMatchAlsoWhenTheWriterCutsItAndReportsHits) {
    Parameters p;
    p.sideA.baudRate = 300; // held bytes wait a little longer for the rest of their match
    ExchangeSet* sets = p.exchange.stored.data();
    sets[0].active = true;
    sets[0].searchBytes = "AB";
    sets[0].replaceBytes = "XYZ";
    sets[1].active = true;
    sets[1].asciiMode = false; // saved as "0D 0A "
    sets[1].searchBytes = "\r\n";
    sets[2].active = true;
    sets[2].wildcard = true;
    sets[2].searchBytes = "A?C";
    sets[2].replaceBytes = "#";
    p.trigger.active = true;
    p.trigger.pattern = "XYZ";
    start(p);

    deviceA.write("1AB2\r\n");
    EXPECT_EQ(deviceB.read(5, 10000), "1XYZ2"); // both sides run
    for (const char* part : {"3A", "B", "4\r", "\n5A", "qC"}) {
        deviceA.write(part);
        QThread::msleep(20);
    }
    EXPECT_EQ(deviceB.read(7), "3XYZ45#");
    deviceA.write(".");
    EXPECT_EQ(deviceB.read(1), ".");

    // Each hit is followed by "Waiting ..." once a block without a hit has come; how the
    // reads cut the stream decides only whether that happens between the two hits.
    const QStringList lines = stopAndReadErrorLines();
    EXPECT_EQ(lines.count("Triggered !!!"), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines.count("Triggered !!!") + lines.count("Waiting ..."), lines.size());
    EXPECT_EQ(lines.value(0), "Triggered !!!");
    EXPECT_EQ(lines.value(lines.size() - 1), "Waiting ...");
    EXPECT_FALSE(lines.join('|').contains("Waiting ...|Waiting ..."));
}

} // namespace
