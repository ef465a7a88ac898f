#include "settings/ParameterFile.h"

#include "settings/Cp1252.h"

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
    explicit LineReader(CFileNeu& file) : m_file(file) {}
    bool ok() const { return m_ok; }

    bool flag(bool& value) { return take(m_ok && m_file.ReadBool(value)); }
    bool number(int& value) { return take(m_ok && m_file.ReadInt(value)); }
    bool ranged(int& value, int minimum, int maximum, int fallback) {
        return take(m_ok &&
                    m_file.ReadIntInRange(value, minimum, maximum, fallback, QString(), false));
    }
    bool text(QString& value) { return take(m_ok && m_file.ReadText(value)); }
    // A rate read as a number is, but a number beyond the largest rate is out of range rather
    // than the largest rate.
    bool rate(int& value) {
        QByteArray line;
        if (!take(m_ok && !(line = m_file.ReadLine(false)).isEmpty()))
            return false;
        line = line.trimmed();
        if (line.startsWith('+'))
            line.remove(0, 1);
        const int read = leadingRate(QString::fromLatin1(line));
        value = read >= kMinCustomRate ? read : kFallbackRate;
        return true;
    }
    bool nonEmptyText(QString& value) {
        QString read;
        if (!take(m_ok && m_file.ReadText(read) && !read.isEmpty()))
            return false;
        value = read;
        return true;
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
            m_file.ReadLine(false);
    }

private:
    bool take(bool success) {
        m_ok = success;
        return success;
    }

    CFileNeu& m_file;
    bool m_ok = true;
};

// Writes one value per line and remembers whether every write succeeded.
class LineWriter {
public:
    explicit LineWriter(CFileNeu& file) : m_file(file) {}
    bool ok() const { return m_ok; }

    void flag(bool value) { m_ok = m_file.WriteBool(value) && m_ok; }
    void number(int value) { m_ok = m_file.WriteInt(value) && m_ok; }
    void text(const QString& value) { m_ok = m_file.WriteLine(withoutLineFeeds(value)) && m_ok; }
    // A line as read (it holds no line feed).
    void raw(QByteArrayView bytes) { m_ok = m_file.WriteRawLine(bytes) && m_ok; }

private:
    CFileNeu& m_file;
    bool m_ok = true;
};

// Port number, parity, data bits, stop bits, baud rate. The rate range is the one the port
// panel accepts for custom rates, so a rate the user could set survives the file.
void readPort(LineReader& r, PortSettings& s) {
    r.ranged(s.portNumber, 1, kPortCount, 1);
    r.ranged(s.parity, 0, 2, 0);
    r.ranged(s.dataBits, 0, 1, 1);
    r.ranged(s.stopBits, 0, 1, 1);
    r.rate(s.baudRate);
}

void writePort(LineWriter& w, const PortSettings& s) {
    w.number(s.portNumber);
    w.number(s.parity);
    w.number(s.dataBits);
    w.number(s.stopBits);
    w.number(s.baudRate);
}

// Nine lines. The set is read into a scratch copy and stored only when all of them were read;
// the lengths in the file are superseded by what parsing the byte lines yields.
bool readExchangeSet(LineReader& r, ExchangeSet& stored) {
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
    s.searchBytes = ParseSequence(search, s.asciiMode);
    s.replaceBytes = ParseSequence(replace, s.asciiMode);
    stored = s;
    return true;
}

// An LF inside an ASCII sequence would end its line early and shift every following value,
// so such a set is written in hex mode, which carries any byte.
void writeExchangeSet(LineWriter& w, const ExchangeSet& s) {
    const bool ascii =
        s.asciiMode && !s.searchBytes.contains('\n') && !s.replaceBytes.contains('\n');
    w.flag(s.active);
    w.flag(s.wildcard);
    w.flag(ascii);
    w.flag(s.addEnterSearch);
    w.flag(s.addEnterReplace);
    w.number(s.searchLength());
    w.text(FormatSequence(s.searchBytes, ascii));
    w.number(s.replaceLength());
    w.text(FormatSequence(s.replaceBytes, ascii));
}

void readTriggerGroup1(LineReader& r, TriggerSettings& t) {
    int length = 0;
    QString pattern;
    r.flag(t.active);
    r.flag(t.asciiMode);
    r.number(length); // superseded by the parsed pattern
    if (r.text(pattern))
        t.pattern = ParsePattern(pattern, t.asciiMode);
    r.number(t.postscaler);
    r.flag(t.autoDeactivate);
}

void writeTriggerGroup1(LineWriter& w, const TriggerSettings& t) {
    const bool ascii = t.asciiMode && !t.pattern.contains('\n'); // as for eXchange sets
    w.flag(t.active);
    w.flag(ascii);
    w.number(t.patternLength());
    w.text(FormatPattern(t.pattern, ascii));
    w.number(t.postscaler);
    w.flag(t.autoDeactivate);
}

void readTriggerGroup2(LineReader& r, TriggerSettings& t) {
    r.flag(t.outputActive);
    r.flag(t.useDtr);
    r.flag(t.useRts);
    r.flag(t.levelHigh);
    r.number(t.durationMs);
}

void writeTriggerGroup2(LineWriter& w, const TriggerSettings& t) {
    w.flag(t.outputActive);
    w.flag(t.useDtr);
    w.flag(t.useRts);
    w.flag(t.levelHigh);
    w.number(t.durationMs);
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
    p.useAsciiSymbols = false;
    p.useHexSymbols = false;
    p.bytesPerRow = 16;
    p.unknownKeyLines.clear();
}

// Lines 6 to 609.
void readMainPart(LineReader& r, Parameters& p) {
    readPort(r, p.sideA); // 6..10
    readPort(r, p.sideB); // 11..15

    bool anySetRead = false; // 16..42
    for (ExchangeSet& set : p.exchange.stored)
        anySetRead = readExchangeSet(r, set) || anySetRead;
    if (anySetRead)
        p.exchange.RebuildWorkingSets();

    LogConfig& log = p.log; // 43..53
    r.flag(log.enabled);
    r.ranged(log.layout, 0, 2, 2);
    r.ranged(log.content, 0, 2, 0);
    r.flag(log.paragraph);
    r.flag(log.addPortNames);
    r.flag(log.timestamp);
    r.flag(log.asciiSymbols);
    r.flag(log.hexSymbols);
    r.ranged(log.bytesPerRow, 1, 48, 16);
    r.flag(log.paragraphAfterTimeout);
    r.ranged(log.timeoutMs, 1, 5000, 100);

    r.flag(p.network.actAsServer); // 54..56
    r.nonEmptyText(p.network.serverAddress);
    int tcpPort = 0;
    if (r.ranged(tcpPort, kMinTcpPort, kMaxTcpPort, kMinTcpPort))
        p.network.tcpPort = quint32(tcpPort);

    r.flag(p.sideA.useSerial); // 57..60
    r.flag(p.sideA.useNetwork);
    r.flag(p.sideB.useSerial);
    r.flag(p.sideB.useNetwork);

    readTriggerGroup1(r, p.trigger); // 61..66

    TerminalSettings& term = p.terminal; // 67..74
    r.flag(term.echoTyped);
    r.flag(term.hexInput);
    r.ranged(term.enterMode, 0, 2, 0);
    for (QString& file : term.uploadFiles)
        r.text(file);

    for (PortSettings* side : {&p.sideA, &p.sideB}) { // 75..80
        r.flag(side->dtr);
        r.flag(side->rts);
        r.flag(side->autoHandshake);
    }

    for (int i = 0; i < 256; ++i) // 81..336
        r.symbol(p.symbols.hex[i], defaultHexSymbol(i));
    for (int i = 0; i < 256; ++i) // 337..592
        r.symbol(p.symbols.ascii[i], defaultAsciiSymbol(i));

    r.flag(p.useAsciiSymbols); // 593..598
    r.flag(p.useHexSymbols);
    r.flag(p.sideA.localEcho);
    r.flag(p.sideB.localEcho);
    r.text(p.identifier);
    r.flag(p.log.singleLine);

    // 599..608. A function key text carries no line break (the key's Enter is a value of its
    // own): one read with a CR loses it here as it would on saving.
    for (QString& text : term.functionKeyTexts) {
        if (r.text(text))
            text = withoutLineBreaks(text);
    }
    r.flag(term.functionKeyHex);

    r.ranged(p.bytesPerRow, 1, 128, 16); // 609
}

// Lines 610 to 635.
void readTail(LineReader& r, Parameters& p) {
    r.flag(p.sideB.useVirtual);
    r.flag(p.sideA.useVirtual);
    readTriggerGroup2(r, p.trigger);                // 612..616
    for (bool& enter : p.terminal.functionKeyEnter) // 617..625
        r.flag(enter);
    r.flag(p.log.usePortNumber); // 626..630
    r.text(p.log.nameA);
    r.text(p.log.nameB);
    r.flag(p.log.logA);
    r.flag(p.log.logB);
    r.flag(p.checkForUpdate);       // 631
    r.flag(p.terminal.uploadDelay); // 632..634
    r.text(p.terminal.delayMs);
    r.text(p.terminal.delayBytes);
    r.flag(p.log.milliseconds); // 635
}

// The "key=value" lines behind line 635, each read whole however long it is. A value that is
// not one its key takes leaves the setting as it is; a line whose key is unknown is kept as it
// was read (without its line end) for writing back.
void readKeyLines(CFileNeu& file, Parameters& p) {
    for (;;) {
        QByteArray raw = file.ReadLine(true);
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
        } else if (key == "PassSettingsA" || key == "PassSettingsB") {
            PortSettings& side = key.endsWith('A') ? p.sideA : p.sideB;
            const QString setting = value();
            if (setting == QLatin1String("0") || setting == QLatin1String("1"))
                side.passSettings = setting == QLatin1String("1");
        } else if (key == "FramesA" || key == "FramesB") {
            PortSettings& side = key.endsWith('A') ? p.sideA : p.sideB;
            FrameRule::parse(value(), side.frames);
        } else {
            p.unknownKeyLines << std::move(raw);
        }
    }
}

void writeKeyLines(LineWriter& w, const Parameters& p) {
    w.text(QStringLiteral("NetworkProtocol=%1").arg(protocolKey(p.network.protocol)));
    w.text(QStringLiteral("PassSettingsA=%1").arg(int(p.sideA.passSettings)));
    w.text(QStringLiteral("PassSettingsB=%1").arg(int(p.sideB.passSettings)));
    // Only a rule in use is written: files of those who use no frames stay as they were.
    if (p.sideA.frames.active())
        w.text(QStringLiteral("FramesA=%1").arg(p.sideA.frames.text()));
    if (p.sideB.frames.active())
        w.text(QStringLiteral("FramesB=%1").arg(p.sideB.frames.text()));
    for (const QByteArray& line : p.unknownKeyLines)
        w.raw(line); // a CR inside stays, as it was read
}

bool headerMatches(const QByteArray& line) {
    const QByteArray expected = headerLine();
    return line.size() == expected.size() && line.toLower() == expected.toLower();
}

// Reads the whole file into `p`; false at the first line that cannot be read.
bool readFile(CFileNeu& file, Parameters& p) {
    if (!headerMatches(file.ReadLine(false, kHeaderReadLimit)))
        return false;
    LineReader reader(file);
    reader.skip(4); // lines 2..5 are for the human reader
    readMainPart(reader, p);
    readTail(reader, p);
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

bool writeFile(CFileNeu& file, const QString& path, const Parameters& p, const QString& userName,
               const QDateTime& now);

} // namespace

bool LoadParameters(CFileNeu& file, const QString& path, Parameters& p) {
    Parameters read = p;
    resetReadValues(read);
    if (!file.Exists(path) || !file.OpenFile(path, CFileNeu::kModeRead))
        return false;
    const bool complete = readFile(file, read);
    file.Close();
    if (complete)
        p = std::move(read);
    return complete;
}

namespace {

// Writes all lines into `path`, which is created or emptied first.
bool writeFile(CFileNeu& file, const QString& path, const Parameters& p, const QString& userName,
               const QDateTime& now) {
    if (!file.OpenFile(path, CFileNeu::kModeCreateWrite))
        return false;
    LineWriter w(file);
    w.text(QStringLiteral("Datafile Brevant V%1").arg(QLatin1String(kVersion)));
    w.text(QStringLiteral("Brevant parameter file"));
    w.text(QStringLiteral("One value per line; the line number identifies the value."));
    w.text(QStringLiteral("Edit with care."));
    w.text(QStringLiteral("created : %1 by %2")
               .arg(now.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), userName));

    writePort(w, p.sideA); // 6..15
    writePort(w, p.sideB);
    for (const ExchangeSet& set : p.exchange.stored) // 16..42
        writeExchangeSet(w, set);

    const LogConfig& log = p.log; // 43..53
    w.flag(log.enabled);
    w.number(log.layout);
    w.number(log.content);
    w.flag(log.paragraph);
    w.flag(log.addPortNames);
    w.flag(log.timestamp);
    w.flag(log.asciiSymbols);
    w.flag(log.hexSymbols);
    w.number(log.bytesPerRow);
    w.flag(log.paragraphAfterTimeout);
    w.number(log.timeoutMs);

    // 54..56. An empty address line would end every later read at this line; the address
    // only matters to a client, which cannot be configured without one.
    w.flag(p.network.actAsServer);
    w.text(p.network.serverAddress.isEmpty() ? NetworkSettings().serverAddress
                                             : p.network.serverAddress);
    w.number(int(p.network.tcpPort));

    w.flag(p.sideA.useSerial); // 57..60
    w.flag(p.sideA.useNetwork);
    w.flag(p.sideB.useSerial);
    w.flag(p.sideB.useNetwork);

    writeTriggerGroup1(w, p.trigger); // 61..66

    const TerminalSettings& term = p.terminal; // 67..74
    w.flag(term.echoTyped);
    w.flag(term.hexInput);
    w.number(term.enterMode);
    for (const QString& upload : term.uploadFiles)
        w.text(upload);

    for (const PortSettings* side : {&p.sideA, &p.sideB}) { // 75..80
        w.flag(side->dtr);
        w.flag(side->rts);
        w.flag(side->autoHandshake);
    }

    for (const QString& symbol : p.symbols.hex) // 81..336
        w.text(symbol);
    for (const QString& symbol : p.symbols.ascii) // 337..592
        w.text(symbol);

    w.flag(p.useAsciiSymbols); // 593..598
    w.flag(p.useHexSymbols);
    w.flag(p.sideA.localEcho);
    w.flag(p.sideB.localEcho);
    w.text(p.identifier);
    w.flag(p.log.singleLine);

    for (const QString& text : term.functionKeyTexts) // 599..608
        w.text(withoutLineBreaks(text));
    w.flag(term.functionKeyHex);

    w.number(p.bytesPerRow); // 609
    w.flag(p.sideB.useVirtual);
    w.flag(p.sideA.useVirtual);
    writeTriggerGroup2(w, p.trigger);        // 612..616
    for (bool enter : term.functionKeyEnter) // 617..625
        w.flag(enter);
    w.flag(log.usePortNumber); // 626..630
    w.text(log.nameA);
    w.text(log.nameB);
    w.flag(log.logA);
    w.flag(log.logB);
    w.flag(p.checkForUpdate); // 631
    w.flag(term.uploadDelay); // 632..634
    w.text(term.delayMs);
    w.text(term.delayBytes);
    w.flag(log.milliseconds); // 635
    writeKeyLines(w, p);

    const bool closed = file.Close();
    return w.ok() && closed;
}

} // namespace

bool SaveParameters(CFileNeu& file, const QString& path, const Parameters& p,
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
            file.ReportFileError(CFileNeu::causeFromErrno(errno));
    }
    if (ok && ::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
        file.ReportFileError(CFileNeu::causeFromErrno(errno));
        ok = false;
    }
    if (!ok)
        ::unlink(temporaryName.constData());
    return ok;
}
