#pragma once

#include "base/LineFile.h"
#include "base/Notices.h"
#include "engine/Playback.h"
#include "logging/CaptureWriter.h"
#include "logging/LogWriter.h"
#include "logging/SerialRecorder.h"
#include "serial/PortSettings.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <atomic>

struct Parameters;
class Relay;
class JobControl;

// Logging and the serial recorder on the engine's thread, and the timer that blinks their
// indicators. The log writer takes its blocks from the display stage, the recorder from the
// flush of side A; playback sends to side A's port and shows the bytes as side A. The
// commands that ask for a file are BrevantEngine's; they end here.
class Logging {
public:
    Logging(Parameters& params, Notices& notices, Relay& relay);
    ~Logging();
    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    LogWriter& writer() { return m_writer; }
    SerialRecorder& recorder() { return m_recorder; }

    // Starts logging into `path` (header with the identifier of the parameters). False, and
    // "Unable to create file, sorry !" told, when the file cannot be created.
    bool startLog(const QString& path);
    // "S&top": writes what is left of the current row and ends logging.
    void stopLog();
    bool logging() const { return m_writer.active(); }
    // Hands the log configuration and the symbol tables of the parameters to the writer
    // (after the parameters were read and after "Configure Logging" was confirmed).
    void takeConfig();

    // Serial Recorder, Record "Start" and "Stop". The log and the recorder each end at their
    // first failed write, which the front end hears of by Notices::fileWriteFailed.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return m_recorder.recording(); }

    // A capture for Wireshark (see CaptureWriter): every frame of both sides, from now on,
    // into `path` ("-": standard output), its packets handed to the dissector `protocol`.
    // False, with the reason told, when the protocol name is invalid or the file cannot be
    // created. A fifo nobody reads yet fails unless `waitForReader`. A write that fails later
    // ends the capture (Notices::fileWriteFailed) while the relay goes on. With an active
    // `ring` the capture goes into numbered files named after `path` (see CaptureWriter).
    bool startCapture(const QString& path, const QString& protocol, bool waitForReader = false,
                      const RingRule& ring = RingRule());
    // Ends the open frames into the capture and closes it.
    void stopCapture();
    // Readable from any thread.
    bool capturing() const { return m_capture.running(); }
    CaptureWriter& captureWriter() { return m_capture; }
    // What a capture's interface says about a side: its port, device and line
    // ("COM1: /dev/ttyUSB0 115200 8N1"), "Network", "VirtualCOM7:" or "Terminal".
    static QString captureDescription(const PortSettings& side, bool terminal);

    enum class PlaybackResult {
        NotStarted, // cancelled, refused or the file failed its check (told)
        Completed,
        Aborted,
        Failed // side A could not send, or the file ended early (told)
    };
    // Playback, the engine's part (BrevantEngine::playFile runs it). Opens and checks the
    // recorder file `path`: its number of records, or 0 when playback cannot begin (told:
    // a recording runs, the file cannot be opened or fails its check).
    qint64 openPlayback(const QString& path);
    // The open recorder file, read by the playback worker from the first record on.
    LineFile& playbackFile() { return m_playFile; }
    // Sends one played byte to side A and shows it. False (told) when side A is not open:
    // the playback ends.
    bool playByte(char byte);
    // The playback that runs, or none; closing down aborts it.
    void setPlayback(JobControl* job) { m_job = job; }
    bool playing() const { return m_job != nullptr; }

    // A side started or stopped: a started side gives the writer its port label, and the
    // indicators blink while a side runs.
    void sideStateChanged(Side side);
    bool blinking() const { return m_blink.isActive(); }

    // Closing: logging stops first, then the capture and the recorder.
    void closeDown();
    // The log and a capture into a regular file end and begin again under their names, between
    // two blocks: after a log rotation moved them away, new files take what follows. One that
    // goes into numbered files begins its next file instead, in the same ring.
    void reopenFiles();

    static constexpr const char* kLogFilter =
        "Log files (*.log)|*.log|Data files (*.dat)|*.dat|All files (*.*)|*.*||";
    static constexpr const char* kRecorderFilter =
        "Recorder files (*.rec)|*.rec|Data files (*.dat)|*.dat|All files (*.*)|*.*||";
    static constexpr int kBlinkMs = 500;

private:
    void blink();
    void forgetEnded();
    // Shows the indicators steadily where they do not blink.
    void showIndicators();
    // Logging, recording or the capture started or stopped: the front end hears of it, and of
    // the files written now when they changed.
    void stateChanged();
    void tellRunningFiles();
    void setIndicator(Notices::Indicator which, bool visible);

    Parameters& m_params;
    Notices& m_notices;
    Relay& m_relay;
    LogWriter m_writer;
    SerialRecorder m_recorder;
    CaptureWriter m_capture;
    LineFile m_playFile;
    JobControl* m_job = nullptr; // the playback that runs
    QTimer m_blink;              // runs while a side is started
    bool m_loggingShown = false;
    QString m_runningFiles; // as last told
    bool m_recorderShown = false;
    bool m_captureShown = false;
};
