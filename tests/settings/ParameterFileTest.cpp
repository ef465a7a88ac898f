#include "settings/ParameterFile.h"
#include "base/Cp1252.h"
#include "support/QtPrinters.h"
#include "support/SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace Qt::StringLiterals;

// A parameter file written by hand, line by line, with a distinct value wherever the type
// allows one. lines[n] is line n; lines[0] is unused.
struct Fixture {
    // Holds kParameterLines + 1 entries so that a line number indexes its own entry without
    // subtracting one. Entries never set stay empty and are written as empty lines.
    QList<QByteArray> lines = QList<QByteArray>(kParameterLines + 1);

    QByteArray& operator[](int line) { return lines[line]; }

    QByteArray bytes(const QByteArray& lineEnd = "\r\n", int lastLine = kParameterLines) const {
        QByteArray out;
        for (int n = 1; n <= lastLine; ++n)
            out += lines[n] + lineEnd;
        return out;
    }
};

QByteArray asciiSymbolLine(int value) {
    // A line feed cannot stand inside a line, so value 10 becomes <LF>. Every other value, CR
    // included, is the raw byte between angle brackets: 13 gives '<', CR, '>', which the first
    // test reads back as a CR inside the symbol.
    return value == 10 ? QByteArray("<LF>") : QByteArray("<") + char(value) + ">";
}

// The values are chosen to differ from their neighbours wherever the type allows, so a line read
// into the wrong field shows up in the field-by-field checks.
Fixture handWrittenFile() {
    Fixture f;
    f[1] = "Datafile Brevant V6.01";
    f[2] = "written by hand";
    f[3] = "for the loader test";
    f[4] = "";
    f[5] = "created : 01.02.2020 03:04:05 by fixture";
    // Comport A, Comport B: port, parity, data bits, stop bits, rate
    f[6] = "17", f[7] = "2", f[8] = "0", f[9] = "1", f[10] = "57600";
    f[11] = "200", f[12] = "1", f[13] = "1", f[14] = "0", f[15] = "19200";
    // eXchange set 1: ASCII, Add Enter on the search
    f[16] = "1", f[17] = "0", f[18] = "1", f[19] = "1", f[20] = "0";
    // Each eXchange set takes nine lines. The counts in front of the search and replacement lines
    // match their byte counts here: 2 for OK and 3 for the three bytes. Set 1's replacement holds
    // bytes above 127 to show that they pass through unchanged.
    f[21] = "2", f[22] = "OK", f[23] = "3", f[24] = "\xE4\x80!";
    // set 2: hex, Add Enter on the replacement, wild card
    f[25] = "0", f[26] = "1", f[27] = "0", f[28] = "0", f[29] = "1";
    // Hex lines hold two digits and a blank per byte, so '0D 0A 3F ' loads as CR, LF and '?'. This
    // is also the exact form a save writes, which the byte comparison at the end of the first test
    // relies on.
    f[30] = "3", f[31] = "0D 0A 3F ", f[32] = "2", f[33] = "41 FF ";
    // set 3: ASCII, a wild card search, an empty replacement
    f[34] = "1", f[35] = "1", f[36] = "1", f[37] = "0", f[38] = "0";
    // An empty replacement with a count of 0 is a valid set, and it loads as an empty QByteArray.
    f[39] = "1", f[40] = "?", f[41] = "0", f[42] = "";
    // log
    f[43] = "0", f[44] = "1", f[45] = "2", f[46] = "0", f[47] = "0", f[48] = "1";
    f[49] = "0", f[50] = "1", f[51] = "33", f[52] = "1", f[53] = "4321";
    // network
    f[54] = "0", f[55] = "relay.example.org", f[56] = "7777";
    // serial and network back ends of A and B
    f[57] = "0", f[58] = "1", f[59] = "0", f[60] = "0";
    // trigger group 1
    f[61] = "1", f[62] = "0", f[63] = "2", f[64] = "0D0A", f[65] = "7", f[66] = "0";
    // terminal group 1
    f[67] = "1", f[68] = "1", f[69] = "2";
    for (int i = 0; i < 5; ++i)
        f[70 + i] = "/tmp/upload" + QByteArray::number(i + 1) + ".bin";
    // DTR, RTS, Auto of A and B
    f[75] = "1", f[76] = "0", f[77] = "1", f[78] = "0", f[79] = "1", f[80] = "1";
    for (int i = 0; i < 256; ++i) {
        f[81 + i] = "x" + QByteArray::number(i);
        f[337 + i] = asciiSymbolLine(i);
    }
    f[593] = "1", f[594] = "1", f[595] = "1", f[596] = "0";
    // Text lines are CP1252, so the byte 0xE4 here loads as ä in the identifier.
    f[597] = "Z\xE4hler 1";
    f[598] = "1";
    for (int i = 0; i < 9; ++i)
        f[599 + i] = "F" + QByteArray::number(i + 2) + " text";
    f[608] = "1";
    f[609] = "100";
    f[610] = "1", f[611] = "0";
    // trigger group 2
    f[612] = "1", f[613] = "0", f[614] = "1", f[615] = "0", f[616] = "250";
    for (int i = 0; i < 9; ++i)
        f[617 + i] = i % 2 == 0 ? "1" : "0";
    f[626] = "0", f[627] = "Left", f[628] = "Right", f[629] = "0", f[630] = "1";
    f[631] = "0";
    f[632] = "1", f[633] = "25", f[634] = "4";
    f[635] = "1";
    return f;
}

// Every test gets a fresh temporary folder and one LineFile, used for all of that test's loads and
// saves, so tests can also check the LineFile's state after a failure.
class ParameterFileTest : public ::testing::Test {
protected:
    // A folder that cannot be created aborts the test before any file is written.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file.setShowErrors(false);
    }

    QString path(const QString& name = QStringLiteral("Brevant.dat")) const {
        return m_dir.filePath(name);
    }

    // Writes the bytes unchanged, with no line-ending conversion, so a load reads exactly what the
    // case built. The QFile closes when it leaves scope, before the returned path is used.
    QString writeRaw(const QByteArray& bytes, const QString& name = QStringLiteral("Brevant.dat")) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    // Returns an empty array for a file that cannot be opened, so a save that wrote nothing shows
    // up as a failed comparison.
    QByteArray readRaw(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Every call writes to the default file name, so each case of a loop overwrites the file of
    // the case before it.
    bool load(const QByteArray& bytes, Parameters& p) {
        return loadParameters(m_file, writeRaw(bytes), p);
    }

    // Saves always pass the user 'tester' and kWhen, which makes the creation line of a saved file
    // fixed and comparable.
    bool save(const Parameters& p, const QString& name) {
        return saveParameters(m_file, path(name), p, QStringLiteral("tester"), kWhen);
    }

    const QDateTime kWhen{QDate(2024, 4, 3), QTime(5, 6, 7)};
    QTemporaryDir m_dir;
    LineFile m_file;
};

// Checks every field the hand-written file sets, then saves and compares the saved numbered lines
// byte for byte with the fixture.
TEST_F(ParameterFileTest, AHandWrittenFileLoadsEveryValueAndSavesBackUnchanged) {
    const Fixture fixture = handWrittenFile();
    Parameters p;
    ASSERT_TRUE(load(fixture.bytes(), p));

    EXPECT_EQ(p.sideA.portNumber, 17);
    EXPECT_EQ(p.sideA.parity, 2);
    EXPECT_EQ(p.sideA.dataBits, 0);
    EXPECT_EQ(p.sideA.stopBits, 1);
    EXPECT_EQ(p.sideA.baudRate, 57600);
    EXPECT_EQ(p.sideB.portNumber, 200);
    EXPECT_EQ(p.sideB.parity, 1);
    EXPECT_EQ(p.sideB.dataBits, 1);
    EXPECT_EQ(p.sideB.stopBits, 0);
    EXPECT_EQ(p.sideB.baudRate, 19200);

    // stored keeps the sets as the file holds them. working is derived from them, with CR LF
    // appended wherever an Add Enter flag is set.
    const ExchangeSet& s1 = p.exchange.stored[0];
    EXPECT_TRUE(s1.active && !s1.wildcard && s1.asciiMode && s1.addEnterSearch);
    EXPECT_FALSE(s1.addEnterReplace);
    EXPECT_EQ(s1.searchBytes, QByteArray("OK"));
    EXPECT_EQ(s1.replaceBytes, QByteArray("\xE4\x80!"));
    const ExchangeSet& s2 = p.exchange.stored[1];
    EXPECT_TRUE(!s2.active && s2.wildcard && !s2.asciiMode && !s2.addEnterSearch);
    EXPECT_TRUE(s2.addEnterReplace);
    EXPECT_EQ(s2.searchBytes, QByteArray("\r\n?"));
    EXPECT_EQ(s2.replaceBytes, QByteArray("A\xFF"));
    const ExchangeSet& s3 = p.exchange.stored[2];
    EXPECT_TRUE(s3.active && s3.wildcard && s3.asciiMode);
    EXPECT_EQ(s3.searchBytes, QByteArray("?"));
    EXPECT_EQ(s3.replaceBytes, QByteArray());
    // Set 1 has Add Enter on the search only, so its working search is OK followed by CR LF while
    // its replacement stays as read. Set 2 has it on the replacement only. Set 3 has neither, so
    // its working set equals the stored one.
    EXPECT_EQ(p.exchange.working[0].searchBytes, QByteArray("OK\r\n"));
    EXPECT_EQ(p.exchange.working[0].replaceBytes, QByteArray("\xE4\x80!"));
    EXPECT_EQ(p.exchange.working[1].searchBytes, QByteArray("\r\n?"));
    EXPECT_EQ(p.exchange.working[1].replaceBytes, QByteArray("A\xFF\r\n"));
    EXPECT_EQ(p.exchange.working[2], s3);

    const LogConfig& log = p.log;
    EXPECT_FALSE(log.enabled);
    EXPECT_EQ(log.layout, 1);
    EXPECT_EQ(log.content, 2);
    EXPECT_FALSE(log.paragraph);
    EXPECT_FALSE(log.addPortNames);
    EXPECT_TRUE(log.timestamp);
    EXPECT_FALSE(log.asciiSymbols);
    EXPECT_TRUE(log.hexSymbols);
    EXPECT_EQ(log.bytesPerRow, 33);
    EXPECT_TRUE(log.paragraphAfterTimeout);
    EXPECT_EQ(log.timeoutMs, 4321);
    EXPECT_TRUE(log.singleLine);
    EXPECT_FALSE(log.usePortNumber);
    EXPECT_EQ(log.nameA, u"Left"_s);
    EXPECT_EQ(log.nameB, u"Right"_s);
    EXPECT_FALSE(log.logA);
    EXPECT_TRUE(log.logB);
    EXPECT_TRUE(log.milliseconds);

    EXPECT_FALSE(p.network.actAsServer);
    EXPECT_EQ(p.network.serverAddress, u"relay.example.org"_s);
    EXPECT_EQ(p.network.tcpPort, 7777u);

    EXPECT_FALSE(p.sideA.useSerial);
    EXPECT_TRUE(p.sideA.useNetwork);
    EXPECT_FALSE(p.sideB.useSerial);
    EXPECT_FALSE(p.sideB.useNetwork);
    EXPECT_TRUE(p.sideA.dtr && !p.sideA.rts && p.sideA.autoHandshake);
    EXPECT_TRUE(!p.sideB.dtr && p.sideB.rts && p.sideB.autoHandshake);
    EXPECT_TRUE(p.sideA.localEcho);
    EXPECT_FALSE(p.sideB.localEcho);
    EXPECT_FALSE(p.sideA.useVirtual);
    EXPECT_TRUE(p.sideB.useVirtual);

    const TriggerSettings& t = p.trigger;
    EXPECT_TRUE(t.active);
    EXPECT_FALSE(t.asciiMode);
    EXPECT_EQ(t.pattern, QByteArray("\r\n"));
    EXPECT_EQ(t.postscaler, 7);
    EXPECT_FALSE(t.autoDeactivate);
    EXPECT_TRUE(t.outputActive);
    EXPECT_FALSE(t.useDtr);
    EXPECT_TRUE(t.useRts);
    EXPECT_FALSE(t.levelHigh);
    EXPECT_EQ(t.durationMs, 250);

    const TerminalSettings& term = p.terminal;
    EXPECT_TRUE(term.echoTyped);
    EXPECT_TRUE(term.hexInput);
    EXPECT_EQ(term.enterMode, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(term.uploadFiles[i], QStringLiteral("/tmp/upload%1.bin").arg(i + 1));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(term.functionKeyTexts[i], QStringLiteral("F%1 text").arg(i + 2));
        EXPECT_EQ(term.functionKeyEnter[i], i % 2 == 0) << "F" << i + 2;
    }
    EXPECT_TRUE(term.functionKeyHex);
    EXPECT_TRUE(term.uploadDelay);
    EXPECT_EQ(term.delayMs, u"25"_s);
    EXPECT_EQ(term.delayBytes, u"4"_s);

    // The ASCII symbol is decoded as CP1252, so byte 0x80 becomes the euro sign, and a CR followed
    // by '>' stays a CR inside the symbol.
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.display.symbols.hex[i], QStringLiteral("x%1").arg(i));
        EXPECT_EQ(p.display.symbols.ascii[i], fromCp1252(asciiSymbolLine(i)));
    }
    EXPECT_EQ(p.display.symbols.ascii[0x80], u"<\u20AC>"_s);
    EXPECT_EQ(p.display.symbols.ascii[13], u"<\r>"_s);
    EXPECT_TRUE(p.display.useAsciiSymbols);
    EXPECT_TRUE(p.display.useHexSymbols);
    EXPECT_EQ(p.identifier, u"Z\u00E4hler 1"_s);
    EXPECT_EQ(p.display.bytesPerRow, 100);
    EXPECT_FALSE(p.checkForUpdate);

    // The save writes the numbered lines back with CR LF endings and then the key lines.
    ASSERT_TRUE(save(p, QStringLiteral("again.dat")));
    const QList<QByteArray> saved = readRaw(QStringLiteral("again.dat")).split('\n');
    // The numbered lines, the four key lines with their defaults, and the empty piece behind
    // the final LF.
    ASSERT_EQ(saved.size(), kParameterLines + 4 + 1);
    // Splitting on LF leaves a CR at the end of each piece and one empty piece behind the final
    // LF.
    EXPECT_TRUE(saved.last().isEmpty());
    // A file read without key lines gets all four written with their defaults, in this fixed
    // order.
    EXPECT_EQ(saved.mid(kParameterLines, 4),
              (QList<QByteArray>{"NetworkProtocol=link\r", "PassSettingsA=1\r", "PassSettingsB=1\r",
                                 "Reconnect=1\r"}));
    for (int n = 1; n <= kParameterLines; ++n) {
        if (n >= 2 && n <= 5)
            continue;
        EXPECT_EQ(saved[n - 1], fixture.lines[n] + "\r") << "line " << n;
    }
}

// Sets every field away from its default and checks that saving and loading returns all of them,
// key-line settings included, then checks chosen raw lines of the saved file.
TEST_F(ParameterFileTest, EverySettingSurvivesSaveAndLoad) {
    Parameters p;
    p.sideA = {33, 460800, 1, 0, 1, true, false, true, false, true, true, true, false, {}};
    p.sideB = {256, 75, 2, 1, 0, false, true, false, true, false, false, false, true, {}};
    // The trailing {} in the side settings leaves frames empty for these parse calls to fill.
    // Their rules come back as the FramesA and FramesB key lines.
    ASSERT_TRUE(FrameRule::parse("gap=0.1ms,modbus", p.sideA.frames));
    ASSERT_TRUE(FrameRule::parse("delim=0D0A,starts", p.sideB.frames));
    ExchangeSet& hex = p.exchange.stored[0];
    hex.active = true, hex.asciiMode = false, hex.wildcard = true;
    // The three-byte search holds 0x00 and 0xFF, which are carried in hex mode. The replacement is
    // 80 bytes of '~'.
    hex.searchBytes = QByteArray("\x00\x3F\xFF", 3), hex.replaceBytes = QByteArray(80, '\x7E');
    ExchangeSet& enter = p.exchange.stored[1];
    enter.addEnterSearch = true, enter.addEnterReplace = true;
    enter.searchBytes = "OK", enter.replaceBytes = "Z\xE4hler";
    ExchangeSet& plain = p.exchange.stored[2];
    plain.active = true, plain.searchBytes = QByteArray(80, 'a'), plain.replaceBytes = "";
    // Rebuilds working from stored, so that p holds the same working sets a load derives from
    // these stored ones.
    p.exchange.rebuildWorkingSets();
    // The negative postscaler of -3 is expected back unchanged after save and load.
    p.trigger = {true,  false, QByteArray("\x01\x02\xFE", 3), -3, false, true, false, true,
                 false, 9999};
    // 3 << 20 is 3145728 bytes, which the LogRotate key line writes as size=3M, together with
    // seconds=600, daily and files=4.
    p.log = {false,
             0,
             0,
             false,
             true,
             false,
             false,
             false,
             false,
             48,
             true,
             5000,
             false,
             u"A-Seite"_s,
             u"B\u00E9"_s,
             false,
             false,
             true,
             RingRule{3 << 20, 600, true, 4}};
    // Rfc2217 and the final false come back as the key lines NetworkProtocol=rfc2217 and
    // Reconnect=0 checked below.
    p.network = {false, u"10.0.0.7"_s, 9999, NetworkProtocol::Rfc2217, false};
    p.sideB.passSettings = false;
    p.terminal.echoTyped = true, p.terminal.hexInput = true, p.terminal.enterMode = 1;
    p.terminal.uploadFiles = {u"a"_s, u""_s, u"/home/u/c d.bin"_s, u"\u00E4"_s, u"e"_s};
    for (int i = 0; i < 9; ++i) {
        p.terminal.functionKeyTexts[i] = QStringLiteral("key %1").arg(i);
        p.terminal.functionKeyEnter[i] = i % 3 == 0;
    }
    p.terminal.functionKeyHex = true, p.terminal.uploadDelay = true;
    p.terminal.delayMs = u"500"_s, p.terminal.delayBytes = u"16"_s;
    for (int i = 0; i < 256; ++i) {
        p.display.symbols.hex[i] = QStringLiteral("h%1 ").arg(255 - i);
        // The symbols run backwards through the byte values, so a table read in the wrong order
        // fails. Each ASCII symbol is the CP1252 character of 255 - i followed by a bullet.
        p.display.symbols.ascii[i] = QString(cp1252Char(quint8(255 - i))) + u"\u2022"_s;
    }
    // Index 245 is where the loop gave the byte 255 - 245 = 10.
    p.display.symbols.ascii[255 - 10] = u"[LF]"_s; // LF cannot stand on a line of its own
    p.display.useAsciiSymbols = true, p.display.useHexSymbols = true;
    p.display.bytesPerRow = 128;
    p.identifier = u"Z\u00E4hler"_s;
    p.checkForUpdate = false;

    ASSERT_TRUE(save(p, QStringLiteral("all.dat")));
    Parameters loaded;
    ASSERT_TRUE(loadParameters(m_file, path(QStringLiteral("all.dat")), loaded));
    EXPECT_EQ(loaded.sideA, p.sideA);
    EXPECT_EQ(loaded.sideB, p.sideB);
    for (int i = 0; i < kExchangeSetCount; ++i) {
        EXPECT_EQ(loaded.exchange.stored[i], p.exchange.stored[i]) << "set " << i + 1;
        EXPECT_EQ(loaded.exchange.working[i], p.exchange.working[i]) << "set " << i + 1;
    }
    EXPECT_EQ(loaded.trigger, p.trigger);
    EXPECT_EQ(loaded.log, p.log);
    EXPECT_EQ(loaded.network, p.network);
    EXPECT_EQ(loaded.terminal, p.terminal);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(loaded.display.symbols.hex[i], p.display.symbols.hex[i]) << "hex symbol " << i;
        EXPECT_EQ(loaded.display.symbols.ascii[i], p.display.symbols.ascii[i])
            << "ASCII symbol " << i;
    }
    EXPECT_EQ(loaded, p); // and the scalars
    EXPECT_EQ(loaded.exchange.working[1].searchBytes, QByteArray("OK\r\n"));

    const QList<QByteArray> lines = readRaw(QStringLiteral("all.dat")).split('\n');
    // Seven key lines follow the numbered lines here: the four always written, both frame rules,
    // and LogRotate because this log uses a ring.
    ASSERT_EQ(lines.size(), kParameterLines + 7 + 1);
    EXPECT_EQ(lines[kParameterLines], QByteArray("NetworkProtocol=rfc2217\r"));
    EXPECT_EQ(lines[kParameterLines + 3], QByteArray("Reconnect=0\r"));
    EXPECT_EQ(lines[kParameterLines + 4], QByteArray("FramesA=gap=0.1ms,modbus\r"));
    EXPECT_EQ(lines[kParameterLines + 5], QByteArray("FramesB=delim=0D0A,starts\r"));
    EXPECT_EQ(lines[kParameterLines + 6],
              QByteArray("LogRotate=size=3M,seconds=600,daily,files=4\r"));
    EXPECT_EQ(lines[0], QByteArray("Datafile Brevant V6.01\r"));
    EXPECT_EQ(lines[1], QByteArray("Brevant parameter file\r"));
    EXPECT_EQ(lines[2], QByteArray("One value per line; the line number identifies the value.\r"));
    EXPECT_EQ(lines[3], QByteArray("Edit with care.\r"));
    EXPECT_EQ(lines[4], QByteArray("created : 03.04.2024 05:06:07 by tester\r"));
    // Index n - 1 + 6 is the seventh line of the set starting at line n, which is its search line.
    // Hex bytes are written as two digits and a blank each.
    EXPECT_EQ(lines[16 - 1 + 6], QByteArray("00 3F FF \r")); // set 1 search, hex mode
    EXPECT_EQ(lines[25 - 1 + 6], QByteArray("OK\r"));        // set 2 search: stored without CR LF
    // The identifier is written in CP1252, so ä becomes the single byte 0xE4.
    EXPECT_EQ(lines[597 - 1], QByteArray("Z\xE4hler\r"));
}

// The key lines behind line 635: what a file without them, with them, with values a key does
// not take and with keys of a later version gives, and what is written back.
TEST_F(ParameterFileTest, KeyLinesBehindTheNumberedLines) {
    struct Case {
        QByteArray keyLines;
        NetworkProtocol protocol;
        bool passA, passB;
        QByteArray writtenBack;
    };
    const QByteArray defaults =
        "NetworkProtocol=link\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=1\r\n";
    // Blanks around '=', LF endings and empty lines are accepted on load. A value a key does not
    // take gives that key's default. Any other line is kept and written back byte for byte after
    // the known keys. In the filler cases, the first key line is glued to the filler and becomes
    // one unknown line. The 40 << 20 case is 41943040 bytes of 'z' on a single line.
    const Case cases[] = {
        {"", NetworkProtocol::Link, true, true, defaults},
        {"NetworkProtocol=raw\r\nPassSettingsA=0\r\n", NetworkProtocol::Raw, false, true,
         "NetworkProtocol=raw\r\nPassSettingsA=0\r\nPassSettingsB=1\r\nReconnect=1\r\n"},
        {"PassSettingsB=0\nNetworkProtocol = rfc2217\n\n", NetworkProtocol::Rfc2217, true, false,
         "NetworkProtocol=rfc2217\r\nPassSettingsA=1\r\nPassSettingsB=0\r\nReconnect=1\r\n"},
        {"NetworkProtocol=telnet\r\nPassSettingsA=yes\r\n", NetworkProtocol::Link, true, true,
         defaults},
        {"Later=1;2\r\nNetworkProtocol=raw\r\nno key at all\r\nZoom=\xE4\r\n", NetworkProtocol::Raw,
         true, true,
         "NetworkProtocol=raw\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=1\r\nLater=1;"
         "2\r\nno key at "
         "all\r\nZoom=\xE4\r\n"},
        // a line is one line however long it is: what follows the filler is no key of its own
        {QByteArray(4096, 'x') + "NetworkProtocol=raw\r\n", NetworkProtocol::Link, true, true,
         defaults + QByteArray(4096, 'x') + "NetworkProtocol=raw\r\n"},
        {"Later=" + QByteArray(100000, 'y') + "\r\nPassSettingsB=0\r\n", NetworkProtocol::Link,
         true, false,
         "NetworkProtocol=link\r\nPassSettingsA=1\r\nPassSettingsB=0\r\nReconnect=1\r\nLater=" +
             QByteArray(100000, 'y') + "\r\n"},
        // a line longer than the largest read chunk, with a key line behind it
        {"Later=" + QByteArray(40 << 20, 'z') + "\r\nNetworkProtocol=raw\r\n", NetworkProtocol::Raw,
         true, true,
         "NetworkProtocol=raw\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=1\r\nLater=" +
             QByteArray(40 << 20, 'z') + "\r\n"},
        // reconnecting off, and a value the key does not take
        {"Reconnect=0\r\n", NetworkProtocol::Link, true, true,
         "NetworkProtocol=link\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=0\r\n"},
        {"Reconnect=off\r\n", NetworkProtocol::Link, true, true, defaults},
        // a COM port role is written only when chosen, after Reconnect
        {"ComPortRole=client\r\nReconnect=0\r\n", NetworkProtocol::Link, true, true,
         "NetworkProtocol=link\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=0\r\n"
         "ComPortRole=client\r\n"},
        {"ComPortRole=auto\r\n", NetworkProtocol::Link, true, true, defaults},
        {"ComPortRole=master\r\n", NetworkProtocol::Link, true, true, defaults},
        // a CR inside an unknown line, or at its end before the CR LF, is written back as read
        {"Later=a\rb\r\n\rOdd\r\r\n", NetworkProtocol::Link, true, true,
         defaults + "Later=a\rb\r\n\rOdd\r\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLines.left(60).toStdString());
        Parameters p;
        p.network.protocol = NetworkProtocol::Raw; // a file always sets what it can carry
        // Both flags start false, so a case expecting true shows that the load set them.
        p.sideA.passSettings = p.sideB.passSettings = false;
        ASSERT_TRUE(load(handWrittenFile().bytes() + c.keyLines, p));
        EXPECT_EQ(p.network.protocol, c.protocol);
        EXPECT_EQ(p.sideA.passSettings, c.passA);
        EXPECT_EQ(p.sideB.passSettings, c.passB);
        EXPECT_EQ(p.sideA.baudRate, 57600); // the numbered lines read as before

        ASSERT_TRUE(save(p, QStringLiteral("keys.dat")));
        const QByteArray saved = readRaw(QStringLiteral("keys.dat"));
        EXPECT_TRUE(saved.endsWith("\r\n1\r\n" + c.writtenBack)) << saved.right(200).constData();
        Parameters again;
        ASSERT_TRUE(loadParameters(m_file, path(QStringLiteral("keys.dat")), again));
        // Reloading the saved file must give the same settings, kept unknown lines included.
        EXPECT_EQ(again, p);
    }
}

// The log's numbered files: a key line only for a log that uses them, behind the other known
// key lines and before those of later versions; a file without it, or with a rule that cannot
// be read, logs into one file.
TEST_F(ParameterFileTest, TheLogsRingIsAKeyLineOnlyWhereItIsUsed) {
    const QByteArray known =
        "NetworkProtocol=link\r\nPassSettingsA=1\r\nPassSettingsB=1\r\nReconnect=1\r\n";
    // rule is what RingRule::text() gives after the load, and empty means no ring. The cases show
    // several rules. The key reads with blanks and any case. 1024k is written as 1M, with size
    // first. LogRotate is written after FramesA and before unknown lines. size=10MB or files=3
    // alone read as no ring and write no line.
    const struct {
        QByteArray keyLines;
        const char* rule; // as RingRule::text() writes it
        QByteArray writtenBack;
    } cases[] = {
        {"", "", known},
        {"LogRotate=size=10M,daily,files=7\r\n", "size=10M,daily,files=7",
         known + "LogRotate=size=10M,daily,files=7\r\n"},
        {"LogRotate = files=3 , SIZE=1024k\r\n", "size=1M,files=3",
         known + "LogRotate=size=1M,files=3\r\n"},
        {"Later=1\r\nLogRotate=seconds=3600\r\nFramesA=len=8\r\n", "seconds=3600",
         known + "FramesA=len=8\r\nLogRotate=seconds=3600\r\nLater=1\r\n"},
        {"LogRotate=size=10MB\r\n", "", known},
        {"LogRotate=files=3\r\n", "", known},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLines.toStdString());
        Parameters p;
        ASSERT_TRUE(RingRule::parse("daily", p.log.ring)); // a file always sets the log's ring
        ASSERT_TRUE(load(handWrittenFile().bytes() + c.keyLines, p));
        EXPECT_EQ(p.log.ring.text(), QString::fromLatin1(c.rule));
        ASSERT_TRUE(save(p, QStringLiteral("ring.dat")));
        const QByteArray saved = readRaw(QStringLiteral("ring.dat"));
        EXPECT_TRUE(saved.endsWith("\r\n1\r\n" + c.writtenBack)) << saved.right(200).constData();
    }
}

// The terminal's key lines: written only when they differ from their defaults (so files of
// those who keep the defaults stay as they were), read in any case, and a file without them,
// or with a value its key does not take, gives the defaults.
TEST_F(ParameterFileTest, TerminalKeyLinesAreWrittenOnlyWhenChosen) {
    struct Case {
        QByteArray keyLines;
        LineEnding ending;
        bool lineHex, showHex;
        ScreenNewline newline;
        QByteArray writtenBack; // behind Reconnect=1
    };
    // Values are read in any letter case and written in the key's own spelling, so lf comes back
    // as LF. The lines are written in a fixed order whatever order they were read in, and an empty
    // writtenBack means no terminal key line at all.
    const Case cases[] = {
        {"", LineEnding::CrLf, false, false, ScreenNewline::Lf, ""},
        {"TerminalLineEnd=none\r\nTerminalLineHex=1\r\nTerminalShowHex=1\r\n"
         "TerminalNewline=auto\r\n",
         LineEnding::None, true, true, ScreenNewline::Auto,
         "TerminalLineEnd=none\r\nTerminalLineHex=1\r\nTerminalShowHex=1\r\n"
         "TerminalNewline=auto\r\n"},
        {"TerminalNewline = cr\nTerminalLineEnd=lf\n", LineEnding::Lf, false, false,
         ScreenNewline::Cr, "TerminalLineEnd=LF\r\nTerminalNewline=CR\r\n"},
        {"TerminalNewline=CRLF\r\nTerminalLineEnd=CR\r\n", LineEnding::Cr, false, false,
         ScreenNewline::CrLf, "TerminalLineEnd=CR\r\nTerminalNewline=CRLF\r\n"},
        // values a key does not take, and the defaults written out by hand
        {"TerminalLineEnd=tab\r\nTerminalLineHex=yes\r\nTerminalNewline=\r\n", LineEnding::CrLf,
         false, false, ScreenNewline::Lf, ""},
        {"TerminalLineEnd=CRLF\r\nTerminalShowHex=0\r\nTerminalNewline=LF\r\n", LineEnding::CrLf,
         false, false, ScreenNewline::Lf, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLines.toStdString());
        Parameters p;
        // What was chosen before gives way to what the file says, or to the defaults.
        p.terminal.lineEnding = LineEnding::Lf;
        p.terminal.lineHex = p.terminal.showHex = true;
        p.terminal.newline = ScreenNewline::Cr;
        ASSERT_TRUE(load(handWrittenFile().bytes() + c.keyLines, p));
        EXPECT_EQ(p.terminal.lineEnding, c.ending);
        EXPECT_EQ(p.terminal.lineHex, c.lineHex);
        EXPECT_EQ(p.terminal.showHex, c.showHex);
        EXPECT_EQ(p.terminal.newline, c.newline);

        ASSERT_TRUE(save(p, QStringLiteral("terminal.dat")));
        const QByteArray saved = readRaw(QStringLiteral("terminal.dat"));
        // With no terminal line chosen, the file must end directly after Reconnect=1.
        EXPECT_TRUE(saved.endsWith("Reconnect=1\r\n" + c.writtenBack))
            << saved.right(200).constData();
        Parameters again;
        ASSERT_TRUE(loadParameters(m_file, path(QStringLiteral("terminal.dat")), again));
        EXPECT_EQ(again, p);
    }
}

// Values holding line breaks are saved so that every value still takes exactly one line. Text
// fields lose their breaks, while byte fields go to hex. The checks on the last lines show that
// nothing behind them shifted.
TEST_F(ParameterFileTest, ValuesALineCannotCarryDoNotShiftTheLinesBehindThem) {
    Parameters p;
    p.terminal.functionKeyTexts[0] = u"AB\r\nCD"_s;
    p.identifier = u"two\nlines"_s;
    p.exchange.stored[0].asciiMode = true;
    p.exchange.stored[0].searchBytes = "A\nB";
    p.exchange.stored[0].replaceBytes = "\r";
    p.trigger.pattern = "X\nY";
    p.network.actAsServer = true;
    p.network.serverAddress.clear(); // the server role needs no address
    p.checkForUpdate = false;        // the last lines must still be reached

    ASSERT_TRUE(save(p, QStringLiteral("odd.dat")));
    Parameters loaded;
    ASSERT_TRUE(loadParameters(m_file, path(QStringLiteral("odd.dat")), loaded));
    EXPECT_EQ(loaded.terminal.functionKeyTexts[0], u"ABCD"_s);
    EXPECT_EQ(loaded.identifier, u"twolines"_s);
    EXPECT_EQ(loaded.exchange.stored[0].searchBytes, QByteArray("A\nB"));
    EXPECT_EQ(loaded.exchange.stored[0].replaceBytes, QByteArray("\r"));
    EXPECT_FALSE(loaded.exchange.stored[0].asciiMode); // kept in hex, which carries any byte
    EXPECT_EQ(loaded.trigger.pattern, QByteArray("X\nY"));
    // The saved file carries localhost for the cleared address; an empty address line would make
    // the whole load fail, as a later test shows.
    EXPECT_EQ(loaded.network.serverAddress, u"localhost"_s);
    EXPECT_FALSE(loaded.checkForUpdate);
}

// A symbol line longer than a row shows is cut to kMaxSymbolLength characters; the lines behind
// it are read as usual.
TEST_F(ParameterFileTest, AnOverlongSymbolLineIsCutAndTheRestOfTheFileStillReads) {
    Fixture f = handWrittenFile();
    // 10 << 20 is 10485760 bytes after the '<', far beyond kMaxSymbolLength, so only the first
    // kMaxSymbolLength bytes may be kept while the rest of the line is passed over.
    const QByteArray huge = QByteArray("<") + QByteArray(10 << 20, 'z');
    f[81 + 0x41] = huge;        // hex symbol of 'A'
    f[337 + 0x42] = huge + "!"; // ASCII symbol of 'B'
    // A symbol of exactly kMaxSymbolLength bytes is the boundary case and must be kept whole.
    const QByteArray exact(SymbolTables::kMaxSymbolLength, 'e');
    f[81 + 0x43] = exact;
    Parameters p;
    EXPECT_TRUE(load(f.bytes(), p));
    const QString cut = QString::fromLatin1(huge.left(SymbolTables::kMaxSymbolLength));
    EXPECT_EQ(p.display.symbols.hex[0x41], cut);
    EXPECT_EQ(p.display.symbols.ascii[0x42], cut);
    EXPECT_EQ(p.display.symbols.hex[0x43], QString::fromLatin1(exact));
    // 0x44 is 68 and the fixture writes 'x' plus the decimal value, so the symbol right behind the
    // cut ones was read from its own line.
    EXPECT_EQ(p.display.symbols.hex[0x44], u"x68"_s);
    EXPECT_EQ(p.identifier, u"Z\u00E4hler 1"_s); // line 597
    EXPECT_EQ(p.display.bytesPerRow, 100);       // line 609
    EXPECT_TRUE(p.log.milliseconds);             // line 635
}

// A function key text is saved without line breaks; a CR read from a file is dropped at once,
// so that what was loaded saves and loads again unchanged.
TEST_F(ParameterFileTest, AFunctionKeyTextLosesItsCrOnLoadAsOnSave) {
    Fixture f = handWrittenFile();
    // CRs stand at the start, inside, and at the end, where the last one sits right before the CR
    // LF that ends the line.
    f[599] = "\rF2\rtext\r";
    Parameters loaded;
    EXPECT_TRUE(load(f.bytes(), loaded));
    EXPECT_EQ(loaded.terminal.functionKeyTexts[0], u"F2text"_s);
    ASSERT_TRUE(save(loaded, "again.dat"));
    Parameters again;
    EXPECT_TRUE(loadParameters(m_file, path("again.dat"), again));
    EXPECT_EQ(again, loaded);
}

// Settings that differ from the defaults and from the hand-written file wherever the lines of
// the file would change them.
Parameters settingsInUse() {
    Parameters p;
    p.sideA.portNumber = 3, p.sideA.baudRate = 38400, p.sideA.dtr = true;
    p.sideB.portNumber = 4, p.sideB.parity = 2, p.sideB.passSettings = false;
    p.exchange.stored[1].active = true;
    p.exchange.stored[1].searchBytes = "keep";
    p.exchange.rebuildWorkingSets();
    p.log.layout = 0, p.log.singleLine = true, p.log.nameA = u"in use"_s;
    p.network.tcpPort = 6000, p.network.protocol = NetworkProtocol::Raw;
    p.trigger.durationMs = 1;
    p.display.symbols.ascii[64] = u"before"_s;
    p.display.useAsciiSymbols = true;
    p.identifier = u"kept"_s;
    p.display.bytesPerRow = 55;
    // An unknown key line that a load of a file without key lines must clear.
    p.unknownKeyLines = QByteArrayList{"Earlier=1"};
    return p;
}

// A file that cannot be read to its end, wherever it ends or whatever line cannot be read,
// changes no setting at all.
TEST_F(ParameterFileTest, AFileThatCannotBeReadWholeChangesNoSetting) {
    // Each case builds its bytes from a fresh fixture, and a lambda may edit that fixture before
    // joining it.
    const struct {
        const char* what;
        std::function<QByteArray(Fixture&)> make;
    } cases[] = {
        {"empty file", [](Fixture&) { return QByteArray(); }},
        {"only the header", [](Fixture& f) { return f.bytes("\r\n", 1); }},
        {"ends behind line 5", [](Fixture& f) { return f.bytes("\r\n", 5); }},
        {"ends behind side A's rate", [](Fixture& f) { return f.bytes("\r\n", 10); }},
        {"ends inside eXchange set 2", [](Fixture& f) { return f.bytes("\r\n", 29); }},
        {"ends behind the TCP port", [](Fixture& f) { return f.bytes("\r\n", 56); }},
        {"ends inside the symbol tables", [](Fixture& f) { return f.bytes("\r\n", 400); }},
        {"ends behind the display row width", [](Fixture& f) { return f.bytes("\r\n", 609); }},
        {"ends behind line 634", [](Fixture& f) { return f.bytes("\r\n", 634); }},
        {"ends inside line 635", [](Fixture& f) { return f.bytes().chopped(1); }},
        {"empty server address",
         [](Fixture& f) {
             // An empty server address fails the whole load, unlike a number out of range, which
             // falls back.
             f[55] = "";
             return f.bytes();
         }},
        {"a flag that is no flag",
         [](Fixture& f) {
             // A flag line holding 'yes' fails the load instead of falling back.
             f[593] = "yes";
             return f.bytes();
         }},
        {"a flag that is no flag near the end",
         [](Fixture& f) {
             f[620] = "x";
             return f.bytes();
         }},
    };
    // settingsInUse differs from both the defaults and the fixture, so any value a failed load
    // wrote would show.
    const Parameters before = settingsInUse();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f = handWrittenFile();
        Parameters p = before;
        EXPECT_FALSE(load(c.make(f), p));
        EXPECT_EQ(p.sideA, before.sideA);
        EXPECT_EQ(p.log, before.log);
        EXPECT_EQ(p.network, before.network);
        EXPECT_EQ(p.exchange, before.exchange);
        EXPECT_EQ(p, before); // and everything else
    }
}

// Only the first line decides, and it is compared ignoring letter case. The version must match
// exactly, a trailing blank is refused, and a file written with LF alone is refused.
TEST_F(ParameterFileTest, TheHeaderDecidesWhetherTheFileIsRead) {
    const struct {
        const char* what;
        std::function<QByteArray(Fixture&)> make;
        bool ok;
    } cases[] = {
        {"as written", [](Fixture& f) { return f.bytes(); }, true},
        {"capitals",
         [](Fixture& f) {
             f[1] = "DATAFILE BREVANT V6.01";
             return f.bytes();
         },
         true},
        {"version 6.00",
         [](Fixture& f) {
             f[1] = "Datafile Brevant V6.00";
             return f.bytes();
         },
         false},
        {"trailing blank",
         [](Fixture& f) {
             f[1] += " ";
             return f.bytes();
         },
         false},
        {"LF line ends", [](Fixture& f) { return f.bytes("\n"); }, false},
        {"long first line", [](Fixture& f) { return QByteArray(100000, 'D') + f.bytes(); }, false},
        {"empty file", [](Fixture&) { return QByteArray(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f = handWrittenFile();
        Parameters p;
        p.sideA.portNumber = 99;
        EXPECT_EQ(load(c.make(f), p), c.ok);
        // 17 is side A's port in the fixture, while a refused file leaves the 99 set before
        // loading.
        EXPECT_EQ(p.sideA.portNumber, c.ok ? 17 : 99);
    }
}

TEST_F(ParameterFileTest, AMissingFileChangesNoSetting) {
    const Parameters before = settingsInUse();
    Parameters p = before;
    // none.dat is never written, so the load fails at opening and every setting stays as it was.
    EXPECT_FALSE(loadParameters(m_file, path(QStringLiteral("none.dat")), p));
    EXPECT_EQ(p, before);
}

// Values a complete file always carries start from their defaults, those it may lack keep
// what they had.
TEST_F(ParameterFileTest, ACompleteFileSetsWhatItCarriesOverTheDefaults) {
    // The fixture has no key lines, so the protocol, pass flags and unknown key lines take their
    // defaults instead of what settingsInUse gave them.
    Parameters p = settingsInUse();
    ASSERT_TRUE(load(handWrittenFile().bytes(), p));
    EXPECT_EQ(p.sideA.portNumber, 17);
    EXPECT_EQ(p.network.protocol, NetworkProtocol::Link); // no key line: the default
    EXPECT_TRUE(p.sideB.passSettings);
    EXPECT_TRUE(p.unknownKeyLines.isEmpty());
    EXPECT_EQ(p.display.symbols.ascii[64], fromCp1252(asciiSymbolLine(64)));
}

TEST_F(ParameterFileTest, NumbersOutsideTheirRangeReadAsTheFallback) {
    // A number out of range does not fail the load; the field takes a fallback that differs per
    // field. The edges are tested where known. Port numbers above 256 or below 0 read as 1, and 0
    // stays 0. TCP ports run from 4000 to 65535. Baud rates run from 75 up to 2147483647, the
    // largest int, which may carry a leading blank and a plus sign; 2147483648 overflows and reads
    // as 9600.
    const struct {
        int line;
        QByteArray text;
        std::function<int(const Parameters&)> value;
        int expected;
    } cases[] = {
        {9, "5", [](const Parameters& p) { return p.sideA.stopBits; }, 1},
        {11, "0", [](const Parameters& p) { return p.sideB.portNumber; }, 0}, // none chosen
        {11, "-1", [](const Parameters& p) { return p.sideB.portNumber; }, 1},
        {6, "257", [](const Parameters& p) { return p.sideA.portNumber; }, 1},
        {45, "3", [](const Parameters& p) { return p.log.content; }, 0},
        {44, "-1", [](const Parameters& p) { return p.log.layout; }, 2},
        {51, "49", [](const Parameters& p) { return p.log.bytesPerRow; }, 16},
        {53, "5001", [](const Parameters& p) { return p.log.timeoutMs; }, 100},
        {56, "3999", [](const Parameters& p) { return int(p.network.tcpPort); }, 4000},
        {56, "9999", [](const Parameters& p) { return int(p.network.tcpPort); }, 9999},
        // every port the network dialog accepts survives the file
        {56, "10000", [](const Parameters& p) { return int(p.network.tcpPort); }, 10000},
        {56, "47311", [](const Parameters& p) { return int(p.network.tcpPort); }, 47311},
        {56, "65535", [](const Parameters& p) { return int(p.network.tcpPort); }, 65535},
        {56, "65536", [](const Parameters& p) { return int(p.network.tcpPort); }, 4000},
        {69, "3", [](const Parameters& p) { return p.terminal.enterMode; }, 0},
        {609, "200", [](const Parameters& p) { return p.display.bytesPerRow; }, 16},
        {609, "0", [](const Parameters& p) { return p.display.bytesPerRow; }, 16},
        {609, "128", [](const Parameters& p) { return p.display.bytesPerRow; }, 128},
        // custom rates the port panel accepts survive the file
        {10, "250000", [](const Parameters& p) { return p.sideA.baudRate; }, 250000},
        {10, "921601", [](const Parameters& p) { return p.sideA.baudRate; }, 921601},
        {10, "4000000", [](const Parameters& p) { return p.sideA.baudRate; }, 4000000},
        {10, " +2147483647", [](const Parameters& p) { return p.sideA.baudRate; }, 2147483647},
        {10, "2147483648", [](const Parameters& p) { return p.sideA.baudRate; }, 9600},
        {10, "99999999999999", [](const Parameters& p) { return p.sideA.baudRate; }, 9600},
        {10, "-57600", [](const Parameters& p) { return p.sideA.baudRate; }, 9600},
        {15, "74", [](const Parameters& p) { return p.sideB.baudRate; }, 9600},
        {15, "75", [](const Parameters& p) { return p.sideB.baudRate; }, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " = " << c.text.toStdString());
        Fixture f = handWrittenFile();
        f[c.line] = c.text;
        Parameters p;
        // Each case changes one line of an otherwise valid file, so the load must still succeed.
        EXPECT_TRUE(load(f.bytes(), p));
        EXPECT_EQ(c.value(p), c.expected);
    }
}

// An empty symbol line gives the built-in symbol for that value instead of the fixture's. Hex
// defaults are two hex digits or a name such as CR. ASCII defaults are the CP1252 character, or
// char 127 for a control value such as 5.
TEST_F(ParameterFileTest, EmptySymbolLinesGiveTheDefaultSymbol) {
    Fixture f = handWrittenFile();
    for (int value : {0x0D, 0x41, 0xFF})
        f[81 + value] = "";
    for (int value : {0x05, 0x20, 0x80})
        f[337 + value] = "";
    Parameters p;
    ASSERT_TRUE(load(f.bytes(), p));
    EXPECT_EQ(p.display.symbols.hex[0x0D], u"CR"_s);
    EXPECT_EQ(p.display.symbols.hex[0x41], u"41"_s);
    EXPECT_EQ(p.display.symbols.hex[0xFF], u"FF"_s);
    EXPECT_EQ(p.display.symbols.ascii[0x05], QString(QChar(char16_t(127))));
    EXPECT_EQ(p.display.symbols.ascii[0x20], u" "_s);
    EXPECT_EQ(p.display.symbols.ascii[0x80], u"\u20AC"_s);
    // 0x0E is 14, and its line was left as the fixture wrote it, so emptying a line affects only
    // that value.
    EXPECT_EQ(p.display.symbols.hex[0x0E], u"x14"_s);
}

TEST_F(ParameterFileTest, SavingReportsAFileThatCannotBeWritten) {
    const Parameters p;
    EXPECT_FALSE(save(p, QStringLiteral("no-folder/Brevant.dat")));
    // /dev/full opens, but every write to it fails for lack of space, so this failure comes from
    // writing, not from opening.
    EXPECT_FALSE(saveParameters(m_file, QStringLiteral("/dev/full"), p, u"x"_s, kWhen));
    // Both failures must leave the shared LineFile closed for the next load or save.
    EXPECT_FALSE(m_file.isOpen());
}

// What is left in the test folder besides the given files: a save leaves nothing behind.
QStringList otherFiles(const QString& folder, const QStringList& expected) {
    // Hidden and system entries are listed too, so a leftover temporary file is caught even if its
    // name starts with a dot.
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        found.removeAll(name);
    return found;
}

// The save replaces the file a link names and keeps the file's mode; a new file gets the mode
// the umask allows.
TEST_F(ParameterFileTest, SavingReplacesTheFileALinkNamesAndKeepsItsMode) {
    writeRaw("old contents\r\n", QStringLiteral("old.dat"));
    // 0640 gives read and write to the owner and read to the group, and the save must keep exactly
    // these bits.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("old.dat")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The link holds the relative name old.dat, so it resolves inside the test folder. The save
    // must write through to old.dat and leave link.dat a symbolic link.
    ASSERT_TRUE(QFile::link(QStringLiteral("old.dat"), path(QStringLiteral("link.dat"))));
    Parameters p;
    p.identifier = u"saved"_s;
    ASSERT_TRUE(save(p, QStringLiteral("link.dat")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.dat"))).isSymLink());
    EXPECT_TRUE(readRaw(QStringLiteral("old.dat")).startsWith("Datafile Brevant V6.01\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("old.dat"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The umask can only be read by setting it, so it is set to 022 and at once set back to the
    // value that call returns.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(save(p, QStringLiteral("new.dat")));
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("new.dat"))).constData(), &st), 0);
    // A new file gets 0666 minus the umask bits; for example, a umask of 022 gives 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    Parameters loaded;
    ASSERT_TRUE(loadParameters(m_file, path(QStringLiteral("link.dat")), loaded));
    EXPECT_EQ(loaded.identifier, u"saved"_s);
    // A save must leave no temporary or backup file next to its target.
    EXPECT_EQ(otherFiles(m_dir.path(), {"old.dat", "link.dat", "new.dat"}), QStringList());
}

// A save that fails for want of space leaves the previous file as it was and no piece of the
// new one.
TEST_F(ParameterFileTest, ASaveOnAFullDiskLeavesThePreviousFileAsItWas) {
    const QString folder = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallTmpfs disk(folder);
    // When no small file system can be mounted, the test is skipped with the reason SmallTmpfs
    // gives instead of failing.
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    Parameters p = settingsInUse();
    const QString target = folder + QStringLiteral("/Brevant.dat");
    ASSERT_TRUE(saveParameters(m_file, target, p, u"tester"_s, kWhen));
    QFile previous(target);
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    const QByteArray before = previous.readAll();
    previous.close();
    // Fills the small file system so that the next save runs out of space.
    ASSERT_TRUE(SmallTmpfs::fill(folder + QStringLiteral("/filler")));

    // The second save's settings differ from the first's, so a target left byte for byte as before
    // proves the failed save wrote none of them.
    p.sideA.portNumber = 1, p.sideA.baudRate = 9600, p.identifier.clear();
    EXPECT_FALSE(saveParameters(m_file, target, p, u"tester"_s, kWhen));
    // lastCause names the full disk as the reason for the failure.
    EXPECT_EQ(m_file.lastCause(), LineFile::Cause::diskFull);
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    EXPECT_EQ(previous.readAll(), before);
    previous.close();
    EXPECT_EQ(otherFiles(folder, {"Brevant.dat", "filler"}), QStringList());

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    // Once space is free again the same settings save and load, so the failed attempt left nothing
    // behind that blocks a later save.
    EXPECT_TRUE(saveParameters(m_file, target, p, u"tester"_s, kWhen));
    Parameters loaded = settingsInUse();
    ASSERT_TRUE(loadParameters(m_file, target, loaded));
    EXPECT_EQ(loaded.sideA.baudRate, 9600);
}

} // namespace
