#pragma once

#include "engine/BrevantEngine.h"
#include "support/FakeFrontEnd.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The engine with COM1 (side A) and COM2 (side B) of a ports folder of the test linked to two
// pty pairs; the test holds the masters, i.e. the devices on both sides. `Front` is the
// front end the engine talks to, `Mode` where the data path runs.
template <class Front = FakeFrontEnd, BrevantEngine::Mode Mode = BrevantEngine::Mode::CallersThread>
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::link(deviceA.slavePath(), ports.filePath("COM1")));
        ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
    }

    QTemporaryDir ports;
    serialtest::EnvGuard portsFolder{"BREVANT_PORTS", ports.path().toLocal8Bit()};
    testsupport::PtyPair deviceA, deviceB;
    Front frontEnd;
    BrevantEngine engine{frontEnd, frontEnd, Mode};
    Parameters& params = engine.parameters();
    Relay& relay = engine.relay();
};
