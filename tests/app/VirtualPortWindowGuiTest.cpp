/*
 * Drives the main window's virtual-port path: side A is switched to a virtual port, started on
 * COM7, and then stopped while another process holds the port's link. The fixture points
 * BREVANT_PORTS at a temporary folder so the link is created there, enters a work folder, and
 * initialises and shows the window in SetUp. Message boxes raised by the stop are answered from a
 * timer.
 */
#include "app/MainWindow.h"
#include "support/QtPrinters.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "support/VirtualPortTestKit.h"
#include "widgets/ControlIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// The window with side A on virtual port COM7.
class VirtualPortWindowGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inWork.entered());
        window.initialise();
        window.show();
    }

    template <class W> W* get(int id) { return qobject_cast<W*>(window.control(id)); }
    void click(int id) { QTest::mouseClick(get<QAbstractButton>(id), Qt::LeftButton); }
    // Answers each message box that opens with `answer`, which sees the box and returns the
    // button to press.
    void answerBoxes(std::function<QMessageBox::StandardButton(QMessageBox&)> answer) {
        // The timer is parented to the window, so it goes away with it. It polls every 20 ms
        // because the boxes run modally while the click that raised them is still being delivered,
        // so no code after the click could answer them.
        auto* timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, timer, [answer] {
            // A tick with no message box in front does nothing, so the timer can keep running for
            // the rest of the test.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(answer(*box))->click();
        });
        timer->start(20);
    }

    QTemporaryDir ports, work;
    serialtest::EnvGuard portsFolder{"BREVANT_PORTS", ports.path().toLocal8Bit()};
    testsupport::CurrentFolder inWork{work.path()};
    MainWindow window{false};
};

TEST_F(VirtualPortWindowGuiTest, StopAsksWithOkAndCancelWhileAProgramHoldsThePort) {
    click(ids::PanelA.virtualPort);
    auto* list = get<QComboBox>(ids::PanelA.portList);
    list->setCurrentIndex(list->findText("COM7:", Qt::MatchStartsWith));
    click(ids::PanelA.start);
    const QString link = ports.filePath("COM7");
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(window.control(ids::PanelA.dtr)->isEnabled()); // no COM port on this side

    virtualtest::Holder holder(link);
    ASSERT_TRUE(waitUntil([&] { return holder.holds(); }));
    const qint64 holderPid = holder.pid();
    QStringList texts;
    // The test expects OK on a held port to bring the same question back. Stopping the holder
    // while the second box is open lets that OK succeed, so exactly two texts are expected and the
    // link is then gone.
    answerBoxes([&](QMessageBox& box) {
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box.textFormat(), Qt::PlainText); // a holder's name is never markup
        texts << box.text();
        if (texts.size() == 2)
            holder.stop(); // the program lets go before the second OK
        return QMessageBox::Ok;
    });
    click(ids::PanelA.stop);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith(
        QStringLiteral("Serial port 'COM7' is in use by 'sleep (PID %1)'!").arg(holderPid)))
        << texts[0].toStdString();
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(window.control(ids::PanelA.start)->isEnabled());
}

} // namespace
