#include "app/BrevantApplication.h"

#include "BrevantVersion.h"
#include "app/MainWindow.h"
#include "app/SplashScreen.h"

#include <QScreen>
#include <csignal>

BrevantApplication::BrevantApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Brevant"));
    setApplicationVersion(QString::fromLatin1(kVersion));
    setQuitOnLastWindowClosed(false); // the splash closing must not end the program
}

int BrevantApplication::screenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 1280;
}

int BrevantApplication::run() {
    // A peer that closes a socket must give an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    m_splashEnd = false;
    auto* splash = new SplashScreen(m_splashEnd);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    processEvents();

    MainWindow window(isSmallScreen(screenHeight()));
    window.initialise();
    window.show();
    m_splashEnd = true;
    window.raise();
    window.activateWindow();

    QObject::connect(&window, &MainWindow::closed, this, &QApplication::quit);
    return exec();
}
