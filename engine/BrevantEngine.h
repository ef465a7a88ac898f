#pragma once

#include "base/LineFile.h"
#include "engine/EngineOutbox.h"
#include "engine/EngineThread.h"
#include "engine/FrontEnd.h"
#include "engine/Logging.h"
#include "engine/Relay.h"
#include "settings/ParameterFile.h"
#include "terminal/TerminalCommands.h"
#include "terminal/TerminalModel.h"
#include "traffic/TrafficDisplay.h"
#include "traffic/TrafficFormatter.h"

#include <QString>
#include <atomic>
#include <memory>

// The engine behind the main window and brevant-relay: it owns the settings and the parameter
// file, runs the data path (relay, display stage, logging) and carries out the commands. The
// GUI, the headless front end and the tests drive it through the same calls; it talks back
// through its FrontEnd: notices from the data path, questions only inside the commands that
// ask.
//
// With Mode::OwnThread the data path runs on a thread of its own (EngineThread). The front
// end's thread then keeps the settings the user edits (parameters()) and hands a copy to the
// engine with every command and after every edit (settingsChanged()); commands run on the
// engine's thread in the order they were given, and the caller waits only for the command
// itself, never for the traffic. Notices and the blocks to show travel back through an
// EngineOutbox and are delivered on the front end's thread; nothing in the data path waits
// for the user.
//
// With Mode::CallersThread everything runs on the caller's thread, step by step, and notices
// are delivered at once: for tools and tests that drive the data path directly through
// relay(), display() and logging().
class BrevantEngine : private ForwardingNotices, public TerminalCommands {
public:
    enum class Mode { CallersThread, OwnThread };
    // The traffic is shown as view texts built for `displaySink`.
    BrevantEngine(FrontEnd& frontEnd, DisplaySink& displaySink, Mode mode = Mode::CallersThread,
                  EngineOutbox::Overflow overflow = EngineOutbox::Overflow::DropOldest);
    // On a thread of its own; the blocks to show reach `blocks` raw, on the caller's thread.
    BrevantEngine(FrontEnd& frontEnd, BlockSink& blocks, EngineOutbox::Overflow overflow);
    ~BrevantEngine() override;
    BrevantEngine(const BrevantEngine&) = delete;
    BrevantEngine& operator=(const BrevantEngine&) = delete;

    // The settings as the front end edits them.
    Parameters& parameters() { return m_params; }
    const Parameters& parameters() const { return m_params; }
    // The settings were edited on the front end's side: the data path takes them over before
    // its next block.
    void settingsChanged();

    // Where the data path tells its notices: the outbox to the front end's thread, or (on the
    // caller's thread) the engine itself. For tools and tests that drive the data path directly.
    Notices& dataPathNotices() { return engineNotices(); }

    // The parameter file read at start and written at close.
    const QString& currentParameterFile() const { return m_currentPath; }
    void setCurrentParameterFile(const QString& path) { m_currentPath = path; }
    static QString defaultParameterFile(); // "Brevant.dat" in the current folder

    // Reads the current parameter file over the defaults; a missing or unreadable file
    // leaves the defaults and is not reported.
    bool loadAtStart();
    // With no current parameter file at all (a user's first start), a side keeps its default
    // number only where the user linked it in the ports folder; else its port becomes a USB
    // adapter present now, or none. A script's defaults stay COM1 and COM2.
    void choosePortsOnFirstStart();
    // Saves to the current parameter file. A file that exists but could not be read at start
    // is not written over (false, no failure), unless the user saved to it since. A save that
    // fails (false) sets `failure` (if given) to "Writing the parameter file '<path>' failed:
    // <reason>."
    bool saveAtClose(QString* failure = nullptr);
    // The current parameter file exists but could not be read at start.
    bool startFileUnread() const;

    // File menu commands. They ask the front end for confirmations and files and report
    // their result in its message boxes.
    enum class OpenResult {
        Unchanged, // cancelled
        Loaded,    // the chosen file was read completely and is now the current one
        Failed     // reported; the settings and the current file stay as they were
    };
    OpenResult cmdOpen();
    void cmdSave();
    void cmdSaveAs();

    // The window titles: at start, and after the identifier was edited.
    QString startTitle() const;
    QString identifierTitle() const;

    // ---- the sides ----
    // Takes the side's panel into the settings and starts it; a failure has been shown.
    bool start(Side side);
    // Starts the sides asked for in one command, side A first: nothing either side receives
    // is served before both run. False after the first failure (shown).
    bool startSides(bool sideA, bool sideB);
    // Stops the side. A virtual port that another program still holds is asked about.
    void stop(Side side);
    // Panel boxes clicked: applied at once to an open port.
    void applyDtr(Side side);
    void applyRts(Side side);
    void applyAuto(Side side);
    // The trigger settings changed: a begun match is forgotten.
    void resetTrigger();
    // Frames checked as Modbus RTU (good and bad CRC), readable at any time.
    Relay::FrameCounts frameCounts() const { return m_core->relay.frameCounts(); }
    // State, readable at any time without waiting for the engine.
    bool started(Side side) const { return m_core->relay.started(side); }
    bool serialOpen(Side side) const { return m_core->relay.serialOpen(side); }
    bool anyStarted() const { return m_core->relay.anyStarted(); }
    // A side holds the network link.
    bool networkOpen();
    // The connection of a network client: under way, or it could not be made (told; its
    // side stopped).
    enum class NetworkConnect { Idle, UnderWay, Failed };
    NetworkConnect networkConnect();
    // The rate display's tick, once a second; it warns while the display drops blocks.
    Relay::RateTick tickRate();

    // ---- the terminal (side B) ----
    // "Terminal": side B becomes the terminal. False when it cannot begin (told).
    bool startTerminal();
    bool terminalMode() const { return m_core->relay.terminalMode(); }
    // What the user typed, pasted or sent with a function key: its blocks are relayed in
    // order, after what was sent before; the caller does not wait for them. What is still
    // waiting when the engine closes down is dropped.
    void terminalSend(const terminal::TerminalKeyboard::Output& output) override;
    // Bytes handed to terminalSend() that the engine's thread has not relayed yet (blocks and
    // echo). A front end that sends faster than side A's device takes them (a pipe) waits
    // while this is large, so that what waits stays bounded.
    qint64 terminalInputPending() const { return m_terminalPending.load(); }
    // Stops side B (the terminal) once what terminalSend() handed over before has been
    // relayed; returns at once (the end of the terminal's input).
    void endTerminalInput();
    // Bytes that wait in the output queue of the side's COM port for its device, read from
    // any thread: a front end that waits on terminalInputPending() also waits while this is
    // large.
    qint64 queuedOutput(Side side) const { return m_core->relay.port(side).queuedBytes(); }
    // The download capture (Notices::terminalDownloadChanged tells its state).
    bool startDownload(const QString& path) override;
    void stopDownload() override;
    // Uploads `path` through the terminal, paced as the terminal settings say, while the
    // front end shows the job; returns once it has ended and the front end let go of it.
    // Failed: a read of the file failed (told); what was read before went out.
    enum class UploadResult { NotStarted, Completed, Aborted, Failed };
    UploadResult uploadFile(const QString& path);
    void upload(const QString& path) override { uploadFile(path); }

    // ---- the display ----
    bool displayEnabled() const { return m_core->display.enabled(); }
    void setDisplayEnabled(bool on);
    // "Clear": empties the views and the counters.
    void clearDisplay();

    // ---- logging and the serial recorder ----
    // Logging "&Start": proposes a file name, asks for the file and starts logging into it.
    void cmdStartLog();
    bool startLog(const QString& path);
    void stopLog();
    bool isLogging() const { return m_core->logging.logging(); }
    // Serial Recorder, Record "Start" (asks for the file) and "Stop".
    void cmdStartRecording();
    bool startRecording(const QString& path);
    void stopRecording();
    bool isRecording() const { return m_core->logging.recording(); }
    // A capture for Wireshark of every frame of both sides into `path` ("-": standard
    // output), its packets handed to the dissector `protocol` ("data", "mbrtu", ...). False
    // when it cannot begin (told). A fifo that no program reads yet fails unless
    // `waitForReader` (then the command waits for the reader). A failed write later ends it
    // (Notices::fileWriteFailed) while the relay goes on. With an active `ring` it goes into
    // numbered files named after `path` (see CaptureWriter).
    bool startCapture(const QString& path, const QString& protocol, bool waitForReader = false,
                      const RingRule& ring = RingRule());
    void stopCapture();
    // The log and a capture into a file begin anew under their names (see
    // Logging::reopenFiles).
    void reopenFiles();
    bool isCapturing() const { return m_core->logging.capturing(); }
    // The log configuration was confirmed: the writer takes it.
    void takeLogConfig();
    // Serial Recorder, Playback "Start": asks for a recorder file and plays it.
    Logging::PlaybackResult cmdPlayback();
    // Checks and plays `path` to side A while the front end shows the progress; returns when
    // the playback has ended and the front end let go of it. The relay goes on meanwhile.
    Logging::PlaybackResult playFile(const QString& path);

    // Closes down in the order the program ends: logging, recording, side A, side B, then
    // the settings are saved (unless `save` is false).
    // With `save`, a save that fails is told (Notices::fileWriteFailed).
    void closeDown(bool save = true);

    // The data path itself. On its own thread only there, through run(); with
    // Mode::CallersThread directly.
    TrafficDisplay& display() { return m_core->display; }
    Relay& relay() { return m_core->relay; }
    Logging& logging() { return m_core->logging; }
    // Runs `work` on the engine's thread and returns its result.
    template <class F> auto run(F&& work) { return m_thread.call(std::forward<F>(work)); }
    bool ownThread() const { return m_thread.running(); }
    // What reached the front end's side but could not be shown in time (see EngineOutbox).
    qint64 droppedDisplayBytes() const { return m_outbox ? m_outbox->droppedBytes() : 0; }
    // The least time between two deliveries of a steady stream to the front end (see
    // EngineOutbox::setDrainInterval); nothing with the engine on the front end's thread.
    void setDeliveryInterval(int ms) {
        if (m_outbox)
            m_outbox->setDrainInterval(ms);
    }

    // The login name of the user, written into the parameter file and log headers.
    static QString userName();

    static constexpr const char* kFileFilter = "Data files (*.dat)|*.dat|All files (*.*)|*.*||";
    static constexpr const char* kFileExtension = "*.dat";
    // Display bytes that may wait for the front end (see EngineOutbox).
    static constexpr qint64 kDisplayQueueBytes = 4 << 20;

private:
    // The data path: constructed, used and destroyed on the engine's thread.
    struct Core {
        Core(Parameters& params, Notices& notices, BlockSink& blocks);
        TrafficDisplay display;
        Logging logging; // takes the relay's blocks; wired up once the relay exists
        Relay relay;     // last: it stops the sides, and so their watches, before the rest goes
    };

    void setUp(BlockSink& blocks, Mode mode, EngineOutbox::Overflow overflow);
    bool save(const QString& path);
    // Runs a job of a worker thread in front of the user (see playFile and uploadFile): the
    // job's hand-overs run on the engine's thread; a front end that let go early has the job
    // aborted; `join` waits for the worker.
    void runJob(JobControl& job, const std::function<void()>& join);
    // Asks for a new file with the proposed name "Brevant_<time>.<extension>".
    QString chooseNewFile(const QString& extension, const char* filter);
    // Runs a command on the engine's thread with the current settings, then delivers what it
    // told (so its messages have been shown when it returns).
    template <class F> auto command(F&& work);
    // Where the data path sends its notices.
    Notices& engineNotices();

    // Notices, on the front end's thread: passed on to the front end unless it may be going,
    // except the question about a held virtual port, which is asked here. A side's new line is
    // taken into the settings the front end edits before the front end hears of it.
    void forward(Call call) override;
    void virtualPortHeld(Side side, const QString& question) override;
    void showLineSettings(Side side, const SerialLine& line) override;

    FrontEnd& m_frontEnd;
    Parameters m_params;
    LineFile m_paramFile;
    QString m_currentPath;
    QString m_unreadFile; // the file loadAtStart found but could not read
    EngineThread m_thread;
    // Builds the views' texts (on the front end's thread), unless the front end takes the
    // blocks raw.
    std::unique_ptr<TrafficFormatter> m_formatter;
    // Own thread only: the way back and the engine's copy of the settings.
    std::unique_ptr<EngineOutbox> m_outbox;
    Parameters m_engineParams;
    std::unique_ptr<Core> m_core;
    bool m_closing = false;     // the front end may be going: notices are no longer passed on
    qint64 m_droppedAtTick = 0; // droppedDisplayBytes() at the last rate tick
    std::atomic<qint64> m_terminalPending{0};        // see terminalInputPending()
    std::atomic<bool> m_discardTerminalInput{false}; // closing down: waiting input is dropped
};
