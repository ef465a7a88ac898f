/*
 * Checks the built-in manual: that each page returned by help::pages() is compiled into the
 * ":/manual/" resources with a matching title and heading, that local links reach listed pages and
 * named anchors, and that every help context maps to a page of its own. It then checks that F1 and
 * the Help button of each dialog open the expected page, that the help window still takes clicks
 * while a modal dialog runs, and that its history, contents and search work. Last, it runs the
 * poppler tools on the PDF the build writes. HelpWindow is reached through its static current,
 * showTopic and closeHelp calls, so the tests that open it end with closeHelp.
 */
#include "app/AboutDialog.h"
#include "app/FramesDialog.h"
#include "app/IdentifierDialog.h"
#include "app/LineSettingsDialog.h"
#include "app/PriorityDialog.h"
#include "app/UpdateCheckDialog.h"
#include "base/HelpTopics.h"
#include "base/SymbolTables.h"
#include "engine/BrevantEngine.h"
#include "logging/LoggingDialog.h"
#include "manipulation/ExchangeDialog.h"
#include "manipulation/TriggerDialog.h"
#include "network/NetworkDialog.h"
#include "support/FakeFrontEnd.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "terminal/TerminalDialog.h"
#include "traffic/SymbolTableDialog.h"
#include "widgets/HelpWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Reads a page from the resource folder as UTF-8; a missing or unreadable page gives an empty
// string, which the tests take to mean the page is not compiled in.
QString pageText(const QString& file) {
    QFile page(QStringLiteral(":/manual/") + file);
    return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
}

// The URL the help window shows, or an empty string when no help window exists.
QString shownPage() {
    HelpWindow* help = HelpWindow::current();
    return help ? help->source().toString() : QString();
}

// The URL the window should show: ("about.html", "update") gives "qrc:/manual/about.html#update",
// and an empty anchor gives "qrc:/manual/about.html" with no '#'.
QString expectedUrl(const char* file, const char* anchor) {
    return QStringLiteral("qrc:/manual/%1%2")
        .arg(QLatin1String(file), *anchor ? QStringLiteral("#") + anchor : QString());
}

TEST(HelpGuiTest, EveryPageIsCompiledInAndEveryLinkLeadsToAPageAndAnchor) {
    QStringList listed;
    for (const help::Page& page : help::pages()) {
        const QString html = pageText(page.file);
        ASSERT_FALSE(html.isEmpty()) << page.file;
        QTextDocument document;
        document.setHtml(html);
        EXPECT_EQ(document.metaInformation(QTextDocument::DocumentTitle), page.title) << page.file;
        EXPECT_TRUE(html.contains(QStringLiteral("<h1>%1</h1>").arg(page.title))) << page.file;
        listed << page.file;
    }
    // No page of the folder is left out of the list (and so out of the PDF).
    EXPECT_EQ(QDir(":/manual").entryList({"*.html"}, QDir::Files, QDir::Name), [&] {
        // The lambda sorts listed in place before the comparison; the link checks below only use
        // contains, so the new order does not matter to them.
        listed.sort();
        return listed;
    }());

    // Capture 1 is the target before any '#', capture 2 the anchor after it; a link of only
    // "#anchor" leaves capture 1 empty, which is read below as a link within the same page.
    static const QRegularExpression link("href=\"([^\"#]*)(?:#([^\"]*))?\"");
    for (const help::Page& page : help::pages()) {
        auto it = link.globalMatch(pageText(page.file));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString target = m.captured(1).isEmpty() ? QString(page.file) : m.captured(1);
            // External links are not checked against the resources.
            if (target.startsWith("http"))
                continue;
            EXPECT_TRUE(listed.contains(target)) << page.file << " -> " << target.toStdString();
            if (!m.captured(2).isEmpty()) {
                // The anchor must be written exactly as <a name="..."> in the target page for this
                // match to succeed.
                EXPECT_TRUE(pageText(target).contains("<a name=\"" + m.captured(2) + "\">"))
                    << page.file << " -> " << m.captured(0).toStdString();
            }
        }
    }
}

TEST(HelpGuiTest, EveryContextHasAPageOfItsOwn) {
    QStringList seen;
    // Each context in kFirstContext..kLastContext must lead to an existing page that is not the
    // index and not shared with an earlier context; 0 and 111 are expected to fall back to the
    // index page.
    for (int context = help::kFirstContext; context <= help::kLastContext; ++context) {
        const QString page = help::pageOf(context);
        EXPECT_NE(page, help::kIndexPage) << context;
        EXPECT_FALSE(seen.contains(page)) << context;
        EXPECT_FALSE(pageText(page).isEmpty()) << context;
        seen << page;
    }
    EXPECT_EQ(help::pageOf(0), help::kIndexPage);
    EXPECT_EQ(help::pageOf(111), help::kIndexPage);
}

// Each dialog's F1, and its "Help" button where it has one, open the manual at its context.
TEST(HelpGuiTest, F1AndTheHelpButtonOfEachDialogOpenItsPage) {
    ExchangeSets exchange;
    TriggerSettings trigger;
    LogConfig log;
    SymbolTables symbols;
    FakeFrontEnd frontEnd;
    BrevantEngine engine(frontEnd, frontEnd);
    TerminalSettings terminal;
    // Per case: a factory for the dialog, the controlId of its Help button (0 where only F1 is
    // checked), and the expected page and anchor.
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        int helpButton;
        const char* page;
        const char* anchor;
    } cases[] = {
        {"eXchange", [&] { return new ExchangeDialog(exchange); }, ExchangeDialog::kHelpId,
         "exchange.html", ""},
        {"port",
         [] {
             return new LineSettingsDialog(Side::A, {1, 0, 8, 1, 9600});
         },
         LineSettingsDialog::kHelpId, "port.html", ""},
        {"logging", [&] { return new LoggingDialog(log, false); }, LoggingDialog::kHelpId,
         "logging.html", ""},
        {"network", [] { return new NetworkDialog(NetworkSettings{}); }, NetworkDialog::kHelpId,
         "network.html", ""},
        {"trigger", [&] { return new TriggerDialog(trigger); }, TriggerDialog::kHelpId,
         "trigger.html", ""},
        {"symbols", [&] { return new SymbolTableDialog(symbols, true, 64); },
         SymbolTableDialog::kHelpId, "symbols.html", ""},
        {"priority", [] { return new PriorityDialog(priorityClass::Normal); },
         PriorityDialog::kHelpId, "priority.html", ""},
        {"terminal", [&] { return new TerminalDialog(terminal, engine, frontEnd, false); },
         TerminalDialog::kHelpId, "terminal.html", ""},
        {"about", [] { return new AboutDialog; }, 0, "about.html", ""},
        {"configure", [] { return new UpdateCheckDialog(true); }, 0, "about.html", "update"},
        {"identifier", [] { return new IdentifierDialog("x"); }, 0, "main.html", "identifier"},
        {"frames", [] { return new FramesDialog({}, {}); }, 0, "main.html", "frames"},
    };
    for (const auto& c : cases) {
        // The unique_ptr deletes each dialog at the end of its iteration, before the next one is
        // made.
        std::unique_ptr<QWidget> dialog(c.make());
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get())) << c.name;
        // showTopic(0) moves the help window to the index page so the check after F1 cannot pass
        // on a page left from an earlier case; since the help window may take the focus, the
        // dialog is activated again before the key is sent.
        HelpWindow::showTopic(0);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get())) << c.name;
        QTest::keyClick(dialog.get(), Qt::Key_F1);
        EXPECT_EQ(shownPage(), expectedUrl(c.page, c.anchor)) << c.name;
        if (c.helpButton) {
            HelpWindow::showTopic(0);
            QPushButton* button = nullptr;
            // The Help button is found by its "controlId" property, not by its text.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->property("controlId").toInt() == c.helpButton)
                    button = b;
            ASSERT_NE(button, nullptr) << c.name;
            EXPECT_TRUE(button->isEnabled()) << c.name;
            button->click();
            EXPECT_EQ(shownPage(), expectedUrl(c.page, c.anchor)) << c.name;
        }
    }
    HelpWindow::closeHelp();
}

// WinHelp was a program of its own: the manual stays usable while a modal dialog is open.
TEST(HelpGuiTest, TheHelpWindowCanBeUsedWhileAModalDialogIsOpen) {
    PriorityDialog dialog(priorityClass::Normal);
    QString reached;
    // A zero-time single shot runs once exec() has entered its event loop, so everything in the
    // lambda happens while the dialog is modal.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_F1);
        HelpWindow* help = HelpWindow::current();
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        QListWidget* list = help->pageList();
        const QList<QListWidgetItem*> items = list->findItems("Trigger", Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        // Through the window system, as a user's click: a blocked window drops it.
        const QPoint at = list->viewport()->mapTo(help, list->visualItemRect(items[0]).center());
        QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, at);
        // The file name is kept and checked after exec() returns.
        reached = help->source().fileName();
        // Rejecting the dialog ends exec(), so the test goes on.
        dialog.reject();
    });
    dialog.exec();
    EXPECT_EQ(reached, "trigger.html");
    HelpWindow::closeHelp();
}

TEST(HelpGuiTest, BackForwardContentsAndSearch) {
    // The second showTopic reuses the window that the first one returned, leaving a history of two
    // pages for Back and Forward.
    HelpWindow* help = HelpWindow::showTopic(help::Trigger);
    HelpWindow::showTopic(help::Network);
    EXPECT_EQ(help->windowTitle(), "Brevant Help - The network link");
    QToolButton* back = nullptr;
    QToolButton* forward = nullptr;
    QToolButton* contents = nullptr;
    for (QToolButton* b : help->findChildren<QToolButton*>()) {
        if (b->text() == "< Back")
            back = b;
        else if (b->text() == "Forward >")
            forward = b;
        else if (b->text() == "Contents")
            contents = b;
    }
    ASSERT_TRUE(back && forward && contents);
    // At the newest page of the history there is nothing to go forward to.
    EXPECT_FALSE(forward->isEnabled());
    back->click();
    EXPECT_EQ(help->source().fileName(), "trigger.html");
    ASSERT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(help->source().fileName(), "network.html");
    contents->click();
    EXPECT_EQ(help->source().fileName(), "index.html");

    // Before any search the page list holds every page.
    const int all = int(help::pages().size());
    EXPECT_EQ(help->pageList()->count(), all);
    // search returns how many pages were found and fills the list with them; the lower-case query
    // finding "SCHED_IDLE" shows that case is ignored, and activating a found page selects the
    // match in the browser.
    EXPECT_EQ(help->search("sched_idle"), 1);
    ASSERT_EQ(help->pageList()->count(), 1);
    EXPECT_EQ(help->pageList()->item(0)->text(), "Priority");
    help->pageList()->setCurrentRow(0);
    emit help->pageList()->itemActivated(help->pageList()->item(0));
    EXPECT_EQ(help->source().fileName(), "priority.html");
    EXPECT_EQ(help->browser()->textCursor().selectedText(), "SCHED_IDLE");
    // Pages that hold both words, anywhere.
    help->search("FOLDER ports");
    QStringList found;
    for (int i = 0; i < help->pageList()->count(); ++i)
        found << help->pageList()->item(i)->text();
    EXPECT_TRUE(found.contains("Serial ports on Linux")) << found.join(", ").toStdString();
    EXPECT_TRUE(found.contains("Virtual ports"));
    EXPECT_FALSE(found.contains("Trigger"));
    EXPECT_EQ(help->search("nothing-of-the-sort"), 0);
    EXPECT_EQ(help->pageList()->count(), 0);
    // An empty query brings back the full list.
    EXPECT_EQ(help->search(""), all);
    EXPECT_EQ(help->pageList()->count(), all);
    HelpWindow::closeHelp();
}

// Runs a program; its standard output.
QByteArray run(const QString& program, const QStringList& arguments) {
    // Fails the test if the program does not finish within 60 seconds or exits with a non-zero
    // code, adding its standard error to the message; the output is returned either way.
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

TEST(HelpGuiTest, TheBuildWritesTheManualAsAPdfThatRenders) {
    // The build defines BREVANT_MANUAL_PDF as the path of the PDF it writes.
    const QString pdf = QStringLiteral(BREVANT_MANUAL_PDF);
    ASSERT_TRUE(QFile::exists(pdf));
    const QByteArray info = run("pdfinfo", {pdf});
    const QRegularExpressionMatch pages =
        QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromLatin1(info));
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    // Each manual page starts on a new sheet, so the PDF has at least as many sheets as the manual
    // has pages.
    EXPECT_GE(pages.captured(1).toInt(), int(help::pages().size())); // a page starts a sheet

    // The text as one line, ligatures spelt out.
    const QString text = QString::fromUtf8(run("pdftotext", {pdf, "-"}))
                             .replace(QChar(0xFB01), QLatin1String("fi"))
                             .replace(QChar(0xFB02), QLatin1String("fl"))
                             .simplified();
    // pdftotext may emit the single-character ligatures for "fi" and "fl", which are spelt out
    // above, and simplified() joins the lines so that a title broken across lines still matches.
    for (const help::Page& page : help::pages())
        EXPECT_TRUE(text.contains(QLatin1String(page.title))) << page.title;

    QTemporaryDir work;
    // Renders only the first sheet at 40 dots per inch; -singlefile names the image "first.png"
    // with no page number.
    run("pdftoppm",
        {"-r", "40", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, work.filePath("first")});
    const QImage first(work.filePath("first.png"));
    ASSERT_FALSE(first.isNull());
    // Counts pixels darker than mid-grey; more than 500 of them means text was drawn.
    int dark = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            dark += qGray(first.pixel(x, y)) < 128;
    EXPECT_GT(dark, 500) << "the first page shows no text";
}

} // namespace
