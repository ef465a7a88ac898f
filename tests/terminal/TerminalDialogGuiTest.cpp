// The terminal window in the main window, offscreen: side A's device is a pty, the user types
// into the view.
#include "support/QtPrinters.h"
#include "support/RecordingNotices.h"
#include "support/WindowFixture.h"
#include "terminal/TerminalCommands.h"
#include "terminal/TerminalDialog.h"
#include "widgets/ControlIds.h"
#include "widgets/JobAbortDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

using testsupport::waitUntil;

namespace {

class TerminalWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        click(ids::PanelA.start);
        click(ids::Terminal);
        ASSERT_TRUE(terminal().isOpen());
        view()->setFocus();
    }
    TerminalDialog& terminal() { return *window.terminalDialog(); }
    QPlainTextEdit* view() { return terminal().view(); }
    template <class W> W* term(int id) { return qobject_cast<W*>(terminal().control(id)); }
    void tick(int id) { term<QAbstractButton>(id)->click(); }
    void type(const QString& text) { QTest::keyClicks(view(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view(), k, m); }
    QByteArray atA(int count) { return deviceA.read(count, 5000); }
};

TEST_F(TerminalWindowTest, TypedKeysReachSideAAndTheViewChangesOnlyByEcho) {
    EXPECT_FALSE(get<QPushButton>(ids::PanelB.start)->isEnabled());
    EXPECT_FALSE(get<QPushButton>(ids::Terminal)->isEnabled());
    EXPECT_TRUE(get<QPushButton>(ids::PanelB.stop)->isEnabled());

    type("AT");
    key(Qt::Key_Return);
    key(Qt::Key_Backspace);
    key(Qt::Key_C, Qt::ControlModifier); // a control character sends nothing
    EXPECT_EQ(atA(5), "AT\r\n\b");
    EXPECT_EQ(view()->toPlainText(), ""); // no echo: the view is the device's

    tick(TerminalDialog::kLocalEchoId);
    tick(TerminalDialog::kEnterModeIds[1]); // CR
    tick(TerminalDialog::kHexInputId);
    type("41g");
    key(Qt::Key_Backspace); // the pending digit goes from the view and the input
    key(Qt::Key_Return);
    EXPECT_EQ(atA(3), "A\b\r");
    EXPECT_EQ(view()->toPlainText(), "41\n");

    deviceA.write("OK\r\nX\b");
    EXPECT_TRUE(waitUntil([&] { return view()->toPlainText() == "41\nOK\n"; }, 5000));
    // Shown in the main views as side B received it.
    EXPECT_TRUE(window.engine().parameters().terminal.echoTyped);
}

// The view draws a caret where typing goes: after the last character, also when lines
// arrive. A selection made to copy stays while lines arrive and goes when the user types.
TEST_F(TerminalWindowTest, TheCaretStandsWhereTypingGoes) {
    EXPECT_TRUE(view()->textInteractionFlags() & Qt::TextSelectableByKeyboard); // drawn
    EXPECT_GE(view()->cursorWidth(), view()->fontMetrics().horizontalAdvance('M'));
    deviceA.write("OK\r\nAB");
    ASSERT_TRUE(waitUntil([&] { return view()->toPlainText() == "OK\nAB"; }, 5000));
    EXPECT_TRUE(view()->textCursor().atEnd());
    const QRect caret = view()->cursorRect();
    EXPECT_EQ(caret.left() - view()->cursorRect(QTextCursor(view()->document())).left(),
              view()->fontMetrics().horizontalAdvance("AB"));
    EXPECT_GT(caret.top(), view()->cursorRect(QTextCursor(view()->document())).top());

    QTextCursor selection(view()->document());
    selection.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
    view()->setTextCursor(selection);
    deviceA.write("C");
    ASSERT_TRUE(waitUntil([&] { return view()->toPlainText() == "OK\nABC"; }, 5000));
    EXPECT_EQ(view()->textCursor().selectedText(), "OK");
    type("x");
    EXPECT_EQ(atA(1), "x");
    EXPECT_FALSE(view()->textCursor().hasSelection());
    EXPECT_TRUE(view()->textCursor().atEnd());
}

TEST_F(TerminalWindowTest, FunctionKeysWithEnterAndPasteSendWholeTexts) {
    auto* f5 = term<QLineEdit>(TerminalDialog::kFunctionKeyIds[3]);
    f5->setText("ATZ");
    tick(TerminalDialog::kEnterModeIds[1]);
    tick(TerminalDialog::kFunctionKeyEnterIds[3]);
    key(Qt::Key_F5);
    EXPECT_EQ(atA(4), "ATZ\r");
    for (Qt::Key k : {Qt::Key_F1, Qt::Key_F11, Qt::Key_F12, Qt::Key_F6})
        key(k); // no text on F6, nothing on the others
    tick(TerminalDialog::kFunctionKeyHexId);
    EXPECT_TRUE(term<QWidget>(TerminalDialog::kBlanksHintId)->isVisible());
    term<QLineEdit>(TerminalDialog::kFunctionKeyIds[8])->setText("0d0A 4");
    tick(TerminalDialog::kFunctionKeyEnterIds[4]); // any settings change rebuilds
    key(Qt::Key_F10);
    EXPECT_EQ(atA(2), "\r\n");
    EXPECT_EQ(term<QLineEdit>(TerminalDialog::kFunctionKeyIds[8])->text(), "0d 0A");

    const QString pasted = QString(3000, QLatin1Char('p')) + "end";
    QApplication::clipboard()->setText(pasted);
    key(Qt::Key_V, Qt::ControlModifier);
    key(Qt::Key_Insert);
    EXPECT_EQ(atA(2 * 3003), (pasted + pasted).toLatin1());
}

TEST_F(TerminalWindowTest, DelayValuesOutOfRangeAreCorrectedWithTheirMessages) {
    auto* bytes = term<QLineEdit>(TerminalDialog::kDelayBytesId);
    auto* ms = term<QLineEdit>(TerminalDialog::kDelayMsId);
    EXPECT_FALSE(bytes->isEnabled());
    tick(TerminalDialog::kDelayId);
    EXPECT_TRUE(bytes->isEnabled());
    bytes->setText("2000");
    EXPECT_EQ(bytes->text(), "1023");
    ms->clear();
    EXPECT_EQ(ms->text(), "1");
    EXPECT_EQ(window.messages,
              QStringList({"Max. number of Bytes for Delay Raw File Upload = 1023!",
                           "Min. Delay Raw File Upload = 1 ms!"}));
    EXPECT_EQ(window.engine().parameters().terminal.delayBytes, "1023");
}

TEST_F(TerminalWindowTest, UploadGoesThroughTheAbortDialogAndArrivesWhole) {
    const QByteArray content = testsupport::pattern(300, 5);
    QFile file(work.filePath("up.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // "Upload" with no name does nothing, with a missing one says so.
    tick(TerminalDialog::kUploadIds[0]);
    term<QLineEdit>(TerminalDialog::kFileIds[0])->setText(work.filePath("missing"));
    tick(TerminalDialog::kUploadIds[0]);
    EXPECT_EQ(window.messages, QStringList({"File not found !!!"}));

    term<QLineEdit>(TerminalDialog::kFileIds[1])->setText(file.fileName());
    bool sawDialog = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<JobAbortDialog*>(QApplication::activeModalWidget());
            dialog && dialog->jobFinished()) {
            sawDialog = true;
            EXPECT_EQ(dialog->windowTitle(), "Upload finished: 300 bytes");
            dialog->button()->click();
        }
    });
    closer.start(20);
    tick(TerminalDialog::kUploadIds[1]); // returns once the dialog was closed
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(atA(int(content.size())), content);
}

TEST_F(TerminalWindowTest, ClosingTheWindowStopsSideBAndStopBClosesTheWindow) {
    terminal().close();
    EXPECT_FALSE(terminal().isOpen());
    EXPECT_FALSE(window.engine().started(Side::B));
    EXPECT_TRUE(get<QPushButton>(ids::Terminal)->isEnabled());

    click(ids::Terminal);
    ASSERT_TRUE(terminal().isOpen());
    EXPECT_TRUE(terminal().isVisible());
    click(ids::PanelB.stop);
    EXPECT_FALSE(terminal().isOpen());
    EXPECT_FALSE(terminal().isVisible());
    EXPECT_FALSE(window.engine().terminalMode());
}

TEST_F(TerminalWindowTest, DownloadCapturesWhatTheTerminalShows) {
    // The platform's save dialog is not scripted here: the capture is driven as the button's
    // answer would drive it.
    const QString capture = work.filePath("down.bin");
    ASSERT_TRUE(window.engine().startDownload(capture));
    EXPECT_EQ(term<QPushButton>(TerminalDialog::kDownloadId)->text(),
              TerminalDialog::kEndDownloadText);
    deviceA.write("data\r\n");
    EXPECT_TRUE(waitUntil([&] { return view()->toPlainText() == "data\n"; }, 5000));
    terminal().close(); // closing the window ends the capture
    EXPECT_TRUE(waitUntil([&] {
        return term<QPushButton>(TerminalDialog::kDownloadId)->text() ==
               TerminalDialog::kDownloadText;
    }));
    QFile f(capture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "data\r\n");
}

// The window's input line with the engine's part played by a recorder: what each Enter hands
// over, and what the window says of a line it refuses.
struct RecordingCommands : TerminalCommands {
    QList<terminal::TerminalKeyboard::Output> sent;
    void terminalSend(const terminal::TerminalKeyboard::Output& output) override {
        sent.append(output);
    }
    void upload(const QString&) override {}
    bool startDownload(const QString&) override { return false; }
    void stopDownload() override {}
};

TEST(TerminalInputLineGuiTest, EnterSendsTheLineAsOneBlockAndUpRecallsIt) {
    QTemporaryDir config;
    TerminalSettings settings;
    RecordingCommands engine;
    RecordingNotices notices;
    TerminalDialog dialog(settings, engine, notices, false, nullptr,
                          config.filePath("terminal-history"));
    dialog.openWindow();
    QLineEdit* line = dialog.inputLine();
    line->setFocus();
    auto* hex = qobject_cast<QCheckBox*>(dialog.control(TerminalDialog::kLineHexId));
    auto* ending = qobject_cast<QComboBox*>(dialog.control(TerminalDialog::kLineEndingId));
    auto* message = qobject_cast<QLabel*>(dialog.control(TerminalDialog::kInputMessageId));
    hex->click();
    EXPECT_TRUE(settings.lineHex);
    EXPECT_FALSE(ending->isEnabled()); // a hex line is its bytes alone

    QTest::keyClicks(line, "01 0G");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("\"G\"")) << message->text().toStdString();
    EXPECT_EQ(line->text(), "01 0G"); // kept to be corrected

    line->clear();
    QTest::keyClicks(line, "01 03 00 00 00 0A C5 CD");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_EQ(engine.sent.size(), 1);
    EXPECT_EQ(engine.sent[0].blocks,
              QList<QByteArray>({QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)}));
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(line->text(), "");

    hex->click();
    ending->setCurrentIndex(ending->findData(int(LineEnding::Cr)));
    emit ending->activated(ending->currentIndex());
    QTest::keyClicks(line, "ATZ");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_EQ(engine.sent.size(), 2);
    EXPECT_EQ(engine.sent[1].blocks, QList<QByteArray>({"ATZ\r"}));
    EXPECT_EQ(settings.lineEnding, LineEnding::Cr);

    QTest::keyClicks(line, "AT+");
    for (const char* recalled : {"ATZ", "01 03 00 00 00 0A C5 CD", "01 03 00 00 00 0A C5 CD"}) {
        QTest::keyClick(line, Qt::Key_Up);
        EXPECT_EQ(line->text(), recalled);
    }
    QTest::keyClick(line, Qt::Key_Down);
    QTest::keyClick(line, Qt::Key_Down);
    EXPECT_EQ(line->text(), "AT+"); // the line being edited comes back

    // Hex shown: a received block shows its digits beside its characters.
    qobject_cast<QCheckBox*>(dialog.control(TerminalDialog::kShowHexId))->click();
    EXPECT_TRUE(settings.showHex);
    dialog.showReceived(QByteArray("\x01\x03OK", 4));
    EXPECT_EQ(dialog.view()->toPlainText(), "01 03 4F 4B" + QString(38, ' ') + "..OK\n");
}

// A Modbus request typed as hex reaches side A's device as one block, and Brevant's own frame
// check (side B's rule: a pause of 3.5 characters ends a frame) counts it one good frame.
TEST_F(TerminalWindowTest, AHexLineTypedIsOneGoodModbusFrame) {
    ASSERT_TRUE(FrameRule::parse("gap=3.5c,modbus", window.engine().parameters().sideB.frames));
    QLineEdit* line = terminal().inputLine();
    line->setFocus();
    tick(TerminalDialog::kLineHexId);
    QTest::keyClicks(line, "01 03 00 00 00 0A C5 CD");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(atA(8), QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
    EXPECT_TRUE(waitUntil([&] { return window.engine().frameCounts().good == 1; }, 5000));
    EXPECT_EQ(window.engine().frameCounts().bad, 0);
}

} // namespace
