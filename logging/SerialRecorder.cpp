#include "logging/SerialRecorder.h"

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

qint32 checkFile(CFileNeu& file) {
    const qint32 length = file.Length();
    const qint32 records = length < 0 ? 0 : length / kRecordSize;
    if (records <= 0 || !file.Rewind())
        return -1;
    // Read in chunks of whole records: a file may hold millions of them.
    constexpr qint32 kChunkRecords = 4096;
    QByteArray chunk(kChunkRecords * kRecordSize, Qt::Uninitialized);
    qint32 checked = 0;
    while (checked < records) {
        const qint32 want = std::min(kChunkRecords, records - checked) * kRecordSize;
        qint32 got = 0;
        while (got < want) {
            const qint32 n = file.ReadBlock(chunk.data() + got, want - got);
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
    return file.Rewind() ? records : -1;
}

} // namespace recorder

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SerialRecorder::SerialRecorder() : m_clock(steadyMs) {
    // Only the commands report: the recorder file itself stays silent.
    m_file.SetShowErrors(false);
}

bool SerialRecorder::start(const QString& path) {
    m_path = path;
    m_recording = false;
    if (!m_file.OpenFile(path, CFileNeu::kModeCreateWrite))
        return false;
    m_recording = true;
    m_started = false;
    return true;
}

void SerialRecorder::stop() {
    m_file.Close();
    m_recording = false;
}

void SerialRecorder::RecordBytes(const char* data, int count) {
    if (!m_recording || data == nullptr || count <= 0)
        return;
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
    m_file.WriteBlock(m_records.constData(), qint32(m_records.size()));
}
