#include <QCoreApplication>
#include <gtest/gtest.h>

// Core tests run under a QCoreApplication so that hand-offs from worker threads to the
// main thread are delivered when a test spins the event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
