// Recorder files. Any file: the check accepts it exactly when it holds at least one record and
// no delay beyond 24 hours, counts its whole records, and reading it record by record as
// playback does gives each record's delay and byte. And any recording the recorder makes,
// with any timing, passes the check and reads back as recorded.

#include "FuzzSupport.h"
#include "logging/SerialRecorder.h"

#include <QFile>

namespace {

quint32 bigEndian(const char* p) {
    return quint32(quint8(p[0])) << 24 | quint32(quint8(p[1])) << 16 | quint32(quint8(p[2])) << 8 |
           quint32(quint8(p[3]));
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

// Checks the file at `path` against `bytes`, its content, and reads it as playback does.
void checkAndRead(const QString& path, const QByteArray& bytes) {
    const qsizetype records = bytes.size() / recorder::kRecordSize;
    bool valid = records > 0;
    for (qsizetype r = 0; r < records && valid; ++r)
        valid = bigEndian(bytes.constData() + r * recorder::kRecordSize) <= recorder::kMaxDelayMs;

    LineFile file;
    file.setShowErrors(false);
    FUZZ_CHECK(file.openFile(path, LineFile::kModeRead));
    const qint64 checked = recorder::checkFile(file);
    FUZZ_CHECK(checked == (valid ? qint64(records) : -1));
    if (valid) {
        for (qint64 r = 0; r < checked; ++r) {
            char record[recorder::kRecordSize];
            FUZZ_CHECK(file.readBlock(record, recorder::kRecordSize) == recorder::kRecordSize);
            const char* want = bytes.constData() + r * recorder::kRecordSize;
            FUZZ_CHECK(recorder::recordDelay(record) == bigEndian(want));
            FUZZ_CHECK(record[4] == want[4]);
        }
    }
    file.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QString path = fuzzsupport::scratchFile("record.rec");
    if (in.ConsumeBool()) {
        const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
        const QByteArray bytes(reinterpret_cast<const char*>(rest.data()), qsizetype(rest.size()));
        writeFile(path, bytes);
        checkAndRead(path, bytes);
        return 0;
    }

    // A recording: blocks at times the input chooses, on a clock that may run far.
    qint64 now = in.ConsumeIntegral<qint32>();
    SerialRecorder recorder;
    recorder.setClock([&] { return now; });
    FUZZ_CHECK(recorder.start(path));
    QByteArray expected;
    qint64 last = 0;
    bool first = true;
    while (in.remaining_bytes() > 0) {
        now += in.ConsumeIntegralInRange<qint64>(0, qint64(recorder::kMaxDelayMs) * 3);
        const QByteArray block = fuzzsupport::bytesOf(in, 64);
        FUZZ_CHECK(recorder.recordBytes(block.constData(), int(block.size())));
        for (char byte : block) {
            const qint64 gap = first ? 0 : std::min<qint64>(now - last, recorder::kMaxDelayMs);
            char record[recorder::kRecordSize];
            recorder::encodeRecord(quint32(gap), byte, record);
            expected.append(record, recorder::kRecordSize);
            first = false;
            last = now;
        }
    }
    recorder.stop();
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == expected);
    f.close();
    checkAndRead(path, expected);
    return 0;
}
