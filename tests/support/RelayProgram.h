#pragma once

#include "settings/ParameterFile.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

// brevant-relay as a user runs it: in a working folder of its own, with COM1 and COM2 of its
// ports folder linked to two pty pairs whose masters the test holds as the devices; the
// test keeps no descriptor of the slaves, which would make the ports busy.
class RelayProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        deviceA.releaseSlave();
        deviceB.releaseSlave();
        ASSERT_TRUE(QFile::link(deviceA.slavePath(), ports.filePath("COM1")));
        ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BREVANT_PORTS", ports.path());
        relay.setProcessEnvironment(env);
        relay.setWorkingDirectory(work.path());
    }
    void TearDown() override {
        if (relay.state() != QProcess::NotRunning) {
            relay.kill();
            relay.waitForFinished();
        }
    }

    void start(const QStringList& args) {
        relay.start(BREVANT_RELAY_PATH, args);
        ASSERT_TRUE(relay.waitForStarted());
    }
    // Waits for the program to end by itself; its exit code (-1 after a crash). A wait that
    // served the event loop (reading a device) may have seen the end already.
    int finish(int timeoutMs = 10000) {
        if (relay.state() != QProcess::NotRunning) {
            EXPECT_TRUE(relay.waitForFinished(timeoutMs));
        }
        return relay.exitStatus() == QProcess::NormalExit ? relay.exitCode() : -1;
    }
    // Ends the program as SIGTERM does; its exit code.
    int terminate() {
        ::kill(pid_t(relay.processId()), SIGTERM);
        return finish(5000);
    }
    QString path(const char* name) const { return work.filePath(name); }
    // Writes a parameter file into the working folder; its path.
    QString writeParameterFile(const char* name, const Parameters& p) {
        LineFile file;
        file.setShowErrors(false);
        EXPECT_TRUE(saveParameters(file, path(name), p, "tester", QDateTime::currentDateTime()));
        return path(name);
    }

    QTemporaryDir ports, work;
    testsupport::PtyPair deviceA, deviceB;
    QProcess relay;
};
