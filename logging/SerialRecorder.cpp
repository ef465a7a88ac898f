#include "logging/SerialRecorder.h"

#include "base/Notices.h"

#include <algorithm>
#include <chrono>

namespace recorder {

void encodeRecord(quint32 delayMs, char byte, char* out) {
    out[0] = char(delayMs >> 24);
    out[1] = char(delayMs >> 16);
    out[2] = char(delayMs >> 8);
    out[3] = char(delayMs);
    out[4] = byte;
}

quint32 recordDelay(const char* record) {
    const auto* r = reinterpret_cast<const unsigned char*>(record);
    return quint32(r[0]) << 24 | quint32(r[1]) << 16 | quint32(r[2]) << 8 | quint32(r[3]);
}

qint64 checkFile(LineFile& file) {
    const qint64 length = file.Length();
    const qint64 records = length < 0 ? 0 : length / kRecordSize;
    if (records <= 0 || !file.rewind())
        return -1;
    // Read in chunks of whole records: a file may hold millions of them. A hole of a sparse
    // file reads as zeros, records of delay 0 that pass the check: it is stepped over instead
    // of read, so that the check of a file of gigabytes of holes takes no time.
    constexpr qint32 kChunkRecords = 1 << 16;
    QByteArray chunk(kChunkRecords * kRecordSize, Qt::Uninitialized);
    qint64 checked = 0;
    while (checked < records) {
        const qint64 data = file.nextData(checked * kRecordSize);
        if (data < 0)
            return -1;
        if (const qint64 inHole = std::min(data / kRecordSize, records) - checked; inHole > 0) {
            checked += inHole;
            continue;
        }
        if (!file.seek(checked * kRecordSize))
            return -1;
        const qint32 want =
            qint32(std::min<qint64>(kChunkRecords, records - checked)) * kRecordSize;
        qint32 got = 0;
        while (got < want) {
            const qint32 n = file.readBlock(chunk.data() + got, want - got);
            if (n <= 0)
                break;
            got += n;
        }
        for (qint32 at = 0; at + kRecordSize <= got; at += kRecordSize) {
            if (recordDelay(chunk.constData() + at) > kMaxDelayMs)
                return -1;
        }
        if (got < want)
            return -1; // the file got shorter than its length said
        checked += want / kRecordSize;
    }
    // Records that lay in a hole exist only while the file is as long as it was.
    if (file.Length() < records * kRecordSize)
        return -1;
    return file.rewind() ? records : -1;
}

} // namespace recorder

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SerialRecorder::SerialRecorder() : m_clock(steadyMs) {}

bool SerialRecorder::start(const QString& path) {
    stop();
    // The command tells a file that cannot be created in its own words.
    if (!m_file.create(path))
        return false;
    m_recording = true;
    m_started = false;
    return true;
}

bool SerialRecorder::stop() {
    if (!m_recording)
        return true;
    m_recording = false;
    if (m_file.close())
        return true;
    fail();
    return false;
}

void SerialRecorder::fail() {
    m_recording = false;
    if (m_sink) {
        m_sink->showIndicator(Notices::Indicator::Recorder, false);
        m_sink->loggingStateChanged();
        m_sink->fileWriteFailed(m_file.failure());
    }
}

bool SerialRecorder::recordBytes(const char* data, int count) {
    if (!m_recording)
        return false;
    if (data == nullptr || count <= 0)
        return true;
    m_records.resize(qsizetype(count) * recorder::kRecordSize);
    char* out = m_records.data();
    for (int i = 0; i < count; ++i) {
        const qint64 now = m_clock();
        quint32 delay = 0;
        if (m_started)
            delay = quint32(std::clamp<qint64>(now - m_lastByteTime, 0, recorder::kMaxDelayMs));
        m_started = true;
        m_lastByteTime = now;
        recorder::encodeRecord(delay, data[i], out + qsizetype(i) * recorder::kRecordSize);
    }
    if (m_file.write(m_records.constData(), m_records.size()))
        return true;
    fail();
    return false;
}
