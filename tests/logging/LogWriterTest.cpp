#include "logging/LogWriter.h"
#include "base/SymbolTables.h"
#include "support/QtPrinters.h"
#include "support/RecordingNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

const QDateTime kStart(QDate(2012, 12, 31), QTime(14, 5, 0, 7));

// A block of traffic: the milliseconds since the previous block, its side, its bytes.
struct Block {
    int afterMs;
    bool sideA;
    QByteArray bytes;
    bool startsFrame = false;
};

// A row of the complex layout: the ASCII part, blanks up to the hex start, the hex part.
QByteArray row(const QByteArray& ascii, const QByteArray& hex, int hexStart) {
    return ascii.leftJustified(hexStart, ' ') + hex;
}

// Symbols off, as in the examples of a log with plain rows: 16 bytes per row, both parts
// (hex start 26), paragraphs with time stamps and port labels.
LogConfig plainConfig() {
    LogConfig c;
    c.asciiSymbols = false;
    c.hexSymbols = false;
    return c;
}

// The writer with clocks the test moves: the log starts at 31.12.2012 14:05:00.007 and the
// millisecond clock at 0.
class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        writer.setClocks([this] { return ms; }, [this] { return kStart.addMSecs(ms); });
        writer.setUserName("tester");
        writer.setMessageSink(&sink);
        writer.setLabelA("COM3:");
        writer.setLabelB("COM4:");
    }

    bool start(const LogConfig& config, const QString& identifier = QString()) {
        writer.setConfig(config, symbols);
        return writer.startLog(path, identifier);
    }
    void feed(const std::vector<Block>& blocks) {
        for (const Block& b : blocks) {
            ms += b.afterMs;
            writer.logBlock(b.bytes.constData(), int(b.bytes.size()), b.sideA, b.startsFrame);
        }
    }
    QByteArray content() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The lines after the header (of a log without identifier); every line must end with
    // CR LF.
    QByteArrayList body(int headerLines = 5) const {
        QByteArray all = content();
        EXPECT_TRUE(all.endsWith("\r\n")) << all.toStdString();
        all.chop(1);
        QByteArrayList lines = all.split('\n');
        for (QByteArray& line : lines) {
            EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
            line.chop(1);
        }
        return lines.mid(headerLines);
    }

    QTemporaryDir dir;
    QString path = dir.filePath("traffic.log");
    qint64 ms = 0;
    SymbolTables symbols;
    LogWriter writer;
    RecordingNotices sink;
    QStringList& messages = sink.messages;
    QStringList& failures = sink.writeFailures;
};

TEST_F(LogWriterTest, HeaderNamesVersionIdentifierTimeAndUser) {
    ASSERT_TRUE(start(plainConfig(), "Line 4"));
    EXPECT_EQ(content(), "Logfile Brevant Version 6.01\r\n"
                         "More information can be found at : https://brevant.example.org\r\n"
                         "Identifier : Line 4\r\n"
                         "created : 31.12.2012 14:05:00 by tester\r\n"
                         "Remember to use a non-proportional characterset to view correctly !\r\n"
                         "\r\n");
    writer.stopLog();

    // A new log empties the file; without an identifier there is no identifier line.
    ASSERT_TRUE(start(plainConfig()));
    EXPECT_EQ(body(0).value(2), "created : 31.12.2012 14:05:00 by tester");
    EXPECT_EQ(body(0).size(), 5);
    EXPECT_TRUE(writer.active());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(LogWriterTest, SingleHexLayoutWritesALinePerByteWithTheDelayOnTheFirst) {
    LogConfig c = plainConfig();
    c.layout = LogConfig::SingleHex;
    ASSERT_TRUE(start(c));
    feed({{250, true, "A\r"}, {40, false, "\x0F\x10\xFF"}, {0, true, QByteArray(1, '\0')}});
    writer.stopLog(); // nothing is pending in this layout
    EXPECT_EQ(body(), (QByteArrayList{"41\tA\t250", "0D\tA\t0", "0F\tB\t40", "10\tB\t0", "FF\tB\t0",
                                      "00\tA\t0"}));
}

TEST_F(LogWriterTest, PlainAsciiLayoutWritesTheBytesUnchanged) {
    LogConfig c = plainConfig();
    c.layout = LogConfig::PlainAscii;
    ASSERT_TRUE(start(c));
    const QByteArray a("ab\0\r\n", 5), b("\xFF\x80", 2);
    feed({{10, true, a}, {10, false, b}});
    writer.stopLog();
    EXPECT_EQ(content().mid(content().indexOf("correctly !\r\n\r\n") + 15), a + b);
}

// The complex layout for a fixed traffic under the choices of the configuration.
TEST_F(LogWriterTest, ComplexLayoutFormsParagraphsAndRowsAsConfigured) {
    const QByteArray headerA = "31.12.2012 14:05:00     Comport A ('COM3:')";
    const QByteArray headerB = "31.12.2012 14:05:00     Comport B ('COM4:')";
    struct Case {
        const char* name;
        std::function<void(LogConfig&)> configure;
        std::vector<Block> blocks;
        QByteArrayList expected;
    };
    const Case cases[] = {
        {"a paragraph per change of side; stop writes the half row",
         [](LogConfig&) {},
         {{100, true, "AB"}, {10, false, "xyz"}, {10, true, "0123456789abcdefgh"}},
         {headerA, row("AB", "41 42", 26), headerB, row("xyz", "78 79 7A", 26), headerA,
          row("0123456789abcdef", "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66", 26),
          row("gh", "67 68", 26)}},
        {"a frame begins a row of its own in the paragraph",
         [](LogConfig&) {},
         {{0, true, "AB", true}, {0, true, "CD"}, {0, true, "E", true}},
         {headerA, row("ABCD", "41 42 43 44", 26), row("E", "45", 26)}},
        {"single line: every row begins with its paragraph header",
         [](LogConfig& c) { c.singleLine = true; },
         {{0, true, "AB"}, {0, false, "C"}},
         {headerA + ' ' + row("AB", "41 42", 26), headerB + ' ' + row("C", "43", 26)}},
        {"without paragraphs a block after an exactly filled row starts a paragraph",
         [](LogConfig& c) {
             c.paragraph = false;
             c.bytesPerRow = 4;
         },
         {{0, true, "abcd"}, {5, true, "ef"}, {5, false, "g"}},
         {headerA, row("abcd", "61 62 63 64", 14), headerA, row("efg", "65 66 67", 14)}},
        {"a time-out of 100 ms: 150 ms apart make a paragraph, 50 ms do not",
         [](LogConfig& c) {
             c.paragraphAfterTimeout = true;
             c.milliseconds = true;
         },
         {{0, true, "a"}, {50, true, "b"}, {150, true, "c"}},
         {"31.12.2012 14:05:00:007     Comport A ('COM3:')", row("ab", "61 62", 26),
          "31.12.2012 14:05:00:207     Comport A ('COM3:')", row("c", "63", 26)}},
        {"neither port names nor time stamps: a paragraph begins with an empty line",
         [](LogConfig& c) {
             c.addPortNames = false;
             c.timestamp = false;
         },
         {{0, true, "a"}, {0, false, "b"}},
         {"", row("a", "61", 26), "", row("b", "62", 26)}},
        {"names of the configuration instead of the port labels; an empty name is left out",
         [](LogConfig& c) {
             c.timestamp = false;
             c.usePortNumber = false;
             c.nameA = "Sensor";
         },
         {{0, true, "a"}, {0, false, "b"}},
         {"Comport A ('Sensor')", row("a", "61", 26), "Comport B", row("b", "62", 26)}},
        {"symbols in both parts: the hex part starts at 3 x bytes per row + 10",
         [](LogConfig& c) {
             c.asciiSymbols = true;
             c.hexSymbols = true;
             c.bytesPerRow = 4;
             c.timestamp = false;
             c.addPortNames = false;
         },
         {{0, true, "\r\nAB"}},
         {"", row("\x7F\x7F<A>B", "CR LF 41 42", 22)}},
        {"hex only and ascii only",
         [](LogConfig& c) {
             c.content = LogConfig::HexOnly;
             c.timestamp = false;
         },
         {{0, true, "AB"}},
         {"Comport A ('COM3:')", "41 42"}},
        {"ascii only",
         [](LogConfig& c) {
             c.content = LogConfig::AsciiOnly;
             c.timestamp = false;
             c.addPortNames = false;
         },
         {{0, true, "AB"}},
         {"", "AB"}},
        {"a stop right after a full row writes nothing more",
         [](LogConfig& c) { c.bytesPerRow = 2; },
         {{0, false, "ab"}},
         {headerB, row("ab", "61 62", 12)}},
    };
    symbols.ascii['A'] = "<A>";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogConfig c = plainConfig();
        k.configure(c);
        ms = 0;
        ASSERT_TRUE(start(c));
        feed(k.blocks);
        writer.stopLog();
        EXPECT_EQ(body(), k.expected);
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(LogWriterTest, APausedLogSkipsBlocksAndTheRowGoesOnWhenResumed) {
    LogConfig c = plainConfig();
    c.timestamp = false;
    ASSERT_TRUE(start(c));
    feed({{0, true, "ab"}});
    c.enabled = false;
    writer.setConfig(c, symbols);
    feed({{0, true, "cd"}});
    c.enabled = true;
    writer.setConfig(c, symbols); // does not end the row being built
    feed({{0, true, "e"}});
    writer.stopLog();
    EXPECT_EQ(body(), (QByteArrayList{"Comport A ('COM3:')", row("abe", "61 62 65", 26)}));
}

// Rows never leave their grid of 255 columns and every byte keeps its place in a row.
TEST_F(LogWriterTest, ARowThatWouldOutgrowItsColumnsContinuesInTheNextRow) {
    LogConfig c = plainConfig();
    c.timestamp = false;
    c.addPortNames = false;
    c.bytesPerRow = 48;
    c.asciiSymbols = true; // hex start 154: 34 plain hex pairs fit, not 48
    ASSERT_TRUE(start(c));
    QByteArray bytes;
    for (int i = 0; i < 48; ++i)
        bytes += char('0' + i);
    feed({{0, true, bytes}});
    writer.stopLog();
    auto hexOf = [](const QByteArray& b) { return b.toHex(' ').toUpper(); };
    EXPECT_EQ(body(), (QByteArrayList{"", row(bytes.left(34), hexOf(bytes.left(34)), 154),
                                      row(bytes.mid(34), hexOf(bytes.mid(34)), 154)}));
    EXPECT_EQ(body().value(1).size(), 255);

    // A symbol longer than its whole part is cut at the part's end (one blank before the hex
    // start stays); the byte before it and the one after it get rows of their own.
    c.bytesPerRow = 16; // hex start 58
    symbols.ascii['A'] = QString(100, 'x');
    ASSERT_TRUE(start(c));
    feed({{0, true, "bAc"}});
    writer.stopLog();
    EXPECT_EQ(body(), (QByteArrayList{"", row("b", "62", 58), row(QByteArray(57, 'x'), "41", 58),
                                      row("c", "63", 58)}));

    c.content = LogConfig::HexOnly;
    c.hexSymbols = true;
    symbols.hex['A'] = QString(300, 'h');
    ASSERT_TRUE(start(c));
    feed({{0, true, "AB"}});
    writer.stopLog();
    EXPECT_EQ(body(), (QByteArrayList{"", QByteArray(255, 'h'), "42"}));
}

TEST_F(LogWriterTest, RowsStayInsideTheirColumnsAndKeepEveryByteForAnySymbolLengths) {
    LogConfig c;
    c.timestamp = false;
    c.addPortNames = false;
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes += char(i * 7);
    for (int perRow : {1, 7, 16, 33, 48}) {
        for (int asciiLength : {1, 3, 12}) {
            for (int hexLength : {2, 5, 40}) {
                SCOPED_TRACE(QString("%1 per row, symbols %2 and %3 long")
                                 .arg(perRow)
                                 .arg(asciiLength)
                                 .arg(hexLength)
                                 .toStdString());
                // Hex symbols are the two digits followed by dots: their digits give the
                // byte back.
                for (int v = 0; v < 256; ++v) {
                    symbols.ascii[v] = QString(asciiLength, QChar('a' + v % 26));
                    symbols.hex[v] =
                        QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper() +
                        QString(hexLength - 2, '.');
                }
                c.bytesPerRow = perRow;
                ASSERT_TRUE(start(c));
                feed({{0, true, bytes.left(100)}, {0, true, bytes.mid(100)}});
                writer.stopLog();
                const int hexStart = 3 * perRow + 10;
                QByteArray hexDigits;
                for (const QByteArray& line : body().mid(1)) {
                    ASSERT_LE(line.size(), LogWriter::kRowColumns);
                    hexDigits += line.mid(hexStart).replace('.', "").replace(' ', "");
                }
                EXPECT_EQ(QByteArray::fromHex(hexDigits), bytes);
            }
        }
    }
}

TEST_F(LogWriterTest, AZeroByteInARowDoesNotCutOffWhatFollows) {
    LogConfig c = plainConfig();
    c.timestamp = false;
    c.addPortNames = false;
    ASSERT_TRUE(start(c));
    feed({{0, true, QByteArray("A\0B", 3)}});
    writer.stopLog();
    EXPECT_EQ(body(), (QByteArrayList{"", row("A\x7F"
                                              "B",
                                              "41 00 42", 26)}));
}

TEST_F(LogWriterTest, AFileThatCannotBeCreatedIsToldInTheFileLayersWords) {
    LogConfig c = plainConfig();
    c.layout = LogConfig::PlainAscii;
    writer.setConfig(c, symbols);
    EXPECT_FALSE(writer.startLog(dir.filePath("missing/x.log"), QString()));
    EXPECT_FALSE(writer.active());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.takeFirst().startsWith("'Ungültiger Pfad' beim Zugriff auf die Datei '"));
    EXPECT_TRUE(failures.isEmpty());
}

// Once logging runs, the first block that cannot be put into the file ends logging: the file
// keeps every block before it and nothing after, and the failure is told once, naming the
// file and the system's reason.
TEST_F(LogWriterTest, TheFirstFailedWriteEndsLoggingAndTellsTheFileAndTheReason) {
    LogConfig c = plainConfig();
    c.layout = LogConfig::PlainAscii;
    QDir(dir.path()).mkdir("logs");
    path = dir.filePath("logs/x.log");
    ASSERT_TRUE(start(c));
    feed({{0, true, "1"}});
    ASSERT_TRUE(QDir(dir.filePath("logs")).removeRecursively());
    feed({{0, true, "2"}, {0, true, "3"}});
    EXPECT_FALSE(writer.active());
    EXPECT_EQ(failures, QStringList{"Writing the log file '" + QDir::toNativeSeparators(path) +
                                    "' failed: No such file or directory.\nLogging stopped."});
    QDir(dir.path()).mkdir("logs");
    feed({{0, true, "4"}}); // logging has ended: nothing is written any more
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(writer.stopLog());
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(messages.isEmpty()); // not told twice

    // A medium that fills up under the log (the file is a link the test points at /dev/full).
    failures.clear();
    const QString real = dir.filePath("real.log");
    path = dir.filePath("link.log");
    ASSERT_TRUE(QFile::link(real, path));
    c.layout = LogConfig::Complex;
    ASSERT_TRUE(start(c));
    feed({{0, true, "ab"}, {0, false, "c"}});
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link("/dev/full", path));
    feed({{0, true, "d"}}); // a new paragraph: its header cannot be written
    EXPECT_FALSE(writer.active());
    EXPECT_EQ(failures, QStringList{"Writing the log file '" + QDir::toNativeSeparators(path) +
                                    "' failed: No space left on device.\nLogging stopped."});
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(real, path));
    const QByteArray before = content();
    feed({{0, true, "e"}});
    EXPECT_EQ(content(), before);
    EXPECT_TRUE(before.contains("Comport B")); // what came before the failure is there

    // The header of a new log cannot be written: the start fails, told the same way.
    failures.clear();
    path = "/dev/full";
    EXPECT_FALSE(start(c));
    EXPECT_FALSE(writer.active());
    EXPECT_EQ(failures, QStringList{"Writing the log file '/dev/full' failed: No space left on "
                                    "device.\nLogging stopped."});
    EXPECT_TRUE(messages.isEmpty());
}

// The row still being built when logging stops cannot be written: told as well.
TEST_F(LogWriterTest, ARowThatCannotBeWrittenAtStopIsTold) {
    const QString real = dir.filePath("real.log");
    path = dir.filePath("link.log");
    ASSERT_TRUE(QFile::link(real, path));
    ASSERT_TRUE(start(plainConfig()));
    feed({{0, true, "ab"}}); // a row of two bytes waits for more
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link("/dev/full", path));
    EXPECT_FALSE(writer.stopLog());
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(writer.active());
}

} // namespace

// A line event stands on a line of its own in every layout, the bytes around it unchanged.
TEST_F(LogWriterTest, LineEventsStandOnALineOfTheirOwnInEveryLayout) {
    struct Case {
        LogConfig::Layout layout;
        QByteArrayList lines;
    };
    const std::vector<Case> cases{
        {LogConfig::SingleHex, {"61\tA\t5", "! Comport A: Break", "62\tA\t5"}},
        {LogConfig::PlainAscii, {"a", "! Comport A: Break", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.layout));
        LogConfig config = plainConfig();
        config.layout = c.layout;
        ASSERT_TRUE(start(config));
        feed({{5, true, "a"}});
        writer.logNote(true, "Break");
        feed({{5, true, "b\r\n"}});
        writer.stopLog();
        QByteArrayList lines = body();
        if (c.layout == LogConfig::SingleHex)
            lines = lines.mid(0, 3);
        EXPECT_EQ(lines, c.lines);
    }
    // Rows: the open row ends, the event follows, the next bytes begin a new paragraph (here
    // with an empty header: no time stamps, no port names).
    LogConfig complex = plainConfig();
    complex.timestamp = false;
    complex.addPortNames = false;
    ASSERT_TRUE(start(complex));
    feed({{5, false, "ab"}});
    writer.logNote(false, "Parity error (0x41 as received)");
    feed({{5, false, "c"}});
    writer.stopLog();
    const QByteArrayList lines = body();
    const qsizetype note = lines.indexOf("! Comport B: Parity error (0x41 as received)");
    ASSERT_GT(note, 0);
    EXPECT_TRUE(lines[note - 1].startsWith("ab")) << lines.join('|').toStdString();
    EXPECT_EQ(lines.value(note + 1), "");
    EXPECT_TRUE(lines.value(note + 2).startsWith("c ")) << lines.join('|').toStdString();
}

namespace {

// The files of a log ring named after `base` in its folder, oldest first.
QStringList ringFiles(const QString& base) {
    const QFileInfo info(base);
    QStringList names =
        QDir(info.path())
            .entryList({info.completeBaseName() + "_?????_*." + info.suffix()}, QDir::Files);
    names.sort();
    for (QString& name : names)
        name = QDir(info.path()).filePath(name);
    return names;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A log ring of 1 KiB files in each layout takes the same traffic as a single log: every file
// begins with the log's header and ends after a whole line, none grows beyond its limit
// unless one line alone does, and the files' lines after their headers (less the paragraph
// header a file repeats when it begins within a paragraph) are the single log's lines.
TEST_F(LogWriterTest, ARingOfLogFilesHoldsTheSameLinesAndNeverSplitsOne) {
    std::vector<Block> traffic;
    for (int i = 0; i < 40; ++i) {
        QByteArray text;
        for (int n = 0; n < 3 + i * 7 % 90; ++n)
            text += char('a' + (i + n) % 26);
        if (i % 3 != 2)
            text += "\r\n"; // every third block's line goes on in the next block
        traffic.push_back({i % 4 == 0 ? 200 : 3, i % 5 != 4, text, i % 7 == 0});
    }
    // What of a file must fit into its limit: all of it; all but its last line (the raw layout
    // finishes the traffic's line under way, however long); nothing (binary traffic has no
    // lines).
    enum Limit { Whole, LessLastLine, Unbounded };
    const struct {
        const char* name;
        int layout;
        std::vector<Block> blocks;
        Limit limit;
    } cases[] = {
        {"single-hex", LogConfig::SingleHex, traffic, Whole},
        {"raw", LogConfig::PlainAscii, traffic, LessLastLine},
        {"rows", LogConfig::Complex, traffic, Whole},
        // a line of the traffic longer than a whole file; binary traffic without line ends
        {"raw-long-line",
         LogConfig::PlainAscii,
         {{1, true, "short\r\n"}, {1, true, QByteArray(3000, 'x') + "\n"}, {1, true, "end\n"}},
         LessLastLine},
        {"raw-binary", LogConfig::PlainAscii,
         std::vector<Block>(40, Block{1, true, QByteArray(700, '\x01')}), Unbounded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogConfig config = plainConfig();
        config.layout = c.layout;
        ms = 0;
        ASSERT_TRUE(start(config));
        feed(c.blocks);
        ASSERT_TRUE(writer.stopLog());
        const QByteArray single = content();
        const QByteArray header = single.left(single.indexOf("\r\n\r\n") + 4);

        ASSERT_TRUE(RingRule::parse("size=1k", config.ring));
        const QString base = dir.filePath(QString::fromLatin1(c.name) + ".log");
        ms = 0;
        writer.setConfig(config, symbols);
        ASSERT_TRUE(writer.startLog(base, QString()));
        feed(c.blocks);
        ASSERT_TRUE(writer.stopLog());
        const QStringList files = ringFiles(base);
        ASSERT_GT(files.size(), 1);
        EXPECT_EQ(writer.ring().files(), files);
        QByteArray joined = header;
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            QByteArray bytes = readAll(file);
            // The header, with the time its file was created.
            const qsizetype headerEnd = bytes.indexOf("\r\n\r\n") + 4;
            EXPECT_TRUE(bytes.startsWith(header.left(header.indexOf("created : "))));
            EXPECT_EQ(bytes.left(headerEnd).count('\n'), header.count('\n'));
            if (c.limit != Unbounded) {
                EXPECT_TRUE(bytes.endsWith('\n'));
                const qsizetype bounded =
                    c.limit == Whole ? bytes.size() : bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
                EXPECT_LE(bounded, 1024);
            }
            bytes = bytes.mid(headerEnd);
            // A file that begins within a paragraph repeats its header.
            const QByteArray next = single.mid(joined.size(), bytes.indexOf('\n') + 1);
            if (c.layout == LogConfig::Complex && file != files.first() &&
                !bytes.startsWith(next)) {
                const QByteArray repeated = bytes.left(bytes.indexOf('\n') + 1);
                EXPECT_TRUE(repeated.startsWith("31.12.2012 14:05:") &&
                            repeated.contains("     Comport "))
                    << repeated.toStdString();
                bytes = bytes.mid(repeated.size());
            }
            joined += bytes;
        }
        EXPECT_EQ(joined, single);
    }
}

// A new day begins the next file, and so does a reopen (SIGHUP); a row under way goes on in
// the next file, after the header of its paragraph; files=2 keeps the newest two.
TEST_F(LogWriterTest, ANewDayOrAReopenBeginsTheNextFileOfTheRing) {
    LogConfig config = plainConfig();
    ASSERT_TRUE(RingRule::parse("daily,files=2", config.ring));
    const QString base = dir.filePath("day.log");
    writer.setConfig(config, symbols);
    ASSERT_TRUE(writer.startLog(base, "bench"));
    feed({{0, true, "0123456789"}});
    ASSERT_TRUE(writer.startNextFile());
    feed({{10 * 3600 * 1000, true, "abcdefghij"}});
    ASSERT_TRUE(writer.stopLog());

    const QStringList files = ringFiles(base);
    EXPECT_EQ(files, QStringList({dir.filePath("day_00002_20121231T140500.log"),
                                  dir.filePath("day_00003_20130101T000500.log")}));
    EXPECT_EQ(writer.ring().files(), files);
    const QByteArray header = "Logfile Brevant Version 6.01\r\n"
                              "More information can be found at : https://brevant.example.org\r\n"
                              "Identifier : bench\r\n"
                              "created : %1 by tester\r\n"
                              "Remember to use a non-proportional characterset to view "
                              "correctly !\r\n\r\n";
    EXPECT_EQ(readAll(files.value(0)), QByteArray(header).replace("%1", "31.12.2012 14:05:00"));
    EXPECT_EQ(readAll(files.value(1)),
              QByteArray(header).replace("%1", "01.01.2013 00:05:00") +
                  "01.01.2013 00:05:00     Comport A ('COM3:')\r\n" +
                  row("0123456789abcdef", "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66", 26) +
                  "\r\n" + row("ghij", "67 68 69 6A", 26) + "\r\n");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(failures.isEmpty());

    // A fifo cannot be split into files: the start says why, and tells nothing itself.
    const QString fifo = dir.filePath("fifo.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(writer.startLog(fifo, QString()));
    EXPECT_FALSE(writer.active());
    EXPECT_EQ(writer.failureCause(),
              "Cannot write numbered files named after '" + fifo +
                  "': it is not a regular file (a fifo, a device or a folder).");
    EXPECT_TRUE(messages.isEmpty());
}
