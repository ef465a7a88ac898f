/*
 * GUI tests of the main window's extra dialogs (identifier, configure, priority, frames, about)
 * and of the update check at start and on close. whenOpen queues a zero-delay timer and then
 * triggers the menu command. The modal dialog's event loop runs that timer, so the lambda finds
 * the dialog as the active modal widget, acts on it and closes it, and only then does trigger
 * return. Each test runs in its own temporary working folder, so parameter files saved on close
 * land there. TearDown clears the update URL and resets the priority for later tests, and the
 * update check is pointed at a local HttpTestServer through BREVANT_UPDATE_URL.
 */
#include "app/AboutDialog.h"
#include "app/FramesDialog.h"
#include "app/IdentifierDialog.h"
#include "app/MainWindow.h"
#include "app/PriorityDialog.h"
#include "app/UpdateCheckDialog.h"
#include "engine/ProcessPriority.h"
#include "support/HttpTestServer.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "widgets/ControlIds.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Linear search by the "controlId" property; returns null if no child matches, and a child without
// the property reads as 0.
template <class W> W* control(QWidget* dialog, int id) {
    for (W* w : dialog->findChildren<W*>()) {
        if (w->property("controlId").toInt() == id)
            return w;
    }
    return nullptr;
}

// The main window with the update check's message recorded instead of shown.
class TestWindow : public MainWindow {
public:
    TestWindow() : MainWindow(false) {}
    // Records the notice instead of showing it, so a test can wait for it and compare its text.
    void showUpdateNotice(const QString& text) override { notices << text; }
    QStringList notices;
};

// A window in a working folder of its own, checking the page of `server`.
class ExtrasFixture : public ::testing::Test {
protected:
    // If the working folder cannot be entered, the test stops before any window is made.
    void SetUp() override { ASSERT_TRUE(inWork.entered()); }
    void TearDown() override {
        qunsetenv("BREVANT_UPDATE_URL");
        priority::setProcess(priorityClass::Normal);
    }
    // Runs the menu command `id` and, once its dialog of class D is open, `act` on it.
    template <class D> void whenOpen(TestWindow& window, int id, std::function<void(D*)> act) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            // If no dialog of class D is active, this assertion leaves the lambda with `ran` still
            // false, so the check after trigger fails.
            ASSERT_NE(dialog, nullptr);
            ran = true;
            act(dialog);
            if (dialog->isVisible()) // keys must not have closed it: close it now
                dialog->reject();
        });
        // Blocks in the dialog's modal loop until the dialog closes.
        window.command(id)->trigger();
        EXPECT_TRUE(ran);
    }

    QTemporaryDir work;
    testsupport::CurrentFolder inWork{work.path()};
};

TEST_F(ExtrasFixture, TheIdentifierGoesIntoTheTitleAndEnterOrEscapeDoNothing) {
    TestWindow window;
    window.initialise();
    EXPECT_EQ(window.windowTitle(), "Brevant VSP Edition");
    using D = IdentifierDialog;
    whenOpen<D>(window, ids::Identifier, [](D* dialog) {
        QLineEdit* edit = control<QLineEdit>(dialog, D::kEditId);
        EXPECT_EQ(edit->text(), "");
        edit->setText("Line 4");
        // Return in the edit and Escape on the dialog must both leave it open; only the OK button
        // accepts.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        control<QPushButton>(dialog, D::kOkId)->click();
    });
    EXPECT_EQ(window.windowTitle(), "Brevant - Line 4");
    EXPECT_EQ(window.engine().parameters().identifier, "Line 4");

    whenOpen<D>(window, ids::Identifier, [](D* dialog) {
        EXPECT_EQ(control<QLineEdit>(dialog, D::kEditId)->text(), "Line 4");
        control<QLineEdit>(dialog, D::kEditId)->setText("Line 5");
        control<QPushButton>(dialog, D::kCancelId)->click();
    });
    EXPECT_EQ(window.windowTitle(), "Brevant - Line 4");

    whenOpen<D>(window, ids::Identifier, [](D* dialog) {
        // An empty identifier leaves the title as "Brevant" with no suffix.
        control<QLineEdit>(dialog, D::kEditId)->clear();
        control<QPushButton>(dialog, D::kOkId)->click();
    });
    EXPECT_EQ(window.windowTitle(), "Brevant");
    EXPECT_EQ(window.engine().parameters().identifier, "");
}

TEST_F(ExtrasFixture, ConfigureTakesTheUpdateCheckOnlyWithOk) {
    TestWindow window;
    window.initialise();
    using D = UpdateCheckDialog;
    whenOpen<D>(window, ids::Configure, [](D* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Configure Brevant");
        QCheckBox* box = control<QCheckBox>(dialog, D::kCheckForUpdateId);
        EXPECT_TRUE(box->isChecked());
        // The box is unchecked, but Cancel discards the change, so checkForUpdate stays true.
        box->click();
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        control<QPushButton>(dialog, D::kCancelId)->click();
    });
    EXPECT_TRUE(window.engine().parameters().checkForUpdate);
    whenOpen<D>(window, ids::Configure, [](D* dialog) {
        control<QCheckBox>(dialog, D::kCheckForUpdateId)->click();
        control<QPushButton>(dialog, D::kOkId)->click();
    });
    EXPECT_FALSE(window.engine().parameters().checkForUpdate);
}

TEST_F(ExtrasFixture, ThePriorityDialogShowsAndSetsTheProcesssClass) {
    TestWindow window;
    window.initialise();
    using D = PriorityDialog;
    // Between Normal and Idle, as a process started with `nice -n 5`: shown as Normal, and OK
    // makes it Normal.
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    // Nice value 5 lies between Normal and Idle, is shown as Normal, and OK sets it back to 0.
    whenOpen<D>(window, ids::Priority, [](D* dialog) {
        EXPECT_TRUE(control<QRadioButton>(dialog, D::kNormalId)->isChecked());
        QTest::keyClick(dialog, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        control<QPushButton>(dialog, D::kOkId)->click();
    });
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);

    whenOpen<D>(window, ids::Priority, [](D* dialog) {
        control<QRadioButton>(dialog, D::kHighId)->click();
        control<QPushButton>(dialog, D::kOkId)->click();
    });
    EXPECT_EQ(priority::readProcess(), priorityClass::High);
    // Each thread listed in /proc/self/task must carry kHighNice, not only the main thread.
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(task.toInt())), priority::kHighNice)
            << "thread " << task.toStdString();

    // Set Idle directly, so the dialog must read it back; Realtime is then picked but Cancel
    // leaves Idle.
    priority::setProcess(priorityClass::Idle);
    whenOpen<D>(window, ids::Priority, [](D* dialog) {
        EXPECT_TRUE(control<QRadioButton>(dialog, D::kIdleId)->isChecked());
        control<QRadioButton>(dialog, D::kRealtimeId)->click();
        control<QPushButton>(dialog, D::kCancelId)->click();
    });
    EXPECT_EQ(priority::readProcess(), priorityClass::Idle);
}

// The status row names the frame rules as the Frames dialog leaves them (Cancel changes
// nothing), and as the next start reads them from the parameter file.
TEST_F(ExtrasFixture, TheStatusRowNamesTheFrameRulesInUse) {
    {
        TestWindow window;
        window.initialise();
        // The status label is found by object name and stays hidden until frame rules are set.
        auto* rules = window.findChild<QLabel*>("frameRules");
        ASSERT_NE(rules, nullptr);
        EXPECT_TRUE(rules->isHidden());
        whenOpen<FramesDialog>(window, ids::ViewFrames, [](FramesDialog* dialog) {
            // Buttons and the check box are found by their visible text.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "OK")
                    b->click(); // the dialog's first rule for both sides
        });
        EXPECT_FALSE(rules->isHidden());
        EXPECT_EQ(rules->text(), "Frames: gap=3.5c");

        // Side A stops cutting frames; then an edit that is cancelled.
        whenOpen<FramesDialog>(window, ids::ViewFrames, [](FramesDialog* dialog) {
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                if (box->text() == "Same rule for both sides")
                    box->setChecked(false);
            // Combo box 0 sets side A's rule kind, as the resulting "A: none" shows.
            dialog->findChildren<QComboBox*>()[0]->setCurrentIndex(int(FrameRule::Kind::None));
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "OK")
                    b->click();
        });
        EXPECT_EQ(rules->text(), "Frames A: none  B: gap=3.5c");
        whenOpen<FramesDialog>(window, ids::ViewFrames, [](FramesDialog* dialog) {
            // Changed, then rejected: the label keeps its earlier text.
            dialog->findChildren<QComboBox*>()[2]->setCurrentIndex(int(FrameRule::Kind::None));
            dialog->reject();
        });
        EXPECT_EQ(rules->text(), "Frames A: none  B: gap=3.5c");
        window.close(); // saves the parameter file
    }
    // A new window reads the frame rules back from the parameter file the first window saved.
    TestWindow again;
    again.initialise();
    EXPECT_EQ(again.findChild<QLabel*>("frameRules")->text(), "Frames A: none  B: gap=3.5c");
}

TEST_F(ExtrasFixture, TheAboutBoxShowsTheVersionAndIconAndClosesWithEscape) {
    TestWindow window;
    window.initialise();
    whenOpen<AboutDialog>(window, ids::About, [](AboutDialog* about) {
        EXPECT_EQ(about->windowTitle(), "About Brevant");
        EXPECT_EQ(control<QLabel>(about, AboutDialog::kVersionId)->text(), "Brevant Version 6.01");
        bool icon = false;
        for (QLabel* label : about->findChildren<QLabel*>())
            icon |= !label->pixmap().isNull();
        EXPECT_TRUE(icon);
        QTest::keyClick(about, Qt::Key_Escape);
        EXPECT_FALSE(about->isVisible());
    });
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(ExtrasFixture, AtStartTheWindowTellsOfANewerVersionWithoutWaitingForIt) {
    // The page announces 6.02, newer than the running 6.01, so a notice is expected.
    testsupport::HttpTestServer newer(testsupport::updatePage("6.02"));
    qputenv("BREVANT_UPDATE_URL", newer.url().toEncoded());
    {
        TestWindow window;
        window.initialise();
        // No notice right after initialise, so the check does not block the window.
        EXPECT_TRUE(window.notices.isEmpty()); // the window is up before the answer
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window.notices.isEmpty(); }, 10000));
        EXPECT_EQ(window.notices,
                  QStringList{"A newer version of Brevant is available!\n\nThis version is V6.01, "
                              "available is V6.02, released on 12.10.2012.\n\nSee "
                              "http://www.brevant.example/ for more information."});
        window.engine().parameters().checkForUpdate = false;
        window.close(); // saves the parameter file
    }
    TestWindow again;
    again.initialise(); // reads "no check" from the parameter file
    // After 300 ms the server still counts one connection: the second window made no request.
    testsupport::spin(300);
    EXPECT_EQ(newer.connections(), 1);
    EXPECT_TRUE(again.notices.isEmpty());
}

TEST_F(ExtrasFixture, ClosingWhileTheServerDoesNotAnswerEndsAtOnce) {
    // A server that accepts the connection but never answers.
    testsupport::HttpTestServer silent({}, true);
    qputenv("BREVANT_UPDATE_URL", silent.url().toEncoded());
    auto window = std::make_unique<TestWindow>();
    window->initialise();
    window->show();
    // Waits until the request has arrived, so the window closes while the request is still
    // pending.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !silent.request().isEmpty(); }, 10000));
    window->close();
    // Destroying the window must not wait for an answer; after a short spin the server still
    // counts exactly one connection.
    window.reset();
    testsupport::spin(50);
    EXPECT_EQ(silent.connections(), 1);
}

} // namespace
