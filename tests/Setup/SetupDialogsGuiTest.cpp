#include "Setup/CBrevantSetupDlg.h"
#include "Setup/CStatusDialog.h"
#include "Setup/CWhyDialog.h"
#include "Setup/Common/CBrevantUninstallDlg.h"
#include "Setup/Common/CSetupDlg.h"
#include "Setup/SetupIds.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

using namespace setuptest;
using namespace setupids;

namespace {

template <class W = QAbstractButton> W* control(QWidget* dialog, int id) {
    for (W* w : dialog->findChildren<W*>()) {
        if (w->property("controlId").toInt() == id)
            return w;
    }
    return nullptr;
}

bool checked(QWidget* dialog, int id) {
    return control(dialog, id)->isChecked();
}

// Plays the user: each time a new modal window is on top, `act` gets it. Returns what the
// windows showed in order (message boxes as their text, other windows as their title).
class User {
public:
    explicit User(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* top = QApplication::activeModalWidget();
            if (!top || top == m_last)
                return;
            m_last = top;
            auto* box = qobject_cast<QMessageBox*>(top);
            seen << (box ? box->text() : top->windowTitle());
            m_act(top);
        });
        m_timer.start(10);
    }
    QStringList seen;

private:
    std::function<void(QWidget*)> m_act;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

void press(QWidget* box, QMessageBox::StandardButton button) {
    static_cast<QMessageBox*>(box)->button(button)->click();
}

bool isBox(QWidget* w) {
    return qobject_cast<QMessageBox*>(w) != nullptr;
}

void clickLater(QWidget* dialog, int id) {
    QTimer::singleShot(0, dialog, [dialog, id] { control(dialog, id)->click(); });
}

// Waits for the progress dialog's procedure to end, keeps its log and clicks "Finished".
void finishWhenDone(QWidget* status, int finishedId, QString& log) {
    auto* poll = new QTimer(status);
    QObject::connect(poll, &QTimer::timeout, status, [&log, status, finishedId] {
        if (control(status, finishedId)->isEnabled()) {
            log = static_cast<CStatusDialog*>(status)->logText();
            control(status, finishedId)->click();
        }
    });
    poll->start(10);
}

} // namespace

TEST(SetupDialogsGuiTest, OptionsOpenWithVspTheDetectedSystemAndTheProposedFolder) {
    TempUser user;
    struct Case {
        SystemFacts facts;
        int osRadio, bitRadio;
    };
    for (const Case& c : {Case{{1, true}, 1012, Bit64}, Case{{0, false}, 1011, Bit32}}) {
        CSetupDialog dialog(InstallStore(user.env), c.facts);
        EXPECT_EQ(dialog.windowTitle(), "Brevant Setup - choose options");
        EXPECT_TRUE(checked(&dialog, EditionVsp));
        EXPECT_TRUE(checked(&dialog, c.osRadio));
        EXPECT_TRUE(checked(&dialog, c.bitRadio));
        EXPECT_EQ(control<QLineEdit>(&dialog, InstallFolder)->text(),
                  user.env.xdgDataHome + "/Brevant");
        EXPECT_EQ(control(&dialog, 1011)->text(), "Unknown");
        EXPECT_EQ(control(&dialog, 1012)->text(), "Debian 12");
    }
}

// "Install" runs its checks in order; every refusal keeps the dialog and the user's choices.
TEST(SetupDialogsGuiTest, InstallChecksSystemBitnessAndFolder) {
    TempUser user;
    CSetupDialog dialog(InstallStore(user.env), {0, true});
    dialog.show();
    auto* folder = control<QLineEdit>(&dialog, InstallFolder);
    const QString existing = user.env.home;
    const QString mismatchOs = "You choosed another OS, that the system detected!\n\n"
                               "Detected: \nChoosen: Debian 12\n\n"
                               "Are you sure, you will install drivers for this OS?";
    const QString mismatchBits = "You choosed another OS, that the system detected!\n\n"
                                 "Detected: 64 Bit\nChoosen: 32 Bit\n\n"
                                 "Are you sure, you will install drivers for this OS?";
    const QString exists = "The specified installation\n\n" + existing +
                           "\n\nalready exists! Do you want to overwrite everything?";
    struct Step {
        std::function<void()> arrange;
        QString cancelOn; // the box answered with Cancel; every other gets OK
        QStringList boxes;
    };
    const Step steps[] = {
        {[] {}, "", {"Operating system must be choosen!"}},
        {[&] { control(&dialog, 1012)->click(); }, mismatchOs, {mismatchOs}},
        {[&] { control(&dialog, Bit32)->click(); }, mismatchBits, {mismatchOs, mismatchBits}},
        {[&] { folder->clear(); },
         "",
         {mismatchOs, mismatchBits, "No installation folder choosen!"}},
        {[&] { folder->setText(user.path("no/parent")); },
         "",
         {mismatchOs, mismatchBits, "Unable to create installation folder"}},
        {[&] { folder->setText(existing); }, exists, {mismatchOs, mismatchBits, exists}},
    };
    for (const Step& step : steps) {
        step.arrange();
        User u([&step](QWidget* w) {
            press(w, static_cast<QMessageBox*>(w)->text() == step.cancelOn ? QMessageBox::Cancel
                                                                           : QMessageBox::Ok);
        });
        control(&dialog, OptionsInstall)->click();
        EXPECT_EQ(u.seen, step.boxes);
        EXPECT_TRUE(dialog.isVisible());
    }
    // The choices stay as the user set them.
    EXPECT_TRUE(checked(&dialog, 1012));
    EXPECT_TRUE(checked(&dialog, Bit32));
    EXPECT_TRUE(checked(&dialog, EditionVsp));
    EXPECT_EQ(folder->text(), existing);
    // Escape and the close box do nothing; OK to everything ends the dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    control(&dialog, EditionStandard)->click();
    User ok([](QWidget* w) { press(w, QMessageBox::Ok); });
    control(&dialog, OptionsInstall)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.params().installFolder, existing);
    EXPECT_EQ(dialog.params().osCode, 1);
    EXPECT_TRUE(dialog.params().is32Bit);
    EXPECT_FALSE(dialog.params().vspEdition);
}

TEST(SetupDialogsGuiTest, FeedbackTextAndEscape) {
    CWhyDialog why;
    EXPECT_EQ(why.windowTitle(), "Why ???");
    const QString text = control<QPlainTextEdit>(&why, WhyText)->toPlainText();
    EXPECT_TRUE(text.startsWith(" Dear customer,\n\n we have encountered, that a lot of users"));
    EXPECT_TRUE(text.endsWith(" please also send a mail."));
    for (const QString& line : text.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith(' ')) << line.toStdString();
    why.show();
    QTest::keyClick(&why, Qt::Key_Escape);
    EXPECT_FALSE(why.isVisible());
}

// Start dialog, options, feedback, progress: the whole installation through the dialogs, then
// the uninstallation through its own.
TEST(SetupDialogsGuiTest, InstallAndUninstallThroughTheDialogs) {
    TempUser user;
    makeMedium(user.path("medium"));
    const QString folder = awkwardFolder(user.path("w"));
    QFile::remove("/tmp/x");
    CBrevantSetupDlg start({user.env, user.path("medium")}, [] { return SystemFacts{1, true}; });
    start.show();

    // First "Abort": the start dialog says so and stays.
    {
        User aborting([](QWidget* w) {
            if (isBox(w))
                press(w, QMessageBox::Ok);
            else
                clickLater(w, OptionsAbort);
        });
        control(&start, SetupStartInstall)->click();
        EXPECT_EQ(aborting.seen,
                  QStringList({"Brevant Setup - choose options", "Brevant Setup incomplete!"}));
        EXPECT_TRUE(start.isVisible());
    }

    QString log;
    {
        User installing([&](QWidget* w) {
            if (isBox(w)) {
                press(w, QMessageBox::Ok);
            } else if (w->windowTitle() == "Brevant Setup - choose options") {
                control(w, EditionStandard)->click();
                control<QLineEdit>(w, InstallFolder)->setText(folder);
                clickLater(w, OptionsInstall);
            } else if (w->windowTitle() == "Why ???") {
                clickLater(w, WhyShutUp);
            } else if (auto* status = qobject_cast<CStatusDialog*>(w)) {
                QTest::keyClick(status, Qt::Key_Escape); // no effect while it runs
                finishWhenDone(status, SetupFinished, log);
            } else {
                press(w, QMessageBox::Ok);
            }
        });
        control(&start, SetupStartInstall)->click();
        EXPECT_EQ(installing.seen, QStringList({"Brevant Setup - choose options", "Why ???",
                                                "Brevant Setup - installation in progress"}));
        EXPECT_FALSE(start.isVisible());
        EXPECT_EQ(log, "Start of installation of Brevant\n\n"
                       "Operating System: Debian 12 - 64 Bit\n"
                       "Installing Standard Edition\n"
                       "Installing to " +
                           folder +
                           "\n\n"
                           "Deleting old files... Done\n"
                           "Deleting Start Menu entries... Done\n"
                           "Copying new files... Done\n"
                           "Creating StartMenu items... Done\n"
                           "\n\nBrevant installed!");
        EXPECT_TRUE(QFileInfo(folder + "/Brevant").isFile());
    }

    CBrevantUninstallDlg uninstallStart(user.env);
    uninstallStart.show();
    EXPECT_EQ(uninstallStart.windowTitle(), "Brevant Uninstaller");
    QTest::keyClick(&uninstallStart, Qt::Key_Escape);
    EXPECT_TRUE(uninstallStart.isVisible());
    User uninstalling([&](QWidget* w) {
        if (isBox(w)) {
            return; // answered below
        } else if (w->windowTitle() == "Brevant Uninstaller - choose options") {
            auto* field = control<QLineEdit>(w, UninstallFolder);
            // The proposed folder is the installed one; an empty and a missing folder are
            // refused before it is taken.
            EXPECT_EQ(field->text(), folder);
            QTimer::singleShot(0, w, [w, field, folder] {
                field->clear();
                control(w, UninstallOk)->click();
                field->setText(folder + "/missing");
                QTest::keyClick(field, Qt::Key_Return);
                field->setText(folder);
                control(w, UninstallOk)->click();
            });
        } else if (auto* status = qobject_cast<CStatusDialog*>(w)) {
            finishWhenDone(status, UninstallFinished, log);
        }
    });
    // The message boxes of the options dialog are answered as they come.
    QStringList refusals;
    User boxes([&](QWidget* w) {
        if (isBox(w)) {
            refusals << static_cast<QMessageBox*>(w)->text();
            press(w, QMessageBox::Ok);
        }
    });
    control(&uninstallStart, UninstallStartDeInstall)->click();
    EXPECT_FALSE(uninstallStart.isVisible());
    EXPECT_EQ(refusals,
              QStringList({"No installation folder choosen!", "Cannot find installation folder!"}));
    EXPECT_EQ(log, "Start of uninstallation of Brevant\n\n"
                   "Deleting old files... Done\n"
                   "Deleting Start Menu entries... Done\n"
                   "\n\nBrevant uninstalled!");
    EXPECT_EQ(filesUnder(folder), QStringList());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
}
