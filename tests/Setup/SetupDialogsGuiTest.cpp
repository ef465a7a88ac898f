/*
 * Drives the installer's and the uninstaller's Qt dialogs the way a user would. Controls are found
 * through their controlId property. A User object polls every 10 ms for a new modal window on top,
 * records its text or title, and hands it to a callback that answers boxes or clicks buttons.
 * Those clicks are often deferred with a zero-delay timer so they run inside the dialog's own
 * event loop. The full run chains the start, options, feedback and progress dialogs, and takes the
 * progress log at the moment its Finished button becomes enabled.
 */
#include "Setup/Common/UninstallOptionsDialog.h"
#include "Setup/Common/UninstallStartDialog.h"
#include "Setup/FeedbackDialog.h"
#include "Setup/SetupIds.h"
#include "Setup/SetupProgressDialog.h"
#include "Setup/SetupStartDialog.h"
#include "Setup/SetupTestKit.h"

#include "support/QtPrinters.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

using namespace setuptest;
using namespace setupids;

namespace {

// Returns the first child of type W whose controlId property equals id, or nullptr. Callers use
// the result directly, so the id must belong to the dialog.
template <class W = QAbstractButton> W* control(QWidget* dialog, int id) {
    for (W* w : dialog->findChildren<W*>()) {
        if (w->property("controlId").toInt() == id)
            return w;
    }
    return nullptr;
}

// The id must name a checkable button of that dialog.
bool checked(QWidget* dialog, int id) {
    return control(dialog, id)->isChecked();
}

// Plays the user: each time a new modal window is on top, `act` gets it. Returns what the
// windows showed in order (message boxes as their text, other windows as their title).
class User {
public:
    // The timer only fires while some event loop runs, such as a modal dialog's exec inside a
    // click(). So the User must be constructed before the click that opens the windows it is meant
    // to answer.
    explicit User(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* top = QApplication::activeModalWidget();
            // m_last makes each window count once, although the timer keeps firing while it stays
            // on top. QPointer turns null when that window is deleted, so a later window at the
            // same address still counts as new.
            if (!top || top == m_last)
                return;
            m_last = top;
            auto* box = qobject_cast<QMessageBox*>(top);
            seen << (box ? box->text() : top->windowTitle());
            // The callback runs after the window has been recorded, so seen also lists windows the
            // callback leaves unanswered.
            m_act(top);
        });
        // Polling every 10 ms lets each nested modal loop notice its new top window.
        m_timer.start(10);
    }
    QStringList seen;

private:
    std::function<void(QWidget*)> m_act;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// w must be a QMessageBox that offers this standard button; button() returns nullptr otherwise.
void press(QWidget* box, QMessageBox::StandardButton button) {
    static_cast<QMessageBox*>(box)->button(button)->click();
}

bool isBox(QWidget* w) {
    return qobject_cast<QMessageBox*>(w) != nullptr;
}

// The zero-delay shot runs after the User callback returns, inside the dialog's running loop. With
// dialog as the context object, the shot is dropped if the dialog is gone first.
void clickLater(QWidget* dialog, int id) {
    QTimer::singleShot(0, dialog, [dialog, id] { control(dialog, id)->click(); });
}

// Waits for the progress dialog's procedure to end, keeps its log and clicks "Finished".
void finishWhenDone(QWidget* status, int finishedId, QString& log) {
    // Parented to the progress dialog, the timer is deleted with it. log is captured by reference
    // and must outlive the dialog.
    auto* poll = new QTimer(status);
    QObject::connect(poll, &QTimer::timeout, status, [&log, status, finishedId] {
        // Finished being enabled is what marks the end of the procedure here. The log is read
        // before the click because the click ends the dialog.
        if (control(status, finishedId)->isEnabled()) {
            log = static_cast<SetupProgressDialog*>(status)->logText();
            control(status, finishedId)->click();
        }
    });
    poll->start(10);
}

} // namespace

// The editions say what they install here; the system is shown as detected, not asked.
TEST(SetupDialogsGuiTest, OptionsOpenWithVspTheDetectedSystemAndTheProposedFolder) {
    TempUser user;
    struct Case {
        SystemFacts facts;
        QString shown;
    };
    // SystemFacts order as the cases show it: code, 64-bit flag, pretty name, machine. An empty
    // name is shown as "Unknown", and the flag picks "(64 Bit)" or "(32 Bit)".
    const Case cases[] = {
        {{1, true, "Debian GNU/Linux 12 (bookworm)", "x86_64"},
         "Debian GNU/Linux 12 (bookworm), x86_64 (64 Bit)"},
        {{0, false, "", "i686"}, "Unknown, i686 (32 Bit)"},
    };
    for (const Case& c : cases) {
        SetupOptionsDialog dialog(InstallStore(user.env), c.facts);
        EXPECT_EQ(dialog.windowTitle(), "Brevant Setup - choose options");
        EXPECT_TRUE(checked(&dialog, EditionVsp));
        // The proposed folder is the user's XDG data home plus "/Brevant".
        EXPECT_EQ(control<QLineEdit>(&dialog, InstallFolder)->text(),
                  user.env.xdgDataHome + "/Brevant");
        EXPECT_EQ(dialog.findChild<QLabel*>("detectedSystem")->text(), c.shown);
        // Two choices only: the editions.
        EXPECT_EQ(dialog.findChildren<QRadioButton*>().size(), 2);
        QStringList notes;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            notes << label->text();
        EXPECT_TRUE(notes.contains("(adds virtual serial ports on pseudo-terminals; no driver to "
                                   "install)"))
            << notes.join('|').toStdString();
        // No note may call for anything, so neither edition is presented as needing an extra.
        EXPECT_FALSE(notes.join('|').contains("needs")) << notes.join('|').toStdString();
    }
}

// "Install" checks the folder; every refusal keeps the dialog and the user's choices. The
// system goes with the options as detected.
TEST(SetupDialogsGuiTest, InstallChecksTheFolder) {
    TempUser user;
    // The flag false with i686 must come out as is32Bit true in the params checked at the end.
    SetupOptionsDialog dialog(InstallStore(user.env), {1, false, "Debian GNU/Linux 12", "i686"});
    dialog.show();
    auto* folder = control<QLineEdit>(&dialog, InstallFolder);
    const QString existing = user.env.home;
    const QString exists = "The specified installation\n\n" + existing +
                           "\n\nalready exists! Do you want to overwrite everything?";
    struct Step {
        std::function<void()> arrange;
        QString cancelOn; // the box answered with Cancel; every other gets OK
        QStringList boxes;
    };
    // Each step leads to one box. An empty folder is refused. A folder two levels below a missing
    // parent fails, because the folder is made only one level deep. An existing folder brings the
    // overwrite question, which is answered Cancel.
    const Step steps[] = {
        {[&] { folder->clear(); }, "", {"No installation folder choosen!"}},
        {[&] { folder->setText(user.path("no/parent")); },
         "",
         {"Unable to create installation folder"}},
        {[&] { folder->setText(existing); }, exists, {exists}},
    };
    for (const Step& step : steps) {
        step.arrange();
        // A fresh User for each step starts with an empty seen list, and its timer is running
        // before the click opens any box.
        User u([&step](QWidget* w) {
            press(w, static_cast<QMessageBox*>(w)->text() == step.cancelOn ? QMessageBox::Cancel
                                                                           : QMessageBox::Ok);
        });
        // click() returns only once every box it opened has closed, because each box runs its own
        // modal loop inside it.
        control(&dialog, OptionsInstall)->click();
        EXPECT_EQ(u.seen, step.boxes);
        EXPECT_TRUE(dialog.isVisible());
    }
    // The choices stay as the user set them.
    EXPECT_TRUE(checked(&dialog, EditionVsp));
    EXPECT_EQ(folder->text(), existing);
    // Escape and the close box do nothing; OK to everything ends the dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // close() is refused as well, so the dialog stays shown.
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    // Switching to Standard shows in params as vspEdition false.
    control(&dialog, EditionStandard)->click();
    // OK also answers the overwrite question, so the existing folder is taken and the dialog
    // accepts.
    User ok([](QWidget* w) { press(w, QMessageBox::Ok); });
    control(&dialog, OptionsInstall)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.params().installFolder, existing);
    EXPECT_EQ(dialog.params().osCode, 1);
    EXPECT_TRUE(dialog.params().is32Bit);
    EXPECT_FALSE(dialog.params().vspEdition);
}

// Every input field of the installer's and the uninstaller's dialogs has a name for assistive
// technology.
TEST(SetupDialogsGuiTest, EveryInputFieldHasAnAccessibleName) {
    TempUser user;
    const InstallStore store(user.env);
    SetupOptionsDialog options(store, {1, true, "Debian GNU/Linux 12 (bookworm)", "x86_64"});
    UninstallOptionsDialog uninstallOptions(store);
    FeedbackDialog why;
    // The progress dialog is given its title, the ids of its log and Finished controls, and a
    // procedure that reports success at once. Only its widgets are inspected.
    SetupProgressDialog status(
        {"Brevant Setup - installation in progress", SetupLog, SetupFinished}, "",
        [](const LogSink&) { return true; });
    for (QWidget* dialog :
         std::initializer_list<QWidget*>{&options, &uninstallOptions, &why, &status}) {
        // Only line edits and plain or rich text edits count as input fields. A failure names the
        // dialog's title and the control id.
        for (const QWidget* w : dialog->findChildren<QWidget*>()) {
            if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
                qobject_cast<const QTextEdit*>(w)) {
                EXPECT_FALSE(w->accessibleName().isEmpty())
                    << dialog->windowTitle().toStdString() << " "
                    << w->property(kControlIdProperty).toInt();
            }
        }
    }
}

TEST(SetupDialogsGuiTest, FeedbackTextAndEscape) {
    FeedbackDialog why;
    EXPECT_EQ(why.windowTitle(), "Why ???");
    const QString text = control<QPlainTextEdit>(&why, WhyText)->toPlainText();
    EXPECT_TRUE(text.startsWith(" Dear customer,\n\n we have encountered, that a lot of users"));
    EXPECT_TRUE(text.endsWith(" please also send a mail."));
    // Every non-empty line of the text is indented by one space.
    for (const QString& line : text.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith(' ')) << line.toStdString();
    why.show();
    // Unlike the options dialog, the feedback dialog closes on Escape.
    QTest::keyClick(&why, Qt::Key_Escape);
    EXPECT_FALSE(why.isVisible());
}

// Start dialog, options, feedback, progress: the whole installation through the dialogs, then
// the uninstallation through its own.
TEST(SetupDialogsGuiTest, InstallAndUninstallThroughTheDialogs) {
    TempUser user;
    makeMedium(user.path("medium"));
    const QString folder = awkwardFolder(user.path("w"));
    // Removed first, so the check at the end shows that neither run creates /tmp/x.
    QFile::remove("/tmp/x");
    // The start dialog takes the user's environment, the medium folder and a function for the
    // system facts, so fixed facts replace detection.
    SetupStartDialog start({user.env, user.path("medium")}, [] {
        return SystemFacts{1, true, "Debian GNU/Linux 12 (bookworm)", "x86_64"};
    });
    start.show();

    // First "Abort": the start dialog says so and stays.
    {
        // The options dialog is aborted. Its abort brings the "incomplete" box, which is answered
        // OK, and control returns to the start dialog.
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
            } else if (auto* status = qobject_cast<SetupProgressDialog*>(w)) {
                QTest::keyClick(status, Qt::Key_Escape); // no effect while it runs
                finishWhenDone(status, SetupFinished, log);
            } else {
                press(w, QMessageBox::Ok);
            }
        });
        control(&start, SetupStartInstall)->click();
        // No message box appears in this run; any box would have been recorded in seen between
        // these titles.
        EXPECT_EQ(installing.seen, QStringList({"Brevant Setup - choose options", "Why ???",
                                                "Brevant Setup - installation in progress"}));
        // After a completed installation the start dialog is no longer shown.
        EXPECT_FALSE(start.isVisible());
        EXPECT_EQ(log, "Start of installation of Brevant\n\n"
                       "Operating System: Debian 12 - 64 Bit\n"
                       "Installing Standard Edition\n"
                       "Installing to " +
                           folder +
                           "\n\n"
                           "Deleting old files... Done\n"
                           "Deleting applications menu entries... Done\n"
                           "Copying new files... Done\n"
                           "Creating applications menu items... Done\n"
                           "\n\nBrevant installed!");
        EXPECT_TRUE(QFileInfo(folder + "/Brevant").isFile());
    }

    UninstallStartDialog uninstallStart(user.env);
    uninstallStart.show();
    EXPECT_EQ(uninstallStart.windowTitle(), "Brevant Uninstaller");
    QTest::keyClick(&uninstallStart, Qt::Key_Escape);
    // Escape does not close the uninstaller's start dialog.
    EXPECT_TRUE(uninstallStart.isVisible());
    // Boxes are left to the second User. Both Users poll at once, and each keeps its own last
    // window, so both see every new window.
    User uninstalling([&](QWidget* w) {
        if (isBox(w)) {
            return; // answered below
        } else if (w->windowTitle() == "Brevant Uninstaller - choose options") {
            auto* field = control<QLineEdit>(w, UninstallFolder);
            // The proposed folder is the installed one; an empty and a missing folder are
            // refused before it is taken.
            EXPECT_EQ(field->text(), folder);
            // Deferred into the options dialog's loop. Each refused attempt opens a box inside the
            // click or key press, and the other User answers it before the next line runs.
            QTimer::singleShot(0, w, [w, field, folder] {
                field->clear();
                control(w, UninstallOk)->click();
                field->setText(folder + "/missing");
                // Return triggers the dialog's OK, so the missing folder brings the second
                // refusal.
                QTest::keyClick(field, Qt::Key_Return);
                field->setText(folder);
                control(w, UninstallOk)->click();
            });
        } else if (auto* status = qobject_cast<SetupProgressDialog*>(w)) {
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
    // Only the two refusals appear as boxes; the valid folder passes without one.
    EXPECT_EQ(refusals,
              QStringList({"No installation folder choosen!", "Cannot find installation folder!"}));
    EXPECT_EQ(log, "Start of uninstallation of Brevant\n\n"
                   "Deleting old files... Done\n"
                   "Deleting applications menu entries... Done\n"
                   "\n\nBrevant uninstalled!");
    // The folder is emptied but kept.
    EXPECT_EQ(filesUnder(folder), QStringList());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
}
