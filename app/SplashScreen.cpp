/*
 * Builds a frameless splash window from a picture that is drawn in code, with the version below
 * it. A one-second timer polls a flag that another part of the program sets, and the window
 * accepts (closes) on the first tick that finds the flag set. The flag is only read here and is
 * held by reference, so it must outlive the dialog.
 */
#include "app/SplashScreen.h"

#include "settings/ParameterFile.h"
#include "widgets/ControlIds.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Two traces, red above green, crossing a grey box: side A and side B on one line.
QPixmap drawPicture(int width, int height, bool withName) {
    QPixmap picture(width, height);
    picture.fill(QColor(32, 32, 40));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // For the 360x200 splash, the box is 72 px wide at x 144..216 and y 50..150.
    const int box = width / 5;
    painter.fillRect(QRect(width / 2 - box / 2, height / 4, box, height / 2), QColor(90, 90, 100));
    // The pen width is height/16 but at least 2, which is 12 px at a height of 200. The two lines
    // run at 3/8 and 5/8 of the height, which is y 75 and y 125 at that size.
    painter.setPen(QPen(QColor(230, 40, 40), qMax(2, height / 16)));
    painter.drawLine(0, height * 3 / 8, width, height * 3 / 8);
    painter.setPen(QPen(QColor(40, 180, 70), qMax(2, height / 16)));
    painter.drawLine(0, height * 5 / 8, width, height * 5 / 8);
    if (withName) {
        painter.setPen(Qt::white);
        QFont font = painter.font();
        // At a height of 200 this is 25 points, drawn centred in the top quarter (50 px).
        font.setPointSize(height / 8);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, width, height / 4), Qt::AlignCenter,
                         QStringLiteral("Brevant"));
    }
    return picture;
}

} // namespace

SplashScreen::SplashScreen(const std::atomic<bool>& splashEnd, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_splashEnd(splashEnd) {
    setWindowTitle(tr("starting Brevant"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(this);
    picture->setPixmap(drawPicture(360, 200, true));
    layout->addWidget(picture);
    auto* version =
        withId(new QLabel(QStringLiteral("V%1").arg(QLatin1String(kVersion)), this), 1194);
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    auto* timer = new QTimer(this);
    // The flag is read atomically, so it may be set from another thread. The window stays open
    // until a tick finds it true.
    connect(timer, &QTimer::timeout, this, [this] {
        if (m_splashEnd.load())
            accept();
    });
    timer->start(1000);
}

// The icon is loaded from the compiled-in Qt resource path.
QIcon brevantIcon() {
    return QIcon(QStringLiteral(":/app/icons/brevant.png"));
}
