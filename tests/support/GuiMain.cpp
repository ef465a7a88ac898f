#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The window keeps its own settings in the user's configuration folder: the tests use
    // one of their own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The window's update check must never leave this machine: a port nobody listens on.
    if (qgetenv("BREVANT_UPDATE_URL").isEmpty())
        qputenv("BREVANT_UPDATE_URL", "http://127.0.0.1:1/Brevant/update/Brevant.html");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
