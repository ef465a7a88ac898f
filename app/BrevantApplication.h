#pragma once

#include <QApplication>
#include <atomic>

// The application object: measures the screen, shows the splash screen, runs the main
// window in the layout that fits the screen, and ends when the main window closes.
class BrevantApplication : public QApplication {
    Q_OBJECT
public:
    BrevantApplication(int& argc, char** argv);

    int run();

    // Height of the primary screen; 1280 when there is none.
    static int screenHeight();
    // Screens of 800 pixels and more get the tall layout.
    static bool isSmallScreen(int height) { return height <= 799; }

private:
    std::atomic<bool> m_splashEnd{false};
};
