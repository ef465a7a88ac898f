#include "app/CBrevantApp.h"

#include "BrevantVersion.h"
#include "app/CBrevantDlg.h"
#include "app/CStartbildschirm.h"

#include <QScreen>
#include <csignal>

CBrevantApp::CBrevantApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Brevant"));
    setApplicationVersion(QString::fromLatin1(kVersion));
    setQuitOnLastWindowClosed(false); // the splash closing must not end the program
}

int CBrevantApp::screenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 1280;
}

int CBrevantApp::run() {
    // A peer that closes a socket must give an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    m_splashEnd = false;
    auto* splash = new CStartbildschirm(m_splashEnd);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    processEvents();

    CBrevantDlg window(isSmallScreen(screenHeight()));
    window.initialise();
    window.show();
    m_splashEnd = true;
    window.raise();
    window.activateWindow();

    QObject::connect(&window, &CBrevantDlg::closed, this, &QApplication::quit);
    return exec();
}
