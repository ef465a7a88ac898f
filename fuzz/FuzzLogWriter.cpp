// The log writer with any configuration, symbol table and blocks: nothing breaks; the plain
// layout appends exactly the bytes logged, the single-hex layout one line per byte.

#include "FuzzSupport.h"
#include "base/Notices.h"
#include "base/SymbolTables.h"
#include "logging/LogWriter.h"

#include <QFile>
#include <QStringList>

namespace {

// Keeps the messages the writer tells.
class RecordingSink : public Notices {
public:
    // Collects every message the writer sends to its sink; a run passes only if the list is still
    // empty after stopLog.
    QStringList messages;
    void showMessage(const QString& text) override { messages << text; }
};

// An unreadable or missing file gives an empty array, so the comparisons below fail instead of
// this helper.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes at most maxLength input bytes and decodes them as UTF-8, so names, symbols and the start
// text can hold any characters.
QString textOf(FuzzedDataProvider& in, size_t maxLength) {
    const std::string s = in.ConsumeRandomLengthString(maxLength);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    LogConfig config;
    // Each range starts at -1, so the writer also gets negative layouts, contents, row widths and
    // timeouts.
    config.layout = in.ConsumeIntegralInRange(-1, 3);
    config.content = in.ConsumeIntegralInRange(-1, 3);
    config.paragraph = in.ConsumeBool();
    config.singleLine = in.ConsumeBool();
    config.addPortNames = in.ConsumeBool();
    config.timestamp = in.ConsumeBool();
    config.asciiSymbols = in.ConsumeBool();
    config.hexSymbols = in.ConsumeBool();
    config.bytesPerRow = in.ConsumeIntegralInRange(-1, 60);
    config.paragraphAfterTimeout = in.ConsumeBool();
    config.timeoutMs = in.ConsumeIntegralInRange(-1, 6000);
    config.milliseconds = in.ConsumeBool();
    config.nameA = textOf(in, 20);
    config.nameB = textOf(in, 20);

    // It is static so it outlives the writer, and setDefaults resets it on each run so symbols
    // changed by one input do not leak into the next.
    static SymbolTables symbols; // outlives the writer, as the writer asks
    symbols.setDefaults();
    const int changed = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < changed; ++i) {
        const int value = in.ConsumeIntegral<uint8_t>();
        const QString symbol = textOf(in, 300);
        (in.ConsumeBool() ? symbols.ascii : symbols.hex)[value] = symbol;
    }

    // Both clocks capture ms by reference, so raising ms in the block loop moves them together.
    qint64 ms = 0;
    LogWriter log;
    log.setClocks([&] { return ms; },
                  [&] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)).addMSecs(ms); });
    log.setUserName(QStringLiteral("fuzz"));
    RecordingSink sink;
    log.setMessageSink(&sink);
    log.setConfig(config, symbols);
    log.setLabelA(QStringLiteral("COM1:"));
    log.setLabelB(QStringLiteral("COM2:"));
    const QString path = fuzzsupport::scratchFile("traffic.log");
    FUZZ_CHECK(log.startLog(path, textOf(in, 40)));
    // The header is whatever startLog wrote before any block; the checks below compare only what
    // follows it.
    const QByteArray header = fileBytes(path);

    QByteArray logged;
    qsizetype bytes = 0;
    // A few blocks a run: each one opens, appends to and closes the file.
    for (int blocks = 0; blocks < 6 && in.remaining_bytes() > 0; ++blocks) {
        // Gaps reach 7000 ms, past the largest timeout of 6000, so the timeout paragraph can
        // occur.
        ms += in.ConsumeIntegralInRange(0, 7000);
        const bool sideA = in.ConsumeBool();
        const QByteArray block = fuzzsupport::bytesOf(in, 400);
        log.logBlock(block.constData(), int(block.size()), sideA);
        logged += block;
        bytes += block.size();
    }
    log.stopLog();
    FUZZ_CHECK(sink.messages.isEmpty());
    const QByteArray all = fileBytes(path);
    FUZZ_CHECK(all.startsWith(header));
    // Plain layout must append the raw bytes unchanged; single hex must end one CRLF line per
    // byte, e.g. blocks of 2, 0 and 5 bytes give 7 line ends.
    if (config.layout == LogConfig::PlainAscii)
        FUZZ_CHECK(all.mid(header.size()) == logged);
    if (config.layout == LogConfig::SingleHex)
        FUZZ_CHECK(all.mid(header.size()).count("\r\n") == bytes);
    return 0;
}
