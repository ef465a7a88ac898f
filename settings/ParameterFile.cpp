#include "settings/ParameterFile.h"

#include "base/Cp1252.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file has no keys: a value is identified by its line number alone, so the reader and
// the writer below walk the same sequence of lines in the same order.

namespace {

// A line longer than this cannot be the header; it keeps a wrongly chosen large file from
// being read whole into memory.
constexpr qsizetype kHeaderReadLimit = 256;

QByteArray headerLine() {
    return QByteArray("Datafile Brevant V") + kVersion + "\r\n";
}

// A text value must stay on its line: an LF would end it early and shift every later value.
// A lone CR is carried (the reader only strips the CR of the line end).
QString withoutLineFeeds(const QString& text) {
    QString line = text;
    line.remove(QLatin1Char('\n'));
    return line;
}

QString withoutLineBreaks(const QString& text) {
    QString line = text;
    line.remove(QLatin1Char('\r'));
    line.remove(QLatin1Char('\n'));
    return line;
}

// Reads values one line after the other until a line cannot be read; from then on every
// call does nothing and leaves its target unchanged.
class LineReader {
public:
    static constexpr bool kReads = true;
    explicit LineReader(LineFile& file) : m_file(file) {}
    bool ok() const { return m_ok; }

    bool flag(bool& value) { return take(m_ok && m_file.readBool(value)); }
    bool number(int& value) { return take(m_ok && m_file.readInt(value)); }
    bool ranged(int& value, int minimum, int maximum, int fallback) {
        return take(m_ok &&
                    m_file.readIntInRange(value, minimum, maximum, fallback, QString(), false));
    }
    bool text(QString& value) { return take(m_ok && m_file.readText(value)); }
    // A rate read as a number is, but a number beyond the largest rate is out of range rather
    // than the largest rate.
    bool rate(int& value) {
        QByteArray line;
        if (!take(m_ok && !(line = m_file.readLine(false)).isEmpty()))
            return false;
        line = line.trimmed();
        if (line.startsWith('+'))
            line.remove(0, 1);
        const int read = leadingRate(QString::fromLatin1(line));
        value = read >= kMinCustomRate ? read : kFallbackRate;
        return true;
    }
    // The server's address: an empty line cannot be read.
    bool address(QString& value) {
        QString read;
        if (!take(m_ok && m_file.readText(read) && !read.isEmpty()))
            return false;
        value = read;
        return true;
    }
    void tcpPort(quint32& value) {
        int read = 0;
        if (ranged(read, kMinTcpPort, kMaxTcpPort, kMinTcpPort))
            value = quint32(read);
    }
    // A function key's text carries no line break (the key's Enter is a value of its own):
    // one read with a CR loses it here as it would on saving.
    void keyText(QString& value) {
        if (text(value))
            value = withoutLineBreaks(value);
    }
    // A symbol line; an empty one stands for the default symbol, a longer one than a row
    // shows is cut.
    bool symbol(QString& value, const QString& byDefault) {
        QString read;
        if (!text(read))
            return false;
        read.truncate(SymbolTables::kMaxSymbolLength);
        value = read.isEmpty() ? byDefault : read;
        return true;
    }
    void skip(int lines) {
        for (int i = 0; i < lines && m_ok; ++i)
            m_file.readLine(false);
    }

private:
    bool take(bool success) {
        m_ok = success;
        return success;
    }

    LineFile& m_file;
    bool m_ok = true;
};

// Writes one value per line and remembers whether every write succeeded.
// Its calls are those of LineReader, so that one walk over the fields (numberedLines) reads
// and writes them.
class LineWriter {
public:
    static constexpr bool kReads = false;
    explicit LineWriter(LineFile& file) : m_file(file) {}
    bool ok() const { return m_ok; }

    void flag(bool value) { m_ok = m_file.writeBool(value) && m_ok; }
    void number(int value) { m_ok = m_file.writeInt(value) && m_ok; }
    void ranged(int value, int, int, int) { number(value); }
    void rate(int value) { number(value); }
    void text(const QString& value) { m_ok = m_file.writeLine(withoutLineFeeds(value)) && m_ok; }
    // An empty address line would end every later read at this line; the address only
    // matters to a client, which cannot be configured without one.
    void address(const QString& value) {
        text(value.isEmpty() ? NetworkSettings().serverAddress : value);
    }
    void tcpPort(quint32 value) { number(int(value)); }
    void symbol(const QString& value, const QString&) { text(value); }
    void keyText(const QString& value) { text(withoutLineBreaks(value)); }
    // A line as read (it holds no line feed).
    void raw(QByteArrayView bytes) { m_ok = m_file.writeRawLine(bytes) && m_ok; }

private:
    LineFile& m_file;
    bool m_ok = true;
};

// Port number, parity, data bits, stop bits, baud rate. The rate range is the one the port
// panel accepts for custom rates, so a rate the user could set survives the file.
template <class Io, class Port> void portLines(Io& io, Port& s) {
    io.ranged(s.portNumber, 0, kPortCount, 1); // 0: none chosen
    io.ranged(s.parity, 0, 2, 0);
    io.ranged(s.dataBits, 0, 1, 1);
    io.ranged(s.stopBits, 0, 1, 1);
    io.rate(s.baudRate);
}

// Nine lines. The set is read into a scratch copy and stored only when all of them were read;
// the lengths in the file are superseded by what parsing the byte lines yields.
bool exchangeSetLines(LineReader& r, ExchangeSet& stored) {
    ExchangeSet s = stored;
    int length = 0;
    QString search, replace;
    r.flag(s.active);
    r.flag(s.wildcard);
    r.flag(s.asciiMode);
    r.flag(s.addEnterSearch);
    r.flag(s.addEnterReplace);
    r.number(length);
    r.text(search);
    r.number(length);
    r.text(replace);
    if (!r.ok())
        return false;
    s.searchBytes = parseSequence(search, s.asciiMode);
    s.replaceBytes = parseSequence(replace, s.asciiMode);
    stored = s;
    return true;
}

// An LF inside an ASCII sequence would end its line early and shift every following value,
// so such a set is written in hex mode, which carries any byte.
bool exchangeSetLines(LineWriter& w, const ExchangeSet& s) {
    const bool ascii =
        s.asciiMode && !s.searchBytes.contains('\n') && !s.replaceBytes.contains('\n');
    w.flag(s.active);
    w.flag(s.wildcard);
    w.flag(ascii);
    w.flag(s.addEnterSearch);
    w.flag(s.addEnterReplace);
    w.number(s.searchLength());
    w.text(formatSequence(s.searchBytes, ascii));
    w.number(s.replaceLength());
    w.text(formatSequence(s.replaceBytes, ascii));
    return true;
}

void triggerPatternLines(LineReader& r, TriggerSettings& t) {
    int length = 0;
    QString pattern;
    r.flag(t.active);
    r.flag(t.asciiMode);
    r.number(length); // superseded by the parsed pattern
    if (r.text(pattern))
        t.pattern = parsePattern(pattern, t.asciiMode);
    r.number(t.postscaler);
    r.flag(t.autoDeactivate);
}

void triggerPatternLines(LineWriter& w, const TriggerSettings& t) {
    const bool ascii = t.asciiMode && !t.pattern.contains('\n'); // as for eXchange sets
    w.flag(t.active);
    w.flag(ascii);
    w.number(t.patternLength());
    w.text(formatPattern(t.pattern, ascii));
    w.number(t.postscaler);
    w.flag(t.autoDeactivate);
}

// The values the file always carries start from their defaults; the rest keep their value.
void resetReadValues(Parameters& p) {
    for (auto [side, sideA] : {std::pair<PortSettings*, bool>{&p.sideA, true}, {&p.sideB, false}}) {
        PortSettings fresh = PortSettings::defaults(sideA);
        fresh.dtr = side->dtr;
        fresh.rts = side->rts;
        fresh.autoHandshake = side->autoHandshake;
        *side = fresh;
    }
    const bool singleLine = p.log.singleLine;
    p.log = LogConfig();
    p.log.singleLine = singleLine;
    p.network = NetworkSettings();
    p.trigger.reset();
    p.display.useAsciiSymbols = false;
    p.display.useHexSymbols = false;
    p.display.bytesPerRow = 16;
    // The terminal's key lines are written only when they differ from their defaults, so a
    // file without them means the defaults.
    const TerminalSettings freshTerminal;
    p.terminal.lineEnding = freshTerminal.lineEnding;
    p.terminal.lineHex = freshTerminal.lineHex;
    p.terminal.showHex = freshTerminal.showHex;
    p.terminal.newline = freshTerminal.newline;
    p.unknownKeyLines.clear();
}

// Lines 6 to 635, in their order: read into `p` with a LineReader, written from it with a
// LineWriter.
template <class Io, class Params> void numberedLines(Io& io, Params& p) {
    portLines(io, p.sideA); // 6..10
    portLines(io, p.sideB); // 11..15

    bool anySetRead = false; // 16..42
    for (auto& set : p.exchange.stored)
        anySetRead = exchangeSetLines(io, set) || anySetRead;
    if constexpr (Io::kReads) {
        if (anySetRead)
            p.exchange.rebuildWorkingSets();
    }

    auto& log = p.log; // 43..53
    io.flag(log.enabled);
    io.ranged(log.layout, 0, 2, 2);
    io.ranged(log.content, 0, 2, 0);
    io.flag(log.paragraph);
    io.flag(log.addPortNames);
    io.flag(log.timestamp);
    io.flag(log.asciiSymbols);
    io.flag(log.hexSymbols);
    io.ranged(log.bytesPerRow, 1, 48, 16);
    io.flag(log.paragraphAfterTimeout);
    io.ranged(log.timeoutMs, 1, 5000, 100);

    io.flag(p.network.actAsServer); // 54..56
    io.address(p.network.serverAddress);
    io.tcpPort(p.network.tcpPort);

    io.flag(p.sideA.useSerial); // 57..60
    io.flag(p.sideA.useNetwork);
    io.flag(p.sideB.useSerial);
    io.flag(p.sideB.useNetwork);

    triggerPatternLines(io, p.trigger); // 61..66

    auto& term = p.terminal; // 67..74
    io.flag(term.echoTyped);
    io.flag(term.hexInput);
    io.ranged(term.enterMode, 0, 2, 0);
    for (auto& file : term.uploadFiles)
        io.text(file);

    for (auto* side : {&p.sideA, &p.sideB}) { // 75..80
        io.flag(side->dtr);
        io.flag(side->rts);
        io.flag(side->autoHandshake);
    }

    for (int i = 0; i < 256; ++i) // 81..336
        io.symbol(p.display.symbols.hex[i], defaultHexSymbol(i));
    for (int i = 0; i < 256; ++i) // 337..592
        io.symbol(p.display.symbols.ascii[i], defaultAsciiSymbol(i));

    io.flag(p.display.useAsciiSymbols); // 593..598
    io.flag(p.display.useHexSymbols);
    io.flag(p.sideA.localEcho);
    io.flag(p.sideB.localEcho);
    io.text(p.identifier);
    io.flag(p.log.singleLine);

    for (auto& text : term.functionKeyTexts) // 599..608
        io.keyText(text);
    io.flag(term.functionKeyHex);

    io.ranged(p.display.bytesPerRow, 1, 128, 16); // 609
    io.flag(p.sideB.useVirtual);                  // 610..611
    io.flag(p.sideA.useVirtual);
    io.flag(p.trigger.outputActive); // 612..616
    io.flag(p.trigger.useDtr);
    io.flag(p.trigger.useRts);
    io.flag(p.trigger.levelHigh);
    io.number(p.trigger.durationMs);
    for (auto& enter : term.functionKeyEnter) // 617..625
        io.flag(enter);
    io.flag(log.usePortNumber); // 626..630
    io.text(log.nameA);
    io.text(log.nameB);
    io.flag(log.logA);
    io.flag(log.logB);
    io.flag(p.checkForUpdate); // 631
    io.flag(term.uploadDelay); // 632..634
    io.text(term.delayMs);
    io.text(term.delayBytes);
    io.flag(log.milliseconds); // 635
}

// The words of the terminal's choices in their key lines, read in any case.
template <class E> struct KeyWord {
    E value;
    const char* word;
};
constexpr KeyWord<LineEnding> kLineEndingWords[] = {{LineEnding::None, "none"},
                                                    {LineEnding::Cr, "CR"},
                                                    {LineEnding::Lf, "LF"},
                                                    {LineEnding::CrLf, "CRLF"}};
constexpr KeyWord<ScreenNewline> kNewlineWords[] = {{ScreenNewline::Lf, "LF"},
                                                    {ScreenNewline::Cr, "CR"},
                                                    {ScreenNewline::CrLf, "CRLF"},
                                                    {ScreenNewline::Auto, "auto"}};

template <class E, size_t N> QString wordOf(const KeyWord<E> (&words)[N], E value) {
    for (const KeyWord<E>& w : words) {
        if (w.value == value)
            return QLatin1String(w.word);
    }
    return {};
}

// An unknown word leaves `value` as it is.
template <class E, size_t N>
void valueOf(const KeyWord<E> (&words)[N], const QString& word, E& value) {
    for (const KeyWord<E>& w : words) {
        if (word.compare(QLatin1String(w.word), Qt::CaseInsensitive) == 0)
            value = w.value;
    }
}

void flagOf(const QString& setting, bool& flag) {
    if (setting == QLatin1String("0") || setting == QLatin1String("1"))
        flag = setting == QLatin1String("1");
}

// The "key=value" lines behind line 635, each read whole however long it is. A value that is
// not one its key takes leaves the setting as it is; a line whose key is unknown is kept as it
// was read (without its line end) for writing back.
void readKeyLines(LineFile& file, Parameters& p) {
    for (;;) {
        QByteArray raw = file.readLine(true);
        if (raw.isEmpty())
            return;
        if (raw.endsWith('\n'))
            raw.chop(1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        // The key is looked at in the bytes as read: a line of a key this version does not
        // know is kept without a copy, however long it is.
        const qsizetype equals = raw.indexOf('=');
        const QByteArrayView key =
            QByteArrayView(raw).first(equals < 0 ? raw.size() : equals).trimmed();
        const auto value = [&] {
            return equals < 0 ? QString() : fromCp1252(raw.mid(equals + 1)).trimmed();
        };
        if (key == "NetworkProtocol") {
            protocolFromKey(value(), p.network.protocol);
        } else if (key == "ComPortRole") {
            comPortRoleFromKey(value(), p.network.comPortRole);
        } else if (key == "Reconnect") {
            const QString setting = value();
            if (setting == QLatin1String("0") || setting == QLatin1String("1"))
                p.network.reconnect = setting == QLatin1String("1");
        } else if (key == "PassSettingsA" || key == "PassSettingsB") {
            PortSettings& side = key.endsWith('A') ? p.sideA : p.sideB;
            const QString setting = value();
            if (setting == QLatin1String("0") || setting == QLatin1String("1"))
                side.passSettings = setting == QLatin1String("1");
        } else if (key == "FramesA" || key == "FramesB") {
            PortSettings& side = key.endsWith('A') ? p.sideA : p.sideB;
            FrameRule::parse(value(), side.frames);
        } else if (key == "LogRotate") {
            RingRule::parse(value(), p.log.ring); // a rule that cannot be read keeps one file
        } else if (key == "TerminalLineEnd") {
            valueOf(kLineEndingWords, value(), p.terminal.lineEnding);
        } else if (key == "TerminalLineHex") {
            flagOf(value(), p.terminal.lineHex);
        } else if (key == "TerminalShowHex") {
            flagOf(value(), p.terminal.showHex);
        } else if (key == "TerminalNewline") {
            valueOf(kNewlineWords, value(), p.terminal.newline);
        } else {
            p.unknownKeyLines << std::move(raw);
        }
    }
}

void writeKeyLines(LineWriter& w, const Parameters& p) {
    w.text(QStringLiteral("NetworkProtocol=%1").arg(protocolKey(p.network.protocol)));
    w.text(QStringLiteral("PassSettingsA=%1").arg(int(p.sideA.passSettings)));
    w.text(QStringLiteral("PassSettingsB=%1").arg(int(p.sideB.passSettings)));
    w.text(QStringLiteral("Reconnect=%1").arg(int(p.network.reconnect)));
    // Written only when chosen, as the frame rules below.
    if (p.network.comPortRole != ComPortRole::ByConnection)
        w.text(QStringLiteral("ComPortRole=%1").arg(comPortRoleKey(p.network.comPortRole)));
    // Only a rule in use is written: files of those who use no frames stay as they were.
    if (p.sideA.frames.active())
        w.text(QStringLiteral("FramesA=%1").arg(p.sideA.frames.text()));
    if (p.sideB.frames.active())
        w.text(QStringLiteral("FramesB=%1").arg(p.sideB.frames.text()));
    // Likewise only a log that goes into numbered files.
    if (p.log.ring.active())
        w.text(QStringLiteral("LogRotate=%1").arg(p.log.ring.text()));
    // The terminal's input line and screen, likewise only where they differ from the defaults.
    const TerminalSettings fresh;
    const TerminalSettings& term = p.terminal;
    if (term.lineEnding != fresh.lineEnding)
        w.text(QStringLiteral("TerminalLineEnd=%1").arg(wordOf(kLineEndingWords, term.lineEnding)));
    if (term.lineHex != fresh.lineHex)
        w.text(QStringLiteral("TerminalLineHex=%1").arg(int(term.lineHex)));
    if (term.showHex != fresh.showHex)
        w.text(QStringLiteral("TerminalShowHex=%1").arg(int(term.showHex)));
    if (term.newline != fresh.newline)
        w.text(QStringLiteral("TerminalNewline=%1").arg(wordOf(kNewlineWords, term.newline)));
    for (const QByteArray& line : p.unknownKeyLines)
        w.raw(line); // a CR inside stays, as it was read
}

bool headerMatches(const QByteArray& line) {
    const QByteArray expected = headerLine();
    return line.size() == expected.size() && line.toLower() == expected.toLower();
}

// Reads the whole file into `p`; false at the first line that cannot be read.
bool readFile(LineFile& file, Parameters& p) {
    if (!headerMatches(file.readLine(false, kHeaderReadLimit)))
        return false;
    LineReader reader(file);
    reader.skip(4); // lines 2..5 are for the human reader
    numberedLines(reader, p);
    if (!reader.ok())
        return false;
    readKeyLines(file, p);
    return true;
}

// The mode a new file gets: what the process's umask lets through of rw-rw-rw-.
mode_t newFileMode() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

// Forces what was written to `path` onto the disk, so that a rename cannot leave an empty
// file behind after a crash.
bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool writeFile(LineFile& file, const QString& path, const Parameters& p, const QString& userName,
               const QDateTime& now);

} // namespace

bool loadParameters(LineFile& file, const QString& path, Parameters& p) {
    Parameters read = p;
    resetReadValues(read);
    if (!file.exists(path) || !file.openFile(path, LineFile::kModeRead))
        return false;
    const bool complete = readFile(file, read);
    file.close();
    if (complete)
        p = std::move(read);
    return complete;
}

namespace {

// Writes all lines into `path`, which is created or emptied first.
bool writeFile(LineFile& file, const QString& path, const Parameters& p, const QString& userName,
               const QDateTime& now) {
    if (!file.openFile(path, LineFile::kModeCreateWrite))
        return false;
    LineWriter w(file);
    w.text(QStringLiteral("Datafile Brevant V%1").arg(QLatin1String(kVersion)));
    w.text(QStringLiteral("Brevant parameter file"));
    w.text(QStringLiteral("One value per line; the line number identifies the value."));
    w.text(QStringLiteral("Edit with care."));
    w.text(QStringLiteral("created : %1 by %2")
               .arg(now.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), userName));

    numberedLines(w, p);
    writeKeyLines(w, p);

    const bool closed = file.close();
    return w.ok() && closed;
}

} // namespace

bool saveParameters(LineFile& file, const QString& path, const Parameters& p,
                    const QString& userName, const QDateTime& now) {
    // A link is followed: the file it names is replaced, the link stays.
    QString target = path;
    if (const QFileInfo link(path); link.isSymLink()) {
        const QString resolved = link.canonicalFilePath();
        target = resolved.isEmpty() ? link.symLinkTarget() : resolved;
    }
    struct stat old {};
    const bool exists = ::stat(QFile::encodeName(target).constData(), &old) == 0;
    // A device or a pipe cannot be replaced: it is written in place.
    if (exists && !S_ISREG(old.st_mode))
        return writeFile(file, target, p, userName, now);

    // The lines go into a new file beside the target, which replaces the target only once it
    // is complete: a failed save leaves the previous file as it was.
    const QFileInfo info(target);
    const QString pattern =
        info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName()));
    QTemporaryFile reserved(pattern);
    reserved.setAutoRemove(false);
    // When no file can be created there, writing to its name reports why.
    const QString temporary = reserved.open() ? reserved.fileName() : pattern;
    reserved.close();
    bool ok = writeFile(file, temporary, p, userName, now);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (ok) {
        const mode_t mode = exists ? (old.st_mode & 07777) : newFileMode();
        if (exists) {
            // Only root can hand the file to its previous owner; anyone else keeps it.
            [[maybe_unused]] const int handedOn =
                ::chown(temporaryName.constData(), old.st_uid, old.st_gid);
        }
        ok = ::chmod(temporaryName.constData(), mode) == 0 && syncFile(temporary);
        if (!ok)
            file.reportFileError(LineFile::causeFromErrno(errno));
    }
    if (ok && ::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
        file.reportFileError(LineFile::causeFromErrno(errno));
        ok = false;
    }
    if (!ok)
        ::unlink(temporaryName.constData());
    return ok;
}
