/*
 * Tests the update check in two layers. The first layer calls the page helpers directly: the ones
 * that pull fields out of the update page, read its version number, trim the page text and decide
 * whether a newer-version message is built. The second layer runs UpdateChecker against local HTTP
 * test servers. Each network test connects to the checker's newerVersion and finished signals,
 * starts it with a URL and the running version "6.01", then spins the event loop until finished
 * arrives. Several tests bound how much an endless or slow server may send, and check that
 * destroying a checker mid-request closes the connection at once without emitting finished.
 */
#include "engine/UpdateCheck.h"
#include "support/HttpTestServer.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::EndlessHttpServer;
using testsupport::HttpTestServer;
using testsupport::updatePage;

// From the cases, the value is what lies between the key and the first "<br" after it, with every
// space removed but tabs kept. Both the key and "<br" match case-sensitively. A key at offset 0 is
// not found, and a missing "<br" yields an empty value.
TEST(UpdateCheckTest, ExtractFieldTakesTheTextBeforeTheNextLineBreakWithoutSpaces) {
    const struct {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"x Project: Brevant<br>", "Project:", "Brevant"},
        {"x Release: 12 Oct 2012<br />", "Release:", "12Oct2012"},
        {"Project: Brevant<br>", "Project:", ""},                  // the key at the very start
        {"x URL:<br>", "URL:", ""},                                // "<br" right after the key
        {"x URL: http://a.example/", "URL:", ""},                  // no "<br" at all
        {"x Version: 6.02<br>Version: 7<br>", "Version:", "6.02"}, // the first one counts
        {"x Version: 6.02 <BR>7<br>", "Version:", "6.02<BR>7"},    // "<br" is case-sensitive
        {"x Version:\t6.02<br>", "Version:", "\t6.02"},            // only spaces go
        {"x version: 6.02<br>", "Version:", ""},
        {"x URL: a<br>URL: b<br>", "URL:", "a"},
    };
    // The streamed text names the failing case, since the table loop would otherwise report only a
    // line of this loop.
    for (const auto& c : cases)
        EXPECT_EQ(extractField(c.text, c.key), QByteArray(c.value)) << c.text;
    // The release date as written, without the blanks around it.
    EXPECT_EQ(extractText("x Release:  12 Oct 2012 <br />", "Release:"), "12 Oct 2012");
    // As with extractField, a key at the very start of the text is not found, so the result is
    // empty.
    EXPECT_EQ(extractText("Release: 12 Oct 2012<br>", "Release:"), "");
}

// The cases pin C-locale atof behaviour. Leading blanks are skipped and a sign or exponent is
// read. The longest numeric prefix counts, so "6,5" gives 6 because the comma is no decimal point.
// Text with no number at all gives 0.
TEST(UpdateCheckTest, LeadingDoubleReadsAsAtofInTheCLocale) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"6.02", 6.02}, {"6.1", 6.1}, {"6,5", 6},     {"abc", 0},
                 {"", 0},        {" 7", 7},    {"+1.5x", 1.5}, {"-2", -2},
                 {"1e1", 10},    {".5", 0.5},  {"--1", 0},     {"6.01beta", 6.01}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(leadingDouble(c.text), c.value) << c.text;
}

// The running version is 6.01, so a message appears only for a page whose Project is exactly
// "Brevant" and whose URL is not empty. Its version must read greater than 6.01, and all fields
// must sit in the first 1000 bytes before any byte outside 1 to 127. "6,5" reads as 6 and "new" as
// 0, both not newer. "6.1" is printed with two decimals, as V6.10.
TEST(UpdateCheckTest, ThePageRulesDecideWhetherAndWhatTheUserIsTold) {
    const QByteArray prefix = "<html>Brevant update page<br>";
    const QByteArray rest = "Release: 12.10.2012<br>URL: http://www.brevant.example/<br>";
    const QByteArray filler(1000, 'x');
    const struct {
        const char* name;
        QByteArray page;
        // A non-null message only has to appear somewhere in the built text, so the longer cases
        // check just the part they concern.
        const char* message; // null: nothing shown
    } cases[] = {
        {"newer", updatePage("6.02"),
         "A newer version of Brevant is available!\n\nThis version is V6.01, available is V6.02, "
         "released on 12.10.2012.\n\nSee http://www.brevant.example/ for more information."},
        {"same", updatePage("6.01"), nullptr},
        {"older", updatePage("5.99"), nullptr},
        {"6.1 is newer than 6.01", updatePage("6.1"), "available is V6.10"},
        {"6,5 reads as 6", updatePage("6,5"), nullptr},
        {"unreadable version", updatePage("new"), nullptr},
        {"release with blanks",
         prefix + "Project: Brevant<br>Version: 7<br>Release: 12 Oct 2012<br>"
                  "URL: x<br>",
         "released on 12 Oct 2012."},
        {"page begins with the project", "Project: Brevant<br>Version: 7<br>" + rest, nullptr},
        {"wrong project", prefix + "Project: Brevant2<br>Version: 7<br>" + rest, nullptr},
        {"project in lower case", prefix + "Project: brevant<br>Version: 7<br>" + rest, nullptr},
        {"empty URL", prefix + "Project: Brevant<br>Version: 7<br>Release: 1<br>URL:<br>", nullptr},
        {"no version", prefix + "Project: Brevant<br>" + rest, nullptr},
        {"fields beyond 1000 bytes", prefix + filler + "Project: Brevant<br>Version: 7<br>" + rest,
         nullptr},
        {"fields behind a UTF-8 umlaut",
         "M\xc3\xbcller<br>Project: Brevant<br>Version: 7<br>" + rest, nullptr},
        {"fields behind a NUL",
         prefix + QByteArray(1, '\0') + "Project: Brevant<br>Version: 7<br>" + rest, nullptr},
        {"fields before a long tail", updatePage("7") + filler, "available is V7.00"},
        {"20 characters", "12345678901234567890", nullptr},
        {"empty", "", nullptr},
    };
    // When the page is rejected, info is empty and the message stays empty, so a null expectation
    // covers both a rejected page and a version that is not newer.
    for (const auto& c : cases) {
        const std::optional<UpdateInfo> info = parseUpdatePage(c.page);
        const QString message = info ? newerVersionMessage(6.01, *info) : QString();
        if (!c.message)
            EXPECT_TRUE(message.isEmpty()) << c.name << ": " << message.toStdString();
        else
            EXPECT_TRUE(message.contains(QLatin1String(c.message)))
                << c.name << ": " << message.toStdString();
    }
}

// The text stops at the first byte that is 0 or above 127, except for byte 0 of the page, which is
// kept whatever it is. The result is capped at 1000 bytes.
TEST(UpdateCheckTest, ThePageTextEndsAtTheFirstByteOutside1To127) {
    EXPECT_EQ(updatePageText("abc\x80"
                             "def"),
              "abc");
    EXPECT_EQ(updatePageText(QByteArray("ab\0cd", 5)), "ab");
    EXPECT_EQ(updatePageText("\xff"
                             "abc"),
              "\xff"
              "abc"); // the first byte is always taken
    // A 1500-byte page of printable bytes is cut to the 1000-byte cap.
    EXPECT_EQ(updatePageText(QByteArray(1500, 'a')).size(), 1000);
}

// qunsetenv restores the default, so the second check sees the built-in page path.
TEST(UpdateCheckTest, TheAddressComesFromTheEnvironmentWhenSet) {
    qputenv("BREVANT_UPDATE_URL", "http://127.0.0.1:8/page.html");
    EXPECT_EQ(updatePageUrl(), QUrl("http://127.0.0.1:8/page.html"));
    qunsetenv("BREVANT_UPDATE_URL");
    EXPECT_EQ(updatePageUrl().path(), "/Brevant/update/Brevant.html");
}

// Runs one check against `server`; the messages it produced.
QStringList check(HttpTestServer& server) {
    // The signals are connected before start, so nothing emitted while the check runs is missed.
    UpdateChecker checker;
    QStringList messages;
    bool done = false;
    QObject::connect(&checker, &UpdateChecker::newerVersion,
                     [&](const QString& text) { messages << text; });
    QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
    checker.start(server.url(), "6.01");
    // EXPECT rather than ASSERT is used here, because gtest's ASSERT macros return void and cannot
    // be used in a function returning a list.
    EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
    return messages;
}

TEST(UpdateCheckTest, AsksARealServerAndReportsOnlyANewerVersion) {
    HttpTestServer newer(updatePage("6.02"));
    const QStringList messages = check(newer);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("This version is V6.01, available is V6.02, released on "
                                     "12.10.2012.\n\nSee http://www.brevant.example/ for more"));
    // The server's record of the raw request shows the request line and the User-Agent header the
    // checker sends.
    EXPECT_TRUE(newer.request().startsWith("GET /Brevant/update/Brevant.html HTTP/1.1\r\n"));
    EXPECT_TRUE(newer.request().contains("User-Agent: Brevant Update Service\r\n"));

    HttpTestServer same(updatePage("6.01"));
    EXPECT_TRUE(check(same).isEmpty());
    // A page that is not newer still costs exactly one connection; there is no retry.
    EXPECT_EQ(same.connections(), 1);

    // A long page: the check ends after its first 1000 bytes, with or without the fields.
    HttpTestServer longPage(updatePage("7") + QByteArray(200000, 'x'));
    // The fields fit inside the first 1000 bytes, so the 200000 trailing bytes do not prevent the
    // message.
    EXPECT_EQ(check(longPage).size(), 1);
    // 1200 filler bytes push every field past the 1000-byte window, so nothing is reported.
    HttpTestServer lateFields(QByteArray(1200, 'x') + updatePage("7"));
    EXPECT_TRUE(check(lateFields).isEmpty());
}

// There are three failures here: a refused connection on port 1, a URL that does not parse, and a
// page without fields. Each must still end with finished and never emit newerVersion. The same
// checker is restarted for each case.
TEST(UpdateCheckTest, FailuresAreSilent) {
    UpdateChecker checker;
    int messages = 0;
    bool done = false;
    QObject::connect(&checker, &UpdateChecker::newerVersion, [&] { ++messages; });
    QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
    HttpTestServer notAPage("<html>Brevant has moved</html>");
    for (const QUrl& url : {QUrl("http://127.0.0.1:1/Brevant.html"), // nobody listens
                            QUrl("not a url"), notAPage.url()}) {
        done = false;
        checker.start(url, "6.01");
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 10000))
            << url.toString().toStdString();
    }
    EXPECT_EQ(messages, 0);
}

TEST(UpdateCheckTest, AServerThatNeverAnswersDoesNotHoldTheCheckersEnd) {
    HttpTestServer silent({}, true);
    auto checker = std::make_unique<UpdateChecker>();
    bool done = false;
    QObject::connect(checker.get(), &UpdateChecker::finished, [&] { done = true; });
    checker->start(silent.url(), "6.01");
    // Waiting for the request to arrive guarantees that the checker is mid-request when it is
    // destroyed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !silent.request().isEmpty(); }, 10000));
    EXPECT_TRUE(checker->running());
    checker.reset(); // the program closes while the request waits
    testsupport::spin(100);
    // Destroying a running checker emits no finished signal, even after the event loop has run.
    EXPECT_FALSE(done);
}

// A chunk of a chunked body.
QByteArray chunk(const QByteArray& bytes) {
    // The size line is hexadecimal, so a 4096-byte block is written as "1000\r\n" followed by the
    // bytes and CRLF.
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// A page that never ends, chunked or plain: the check reads its first 1000 bytes, tells the
// news and aborts the request; the server gets to send only what the connection's buffers
// take, far from the page, and sees the connection closed soon after.
TEST(UpdateCheckTest, APageThatNeverEndsIsReadOnlyAsFarAsTheCheckNeedsIt) {
    const QByteArray filler(4096, 'x');
    struct Page {
        const char* name;
        QByteArray head, filler;
    } pages[] = {
        {"chunked",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunk(updatePage("7")),
         chunk(filler)},
        {"without a length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" +
             updatePage("7"),
         filler},
    };
    // For each page the test requires four things. One message within 5 s, the connection closed
    // by the checker, no further bytes sent during 300 ms, and under 2 MiB sent in total.
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        EndlessHttpServer server(page.head, page.filler);
        UpdateChecker checker;
        QStringList messages;
        bool done = false;
        QObject::connect(&checker, &UpdateChecker::newerVersion,
                         [&](const QString& text) { messages << text; });
        QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
        QElapsedTimer timer;
        timer.start();
        checker.start(server.url(), "6.01");
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
        EXPECT_LT(timer.elapsed(), 5000);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("available is V7.00"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closed(); }, 3000))
            << "the request was not aborted";
        const qint64 sent = server.sent();
        testsupport::spin(300);
        EXPECT_EQ(server.sent(), sent) << "the server still sends";
        // 2 << 20 is 2097152 bytes, i.e. 2 MiB.
        EXPECT_LT(sent, 2 << 20) << "the page was read ahead";
        // This line reports only the measured count, for information.
        std::printf("[ page %s: the server sent %lld bytes ]\n", page.name, (long long)sent);
    }
}

// Runs one check of `url`; the messages it produced.
QStringList checkUrl(const QUrl& url) {
    UpdateChecker checker;
    QStringList messages;
    bool done = false;
    QObject::connect(&checker, &UpdateChecker::newerVersion,
                     [&](const QString& text) { messages << text; });
    QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
    checker.start(url, "6.01");
    EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
    return messages;
}

// A chunked page is read through its chunks, and a page that moved is followed.
TEST(UpdateCheckTest, ChunkedPagesAndRedirectionsAreFollowed) {
    const QByteArray page = updatePage("7");
    // The middle chunk carries the extension ";ext=1" and its size of 7 is written by hand. The
    // page's fields span all three chunks, so a message appears only if the chunks are joined and
    // the extension is skipped. The empty filler means the server sends just this response.
    EndlessHttpServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  chunk(page.left(30)) + "7;ext=1\r\n" + page.mid(30, 7) + "\r\n" +
                                  chunk(page.mid(37)) + "0\r\n\r\n",
                              QByteArray());
    EXPECT_EQ(checkUrl(chunked.url()).size(), 1);

    HttpTestServer target(updatePage("7"));
    // The 302 response points at a second server that serves a newer page. One message, together
    // with exactly one connection there, shows that the redirect was followed once.
    EndlessHttpServer moved("HTTP/1.1 302 Found\r\nLocation: " + target.url().toEncoded() +
                                "\r\nContent-Length: 0\r\n\r\n",
                            QByteArray());
    EXPECT_EQ(checkUrl(moved.url()).size(), 1);
    EXPECT_EQ(target.connections(), 1);

    // The 404 body holds a valid newer page, yet nothing is reported, so the status must be a
    // success before the page is read.
    EndlessHttpServer notFound(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n" + updatePage("7"), QByteArray());
    EXPECT_TRUE(checkUrl(notFound.url()).isEmpty());
}

// A header without end never lets the page begin: the check ends once the header has taken
// its limit, and closes the connection.
TEST(UpdateCheckTest, AHeaderWithoutEndEndsTheCheckAtItsLimit) {
    // "X-Pad: " followed by endless 'a' bytes never ends the header.
    EndlessHttpServer server("HTTP/1.1 200 OK\r\nX-Pad: ", QByteArray(4096, 'a'));
    UpdateChecker checker;
    int messages = 0;
    bool done = false;
    QObject::connect(&checker, &UpdateChecker::newerVersion, [&] { ++messages; });
    QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
    QElapsedTimer timer;
    timer.start();
    checker.start(server.url(), "6.01");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.closed(); }, 3000))
        << "the connection was not closed";
    EXPECT_LT(server.sent(), 2 << 20) << "the header was read on";
    std::printf("[ endless header: the server sent %lld bytes ]\n", (long long)server.sent());
}

// A server that sends a byte now and then, and one that never answers: the whole check's time
// limit ends them.
TEST(UpdateCheckTest, TheWholeCheckEndsAtItsTimeLimit) {
    // The checker's own limit is set to 1000 ms. The trickling server sends one byte every 50 ms,
    // so only the overall limit can end it, while the silent server sends nothing. Elapsed time is
    // expected between 900 ms and 3 s.
    HttpTestServer silent({}, true);
    EndlessHttpServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", "x", 50);
    for (const QUrl& url : {silent.url(), trickle.url()}) {
        SCOPED_TRACE(url.toString().toStdString());
        UpdateChecker checker;
        checker.setTimeLimit(1000);
        bool done = false;
        QObject::connect(&checker, &UpdateChecker::finished, [&] { done = true; });
        QElapsedTimer timer;
        timer.start();
        checker.start(url, "6.01");
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
        EXPECT_GE(timer.elapsed(), 900);
        EXPECT_LT(timer.elapsed(), 3000);
        EXPECT_FALSE(checker.running());
    }
}

// Closing the program after a check that met a page without end, or while a header comes in
// slowly, never waits: the connection closes on the spot.
TEST(UpdateCheckTest, ClosingAfterOrDuringAnEndlessPageDoesNotWait) {
    const struct {
        const char* name;
        QByteArray head, filler;
        int pauseMs;
        // This flag also predicts running, which must be its opposite once the 300 ms have passed.
        bool finishes; // the check has its 1000 bytes
    } pages[] = {
        {"page", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", QByteArray(4096, 'x'), 0, true},
        {"slow header", "HTTP/1.1 200 OK\r\nX-Pad: ", "a", 10, false},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        EndlessHttpServer server(page.head, page.filler, page.pauseMs);
        auto checker = std::make_unique<UpdateChecker>();
        bool done = false;
        QObject::connect(checker.get(), &UpdateChecker::finished, [&] { done = true; });
        checker->start(server.url(), "6.01");
        // Once the server has sent something, the 300 ms spin lets a fast page deliver its 1000
        // bytes. A header at one byte per 10 ms is still incomplete by then.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.sent() > 0; }, 10000));
        testsupport::spin(300);
        EXPECT_EQ(done, page.finishes);
        EXPECT_EQ(checker->running(), !page.finishes);
        QElapsedTimer timer;
        timer.start();
        checker.reset(); // the program closes
        // Destruction must return within 1 s whether the check finished or is still reading.
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closed(); }, 3000));
    }
}

} // namespace
