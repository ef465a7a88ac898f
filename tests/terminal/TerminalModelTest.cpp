#include "terminal/TerminalModel.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace terminal;

namespace {

QList<QByteArray> blocks(std::initializer_list<const char*> list) {
    QList<QByteArray> out;
    for (const char* b : list)
        out.append(QByteArray(b));
    return out;
}

TEST(TerminalText, HexPairsCountOnlyHexDigits) {
    struct Case {
        const char* pair;
        int value;
    } cases[] = {{"0d", 0x0D}, {"41", 0x41}, {"fF", 0xFF}, {"G5", 0x05},
                 {"7 ", 0x70}, {"00", 0x00}, {"zz", 0x00}, {"A0", 0xA0}};
    for (const Case& c : cases)
        EXPECT_EQ(uchar(hexPairValue(QLatin1Char(c.pair[0]), QLatin1Char(c.pair[1]))), c.value)
            << c.pair;
}

TEST(TerminalText, OneCharacterIsOneByteUpTo255AndUtf8Above) {
    EXPECT_EQ(textBytes(QString::fromUtf8("A\xC3\xA9\x7F")), QByteArray("A\xE9\x7F"));
    EXPECT_EQ(textBytes(QString::fromUtf8("\xE2\x82\xAC")), QByteArray("\xE2\x82\xAC"));
    EXPECT_EQ(textBytes(QString::fromUtf8("\xF0\x9F\x98\x80")), QByteArray("\xF0\x9F\x98\x80"));
}

TEST(FunctionKeys, RebuildAndSendTable) {
    struct Case {
        const char* text;
        bool hex, enter;
        int enterMode;
        const char* inUse;
        QList<QByteArray> sent;
    } cases[] = {
        {"ATZ", false, false, 0, "ATZ", blocks({"ATZ"})},
        {"ATZ", false, true, 1, "ATZ\r", blocks({"ATZ\r"})},
        {"ATZ\r\n", false, true, 2, "ATZ\n", blocks({"ATZ\n"})},
        {"0D0a 4", true, false, 0, "0D 0a", blocks({"\r", "\n"})},
        {"0d 0a", true, false, 0, "0d 0a", blocks({"\r", "\n"})},
        {"4", true, false, 0, "", {}},
        {"", true, true, 0, "", {}},
        // Hex pairs with Enter: the pairs' bytes, then the Enter sequence.
        {"41 42", true, true, 0, "41 42\r\n", blocks({"A", "B", "\r\n"})},
        {"41 42\r\n", true, true, 1, "41 42\r", blocks({"A", "B", "\r"})},
    };
    for (const Case& c : cases) {
        TerminalSettings s;
        s.functionKeyHex = c.hex;
        s.enterMode = c.enterMode;
        s.functionKeyEnter[3] = c.enter;
        s.functionKeyTexts[3] = QString::fromLatin1(c.text);
        rebuildFunctionKeyTexts(s);
        EXPECT_EQ(s.functionKeyTexts[3], QString::fromLatin1(c.inUse)) << c.text;
        EXPECT_EQ(functionKeyBlocks(s, 3), c.sent) << c.text;
        TerminalSettings again = s;
        rebuildFunctionKeyTexts(again);
        EXPECT_EQ(again.functionKeyTexts[3], s.functionKeyTexts[3]) << "a second rebuild";
    }
}

TEST(FunctionKeys, HexKeyReadFromAFileSendsItsEnterBeforeAnyRebuild) {
    TerminalSettings s;
    s.functionKeyHex = true;
    s.functionKeyEnter[0] = true;
    s.functionKeyTexts[0] = "0D 0A"; // texts are stored without their line ends
    EXPECT_EQ(functionKeyBlocks(s, 0), blocks({"\r", "\n", "\r\n"}));
}

TEST(UploadDelay, ValuesOutOfRangeAreSetToTheirLimitWithTheirMessages) {
    struct Case {
        const char* bytes;
        const char* ms;
        const char* bytesAfter;
        const char* msAfter;
        QStringList messages;
    } cases[] = {
        {"1", "10", "1", "10", {}},
        {"2000", "10", "1023", "10", {"Max. number of Bytes for Delay Raw File Upload = 1023!"}},
        {"", "10", "1", "10", {"Min. number of Bytes for Delay Raw File Upload = 1!"}},
        {"5", "", "5", "1", {"Min. Delay Raw File Upload = 1 ms!"}},
        {"99999999999999999999",
         "5001",
         "1023",
         "5000",
         {"Max. number of Bytes for Delay Raw File Upload = 1023!",
          "Max. Delay Raw File Upload = 5000 ms!"}},
        {"0",
         "0",
         "1",
         "1",
         {"Min. number of Bytes for Delay Raw File Upload = 1!",
          "Min. Delay Raw File Upload = 1 ms!"}},
    };
    for (const Case& c : cases) {
        TerminalSettings s;
        s.delayBytes = c.bytes;
        s.delayMs = c.ms;
        EXPECT_EQ(checkUploadDelay(s), c.messages) << c.bytes << "/" << c.ms;
        EXPECT_EQ(s.delayBytes, c.bytesAfter);
        EXPECT_EQ(s.delayMs, c.msAfter);
        EXPECT_TRUE(checkUploadDelay(s).isEmpty()) << "corrected values pass";
    }
    EXPECT_EQ(delayValue("0", kMaxChunk), 1);
    EXPECT_EQ(delayValue("70000", kMaxPauseMs), kMaxPauseMs);
}

// A listener that keeps its own copy of the text from the changes it is told.
struct Follower : TerminalScreen::Listener {
    QString text;
    void appended(const QString& t) override { text += t; }
    void erasedLast() override { text.chop(1); }
    void cleared() override { text.clear(); }
};

TEST(TerminalScreenTest, ShowsLineBreaksLoneCrAndBackspaceAsTheTerminalDoes) {
    TerminalScreen screen;
    Follower view;
    screen.setListener(&view);
    screen.show("AB\r\nC\rD\b");
    EXPECT_EQ(screen.text(), "AB\nC");
    screen.show("\r");
    screen.show(
        QByteArray("\nX\x00\xE9", 4)); // a pair cut by the block boundary: the LF still breaks
    EXPECT_EQ(screen.text(), QString("AB\nC\nX") + QChar(0) + QChar(0xE9));
    screen.show("\b\b\b\b\b\b\b\b\b\b"); // more erases than characters
    EXPECT_EQ(screen.text(), "");
    EXPECT_EQ(view.text, screen.text());
    screen.show("x");
    screen.clear();
    EXPECT_EQ(view.text, "");
}

// Which bytes end a line, for each choice, over blocks that cut a CR LF pair: the same
// bytes give the text each choice promises, and a listener sees the same text.
TEST(TerminalScreenTest, TheChosenLineEndsBreakLinesAlsoAcrossBlocks) {
    struct Case {
        ScreenNewline newline;
        const char* text;
    } cases[] = {
        {ScreenNewline::Lf, "ab\nc\nd\ne\nf"},       // a CR shows nothing
        {ScreenNewline::Cr, "a\nbc\nd\ne\nf"},       // an LF shows nothing
        {ScreenNewline::CrLf, "abc\nd\nef"},         // only the pair, also cut between blocks
        {ScreenNewline::Auto, "a\nb\nc\nd\ne\n\nf"}, // each ends one line, CR LF once
    };
    for (const Case& c : cases) {
        TerminalScreen screen;
        Follower view;
        screen.setListener(&view);
        screen.setNewline(c.newline);
        screen.show("a\rb\nc\r\nd\r");
        screen.show("\ne\n\rf");
        EXPECT_EQ(screen.text(), QString::fromLatin1(c.text)) << int(c.newline);
        EXPECT_EQ(view.text, screen.text());
    }
}

// Received blocks with hex shown: each on lines of its own, 16 bytes a line, the digits
// beside the characters (control characters as '.'); the echo stays text.
TEST(TerminalScreenTest, HexShowsEachReceivedBlockOnLinesOfItsOwn) {
    TerminalScreen screen;
    screen.setShowHex(true);
    screen.show("AT"); // an echo: text even with hex shown
    QByteArray frame("\x01\x03\x14OK\r\n", 7);
    frame += QByteArray(10, '\xFF') + QByteArray(3, '\x00');
    screen.showReceived(frame);
    const QString hex1 = "01 03 14 4F 4B 0D 0A FF FF FF FF FF FF FF FF FF  ...OK..";
    const QString hex2 = "FF 00 00 00";
    EXPECT_EQ(screen.text(), "AT\n" + hex1 + QString(9, QChar(0xFF)) + "\n" +
                                 hex2.leftJustified(47) + "  " + QChar(0xFF) + "...\n");
    screen.setShowHex(false);
    screen.showReceived("OK\r\n");
    EXPECT_TRUE(screen.text().endsWith("...\nOK\n"));
}

TEST(TerminalText, HexLinesGiveTheirBytesOrSayWhatIsWrong) {
    struct Case {
        const char* text;
        QByteArray bytes;
        const char* errorNames; // what the message must name; empty: no error
    } cases[] = {
        {"01 03 00 00 00 0A", QByteArray("\x01\x03\x00\x00\x00\x0A", 6), ""},
        {"0103 0000000a", QByteArray("\x01\x03\x00\x00\x00\x0A", 6), ""},
        {"  fF\t0d  ", QByteArray("\xFF\x0D"), ""},
        {"", QByteArray(), ""},
        {"01 3", QByteArray(), "\"3\""},
        {"01 03 0", QByteArray(), "\"0\""},
        {"01 0G", QByteArray(), "\"G\" (column 5)"},
        {"0x01", QByteArray(), "\"x\" (column 2)"},
        {"01,02", QByteArray(), "\",\""},
    };
    for (const Case& c : cases) {
        QString error = "stale";
        EXPECT_EQ(hexLineBytes(QString::fromLatin1(c.text), &error), c.bytes) << c.text;
        if (*c.errorNames) {
            EXPECT_TRUE(error.startsWith("Not sent: ")) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.errorNames))) << error.toStdString();
        } else {
            EXPECT_EQ(error, "") << c.text;
        }
    }
}

struct KeyboardFixture : ::testing::Test {
    TerminalSettings settings;
    TerminalScreen screen;
    TerminalKeyboard keyboard{settings, screen};
    QList<QByteArray> sent;
    QByteArray echoed;
    void take(const TerminalKeyboard::Output& out) {
        sent += out.blocks;
        echoed += out.echo;
    }
    void type(const char* text) {
        for (const char* p = text; *p; ++p)
            take(keyboard.typed(QString(QLatin1Char(*p))));
    }
};

TEST_F(KeyboardFixture, PlainTypingSendsEachCharacterAndEchoesOnlyWhenAsked) {
    type("Hi\x01~");
    EXPECT_EQ(sent, blocks({"H", "i", "~"}));
    EXPECT_EQ(screen.text(), "");
    settings.echoTyped = true;
    take(keyboard.typed(QString(QChar(0xE9))));
    take(keyboard.typed(QString(QChar(0x20AC))));
    EXPECT_EQ(sent.mid(3), blocks({"\xE9", "\xE2\x82\xAC"}));
    EXPECT_EQ(echoed, QByteArray("\xE9\xE2\x82\xAC"));
}

TEST_F(KeyboardFixture, EnterSendsItsModeAsOneBlockAndEchoesOneLineBreak) {
    settings.echoTyped = true;
    for (int mode : {0, 1, 2}) {
        settings.enterMode = mode;
        take(keyboard.enter());
    }
    EXPECT_EQ(sent, blocks({"\r\n", "\r", "\n"}));
    EXPECT_EQ(screen.text(), "\n\n\n");
}

TEST_F(KeyboardFixture, HexInputSendsOneBytePerTwoDigits) {
    settings.hexInput = true;
    settings.echoTyped = true;
    type("41g");
    EXPECT_EQ(sent, blocks({"A"}));
    EXPECT_TRUE(keyboard.hexPending());
    EXPECT_EQ(screen.text(), "41g");
    keyboard.hexInputChanged();
    type("7 ");
    EXPECT_EQ(sent.last(), QByteArray("\x70"));
}

TEST_F(KeyboardFixture, BackspaceInItsThreeCasesAlwaysSendsBS) {
    // Plain echo: one character goes.
    settings.echoTyped = true;
    type("ab");
    take(keyboard.backspace());
    EXPECT_EQ(screen.text(), "a");
    // Hex with a digit pending: the digit goes from view and input.
    screen.clear();
    settings.hexInput = true;
    type("4");
    take(keyboard.backspace());
    EXPECT_EQ(screen.text(), "");
    EXPECT_FALSE(keyboard.hexPending());
    // Hex after a whole byte: both digits go; a line break between them goes with them.
    take(keyboard.enter());
    type("41");
    take(keyboard.backspace());
    EXPECT_EQ(screen.text(), "\n");
    type("4");
    take(keyboard.enter());
    type("1");
    take(keyboard.backspace());
    EXPECT_EQ(screen.text(), "\n");
    take(keyboard.backspace()); // a line break first: it goes alone
    EXPECT_EQ(screen.text(), "");
    // Without echo the pending digit stays.
    settings.echoTyped = false;
    type("4");
    take(keyboard.backspace());
    EXPECT_TRUE(keyboard.hexPending());
    EXPECT_EQ(sent.count(QByteArray("\b")), 6);
    EXPECT_EQ(sent.count(QByteArray("A")), 2);
}

TEST_F(KeyboardFixture, PasteAndFunctionKeysSendWholeTextsWithTheirEcho) {
    settings.echoTyped = true;
    const QString longText = QString(5000, QLatin1Char('x')) + "\nend";
    take(keyboard.paste(longText));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].size(), 5004); // nothing cut off
    settings.functionKeyTexts[3] = "ATZ";
    settings.functionKeyEnter[3] = true;
    settings.enterMode = 1;
    rebuildFunctionKeyTexts(settings);
    sent.clear();
    echoed.clear();
    take(keyboard.functionKey(3)); // F5
    EXPECT_EQ(sent, blocks({"ATZ\r"}));
    EXPECT_EQ(echoed, "ATZ\r");
    EXPECT_TRUE(keyboard.functionKey(9).empty());
}

// Enter in the input line sends the whole line with its ending as one block; a hex line is
// its bytes alone, whatever the ending.
TEST_F(KeyboardFixture, TheInputLineSendsOneBlockWithItsEnding) {
    struct Case {
        LineEnding ending;
        bool hex;
        const char* text;
        QList<QByteArray> sent;
        bool refused;
    } cases[] = {
        {LineEnding::CrLf, false, "ATZ", blocks({"ATZ\r\n"}), false},
        {LineEnding::Cr, false, "ATZ", blocks({"ATZ\r"}), false},
        {LineEnding::Lf, false, "AT Z", blocks({"AT Z\n"}), false},
        {LineEnding::None, false, "ATZ", blocks({"ATZ"}), false},
        {LineEnding::Cr, false, "", blocks({"\r"}), false}, // Enter alone wakes a device
        {LineEnding::None, false, "", {}, false},
        {LineEnding::CrLf,
         true,
         "01 03 00 00 00 0A C5 CD",
         {QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)},
         false},
        {LineEnding::CrLf, true, "0d0a", blocks({"\r\n"}), false},
        {LineEnding::CrLf, true, "01 0G", {}, true},
        {LineEnding::CrLf, true, "", {}, false},
    };
    for (const Case& c : cases) {
        settings.lineEnding = c.ending;
        settings.lineHex = c.hex;
        QString error = "stale";
        const TerminalKeyboard::Output out = keyboard.line(QString::fromLatin1(c.text), &error);
        EXPECT_EQ(out.blocks, c.sent) << c.text;
        EXPECT_EQ(!error.isEmpty(), c.refused) << c.text;
        EXPECT_TRUE(out.echo.isEmpty()) << "no echo asked";
    }
    EXPECT_EQ(screen.text(), "");
}

// The echo of a sent line is one piece on a line of its own: bytes received before and after
// it do not mix into it ("O", the line "AT", "K" shows the line whole between them).
TEST_F(KeyboardFixture, TheEchoOfALineIsOnePieceOnALineOfItsOwn) {
    settings.echoTyped = true;
    settings.lineEnding = LineEnding::Cr;
    screen.showReceived("O");
    const TerminalKeyboard::Output out = keyboard.line("AT");
    EXPECT_EQ(out.blocks, blocks({"AT\r"}));
    EXPECT_EQ(out.echo, "\r\nAT\r\n");
    screen.showReceived("K\r\n");
    EXPECT_EQ(screen.text(), "O\nAT\nK\n");
    // At the start of a line the echo needs no line break of its own; a hex line echoes its
    // digits as typed.
    settings.lineHex = true;
    EXPECT_EQ(keyboard.line("41 42").echo, "41 42\r\n");
    for (ScreenNewline newline : {ScreenNewline::Cr, ScreenNewline::CrLf, ScreenNewline::Auto}) {
        screen.clear();
        screen.setNewline(newline);
        screen.showReceived("O");
        keyboard.line("41");
        screen.showReceived("K");
        EXPECT_EQ(screen.text(), "O\n41\nK") << int(newline);
    }
}

} // namespace
