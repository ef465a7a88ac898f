#pragma once

#include "base/LineFile.h"
#include "base/OutputFile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>

class Notices;

// Recorder files: no header, one 5-byte record per byte in the order of arrival: the delay
// since the previous recorded byte in milliseconds (32 bits, most significant byte first; 0
// for the first byte of a recording), then the byte.
namespace recorder {

inline constexpr int kRecordSize = 5;
// The longest delay a file may hold: 24 hours.
inline constexpr quint32 kMaxDelayMs = 86400000;

void encodeRecord(quint32 delayMs, char byte, char* out);
quint32 recordDelay(const char* record);

// Checks a recorder file open for reading: it must hold at least one record, every record
// must be complete and no delay may exceed kMaxDelayMs (a remainder of 1 to 4 bytes after the
// last record is ignored). Returns the number of records (64 bits: a file beyond 2 GiB is
// counted whole), or -1 when the check fails. The file is at its beginning afterwards.
qint64 checkFile(LineFile& file);

} // namespace recorder

// Records the bytes side A passes on, with their timing, into a recorder file.
//
// A delay longer than kMaxDelayMs is recorded as kMaxDelayMs, so that every recording the
// program makes also passes the check of playback.
//
// The first write that fails ends the recording: the file is closed (it holds every record
// up to the failed block, and nothing after it), and the message sink is told that the
// recording stopped (its indicator goes, Notices::loggingStateChanged) and which file failed
// and why (Notices::fileWriteFailed).
class SerialRecorder {
public:
    using MsClock = std::function<qint64()>; // a monotonic millisecond clock

    SerialRecorder();

    // A clock other than the system's (tests).
    void setClock(MsClock clock) { m_clock = std::move(clock); }
    // Where the recorder reports (the engine's Notices); none: nothing is told.
    void setMessageSink(Notices* sink) { m_sink = sink; }

    // Creates the file (an existing one is emptied) and records from the next block on.
    // False when the file cannot be created.
    bool start(const QString& path);
    // Ends the recording; false (and the message sink told) when closing the file failed.
    bool stop();
    bool recording() const { return m_recording; }

    // Records a block while recording: the first byte carries the gap since the previous
    // recorded byte, each further byte the time since the one before it. The records of a
    // block are written at once. False when the write failed: the recording has ended then.
    bool recordBytes(const char* data, int count);

private:
    void fail();

    OutputFile m_file{QStringLiteral("recorder file"), QStringLiteral("Recording stopped.")};
    Notices* m_sink = nullptr;
    MsClock m_clock;
    std::atomic<bool> m_recording{false}; // read by the front end's thread too
    bool m_started = false;               // a byte has been recorded since start
    qint64 m_lastByteTime = 0;
    QByteArray m_records;
};
