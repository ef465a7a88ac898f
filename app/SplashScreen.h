#pragma once

#include <QDialog>
#include <atomic>

// The splash screen: shows the version and closes on the first tick of its one-second timer
// after the main window signalled that it is ready.
class SplashScreen : public QDialog {
    Q_OBJECT
public:
    explicit SplashScreen(const std::atomic<bool>& splashEnd, QWidget* parent = nullptr);

private:
    const std::atomic<bool>& m_splashEnd;
};

// The program's icon (app/icons/brevant.png, compiled in).
QIcon brevantIcon();
