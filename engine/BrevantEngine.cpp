/*
 * Joins the parameter file, the relay, the display and logging behind one set of commands for the
 * front end. A Core holds the display, logging and relay. It lives either on the engine's own
 * thread, with an EngineOutbox carrying its notices and blocks back and its own copy of the
 * parameters, or beside the caller, sharing m_params. Most commands go through command(): it first
 * hands the current settings to the core, then runs the work through m_thread.call, then drains
 * the outbox so the notices that work caused reach the front end before it returns. Playback and
 * upload run as jobs that the front end shows while a worker feeds the relay.
 */
#include "engine/BrevantEngine.h"

#include "base/JobControl.h"
#include "base/OutputFile.h"
#include "engine/Playback.h"
#include "engine/Upload.h"
#include "serial/DeviceCatalog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>

// Wires the relay to the logging's writer and recorder, and reports every change of a side's state
// to logging; the log writer is given the effective user's name.
BrevantEngine::Core::Core(Parameters& params, Notices& notices, BlockSink& blocks)
    : display(params.display, blocks), logging(params, notices, relay),
      relay(params, notices, display) {
    logging.writer().setUserName(userName());
    relay.setLogWriter(&logging.writer());
    relay.setRecorder(&logging.recorder());
    relay.setSideStateHandler([this](Side side) { logging.sideStateChanged(side); });
}

// The formatter built here turns the core's output into display data for displaySink, and it
// serves as the core's block sink.
BrevantEngine::BrevantEngine(FrontEnd& frontEnd, DisplaySink& displaySink, Mode mode,
                             EngineOutbox::Overflow overflow)
    : m_frontEnd(frontEnd), m_currentPath(defaultParameterFile()),
      m_formatter(std::make_unique<TrafficFormatter>(m_params.display, displaySink)) {
    setUp(*m_formatter, mode, overflow);
}

// Blocks go straight to the caller's sink, and the core is always asked to run on its own thread.
BrevantEngine::BrevantEngine(FrontEnd& frontEnd, BlockSink& blocks, EngineOutbox::Overflow overflow)
    : m_frontEnd(frontEnd), m_currentPath(defaultParameterFile()) {
    setUp(blocks, Mode::OwnThread, overflow);
}

void BrevantEngine::setUp(BlockSink& blocks, Mode mode, EngineOutbox::Overflow overflow) {
    // The parameter file reports nothing itself: only the commands below tell the user.
    m_paramFile.setShowErrors(false);
    // If the thread cannot start, or mode asks for no thread, the else branch builds the core here
    // on m_params, with this object as its notices and blocks going directly to the sink.
    if (mode == Mode::OwnThread && m_thread.start()) {
        m_outbox = std::make_unique<EngineOutbox>(static_cast<Notices&>(*this), blocks, overflow,
                                                  kDisplayQueueBytes);
        // While the front end waits on a call to the engine's thread, the outbox is relieved, so a
        // full display queue cannot hold both threads.
        m_thread.setWhileWaiting([this] { m_outbox->relieve(); });
        // The engine's thread gets its own copy of the settings before its core is built, and
        // later copies arrive only through settingsChanged.
        m_engineParams = m_params;
        m_thread.call(
            [this] { m_core = std::make_unique<Core>(m_engineParams, *m_outbox, *m_outbox); });
    } else {
        m_core = std::make_unique<Core>(m_params, static_cast<Notices&>(*this), blocks);
    }
}

BrevantEngine::~BrevantEngine() {
    // The front end may be going already: nothing waits for it any more, and what the data
    // path still tells is not delivered.
    m_closing = true;
    // Closing the outbox and setting m_closing come before the core is destroyed, so anything the
    // core reports while shutting down is dropped.
    if (m_outbox)
        m_outbox->close();
    m_thread.call([this] { m_core.reset(); });
}

// The notices a worker should report to: the outbox when the core runs on its own thread, this
// object otherwise.
Notices& BrevantEngine::engineNotices() {
    return m_outbox ? static_cast<Notices&>(*m_outbox) : static_cast<Notices&>(*this);
}

// Settings are pushed before the work so it sees what the front end shows; the drain after it
// delivers the notices of the work before the command returns.
template <class F> auto BrevantEngine::command(F&& work) {
    settingsChanged();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        m_thread.call(std::forward<F>(work));
        if (m_outbox)
            m_outbox->drain();
    } else {
        auto result = m_thread.call(std::forward<F>(work));
        if (m_outbox)
            m_outbox->drain();
        return result;
    }
}

// Without a thread the core reads m_params itself, so only the frame rules need reapplying.
void BrevantEngine::settingsChanged() {
    if (!m_thread.running()) { // one set of settings for both
        m_core->relay.applyFrameRules();
        return;
    }
    // Copies of Qt's containers share their data until written: the copy is cheap, and the
    // engine's thread reads its own.
    m_thread.post([this, copy = m_params] {
        // Held data is released only when the exchange settings differ from those the engine's
        // thread had, and before its copy is replaced.
        if (!(copy.exchange == m_engineParams.exchange))
            m_core->relay.releaseHeld();
        m_engineParams = copy;
        m_core->relay.applyFrameRules();
    });
}

QString BrevantEngine::defaultParameterFile() {
    return QDir::current().filePath(QStringLiteral("Brevant.dat"));
}

QString BrevantEngine::userName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

bool BrevantEngine::loadAtStart() {
    const bool loaded = loadParameters(m_paramFile, m_currentPath, m_params);
    // Remembers a file that exists but could not be read, so that closing does not write the
    // defaults over it: file missing gives empty, loaded gives empty, present but unreadable gives
    // its path.
    m_unreadFile = loaded || !QFileInfo::exists(m_currentPath) ? QString() : m_currentPath;
    takeLogConfig();
    return loaded;
}

// Runs only before any parameter file was saved at the current path.
void BrevantEngine::choosePortsOnFirstStart() {
    if (QFileInfo::exists(m_currentPath))
        return;
    // Nothing saved yet: the default numbers only where the user linked them in the ports
    // folder, else USB adapters; never the kernel's console or a UART port that may have
    // nothing behind it.
    const DeviceCatalog::Choice choice = DeviceCatalog::preselected(
        DeviceCatalog::present(), {m_params.sideA.portNumber, m_params.sideB.portNumber});
    // Both sides take the catalogue's choice, which may keep the default numbers.
    m_params.sideA.portNumber = choice.sideA;
    m_params.sideB.portNumber = choice.sideB;
}

bool BrevantEngine::save(const QString& path) {
    // Edits still open in the front end are committed into m_params, and settingsChanged passes
    // them to the engine's thread before the file is written.
    m_frontEnd.commitEdits();
    settingsChanged();
    return saveParameters(m_paramFile, path, m_params, userName(), QDateTime::currentDateTime());
}

bool BrevantEngine::saveAtClose(QString* failure) {
    if (failure)
        failure->clear();
    if (startFileUnread())
        return false; // the user's file is worth more than the defaults that stand in for it
    if (save(m_currentPath))
        return true;
    // The failure text names the last system error, or EIO when the parameter file reports none.
    const int error = m_paramFile.lastSystemError();
    if (failure)
        *failure = OutputFile::failureText(QStringLiteral("parameter file"), m_currentPath,
                                           error != 0 ? error : EIO, QString());
    return false;
}

bool BrevantEngine::startFileUnread() const {
    // True only while the current path is still the unread start file; after Save As to another
    // path, closing saves again.
    return !m_unreadFile.isEmpty() && m_unreadFile == m_currentPath;
}

BrevantEngine::OpenResult BrevantEngine::cmdOpen() {
    // The question is asked only when a side has started; with none started the file dialog comes
    // at once.
    if (anyStarted() &&
        !m_frontEnd.askYesNo(QStringLiteral("This will close all serial ports and delete all "
                                            "output !\nDo you want to proceed ?"),
                             true))
        return OpenResult::Unchanged;
    const QString chosen = m_frontEnd.chooseFileToOpen(m_currentPath, QLatin1String(kFileFilter),
                                                       QLatin1String(kFileExtension));
    if (chosen.isEmpty())
        return OpenResult::Unchanged;
    const QString previous = m_currentPath;
    m_currentPath = chosen;
    // The settings in use change only when the whole file was read.
    const bool loaded = loadParameters(m_paramFile, m_currentPath, m_params);
    // After a full read, the new log configuration is taken, both sides stop and the display is
    // emptied.
    if (loaded) {
        m_unreadFile.clear();
        takeLogConfig();
        stop(Side::A);
        stop(Side::B);
        clearDisplay();
        return OpenResult::Loaded;
    }
    // On a failed read the previous path is restored, so later saves go to the file that was in
    // use.
    m_currentPath = previous;
    m_frontEnd.showMessage(
        QStringLiteral("Error while reading parameters !\nPlease check your adjustment !"));
    return OpenResult::Failed;
}

void BrevantEngine::cmdSave() {
    const bool saved = save(m_currentPath);
    // Saving over the unread start file clears the mark, so closing saves there too.
    if (saved && m_unreadFile == m_currentPath)
        m_unreadFile.clear(); // the user chose to replace it
    m_frontEnd.showMessage(saved ? QStringLiteral("Parameters successfully saved !")
                                 : QStringLiteral("Error saving parameters !!!"));
}

void BrevantEngine::cmdSaveAs() {
    const QString chosen = m_frontEnd.chooseFileToSave(m_currentPath, QLatin1String(kFileFilter),
                                                       QLatin1String(kFileExtension));
    if (chosen.isEmpty())
        return;
    // The probe neither empties an existing file (the save replaces it only when complete)
    // nor leaves a new one behind.
    const bool existed = QFileInfo::exists(chosen);
    LineFile probe;
    probe.setShowErrors(false);
    // Create-append mode opens the chosen path for writing without truncating it, which tells
    // whether the save can later create or replace it.
    if (!probe.openFile(chosen, LineFile::kModeCreateAppend)) {
        m_frontEnd.showMessage(QStringLiteral("Unable to create file !"));
        return;
    }
    probe.close();
    if (!existed)
        QFile::remove(chosen);
    m_currentPath = chosen;
    cmdSave();
}

QString BrevantEngine::startTitle() const {
    // The identifier, when set, is appended to the product name, as in the title below.
    return m_params.identifier.isEmpty()
               ? QStringLiteral("Brevant VSP Edition")
               : QStringLiteral("Brevant VSP Edition - %1").arg(m_params.identifier);
}

QString BrevantEngine::identifierTitle() const {
    return m_params.identifier.isEmpty() ? QStringLiteral("Brevant")
                                         : QStringLiteral("Brevant - %1").arg(m_params.identifier);
}

// ---- the sides ----

bool BrevantEngine::start(Side side) {
    // A started side is not started again and its panel is not committed.
    if (started(side))
        return true;
    // The panel's values are committed first, so the side starts with them.
    m_frontEnd.commitPanel(side);
    return command([this, side] { return m_core->relay.start(side); });
}

bool BrevantEngine::startSides(bool sideA, bool sideB) {
    if (sideA)
        m_frontEnd.commitPanel(Side::A);
    if (sideB)
        m_frontEnd.commitPanel(Side::B);
    return command([this, sideA, sideB] {
        // The && order means side B is tried only when side A started or was not asked for; if A
        // fails, B stays stopped.
        return (!sideA || m_core->relay.start(Side::A)) && (!sideB || m_core->relay.start(Side::B));
    });
}

Relay::RateTick BrevantEngine::tickRate() {
    // The display is behind when bytes were dropped since the last tick: 100 dropped then still
    // 100 gives false, 100 then 250 gives true.
    const qint64 dropped = droppedDisplayBytes();
    const bool behind = dropped != m_droppedAtTick;
    m_droppedAtTick = dropped;
    return m_core->relay.tickRate(behind);
}

void BrevantEngine::stop(Side side) {
    command([this, side] { m_core->relay.stop(side); });
}

void BrevantEngine::applyDtr(Side side) {
    settingsChanged();
    // Posted without waiting; settingsChanged goes first so the line is set with the current
    // values.
    m_thread.post([this, side] { m_core->relay.applyDtr(side); });
}

void BrevantEngine::applyRts(Side side) {
    settingsChanged();
    m_thread.post([this, side] { m_core->relay.applyRts(side); });
}

void BrevantEngine::applyAuto(Side side) {
    settingsChanged();
    m_thread.post([this, side] { m_core->relay.applyAuto(side); });
}

void BrevantEngine::resetTrigger() {
    settingsChanged();
    m_thread.post([this] { m_core->relay.resetTrigger(); });
}

bool BrevantEngine::networkOpen() {
    return m_thread.call([this] { return m_core->relay.network().anyOpen(); });
}

BrevantEngine::NetworkConnect BrevantEngine::networkConnect() {
    return m_thread.call([this] {
        const NetworkLink& link = m_core->relay.network();
        // Connecting is reported before a failed connection when both hold.
        return link.connecting()      ? NetworkConnect::UnderWay
               : link.connectFailed() ? NetworkConnect::Failed
                                      : NetworkConnect::Idle;
    });
}

// ---- the display ----

void BrevantEngine::setDisplayEnabled(bool on) {
    // Only the display switches; no settings are passed on.
    m_thread.post([this, on] { m_core->display.setEnabled(on); });
}

void BrevantEngine::clearDisplay() {
    command([this] { m_core->display.clear(); });
}

// ---- logging and the serial recorder ----

QString BrevantEngine::chooseNewFile(const QString& extension, const char* filter) {
    return m_frontEnd.chooseFileToSave(proposedLogFileName(extension, QDateTime::currentDateTime()),
                                       QLatin1String(filter), QStringLiteral("*.") + extension);
}

void BrevantEngine::cmdStartLog() {
    if (const QString path = chooseNewFile(QStringLiteral("log"), Logging::kLogFilter);
        !path.isEmpty())
        startLog(path);
}

bool BrevantEngine::startLog(const QString& path) {
    // command returns the work's result, so the work has run before the reference to path goes out
    // of scope.
    return command([this, &path] { return m_core->logging.startLog(path); });
}

void BrevantEngine::stopLog() {
    command([this] { m_core->logging.stopLog(); });
}

void BrevantEngine::cmdStartRecording() {
    if (const QString path = chooseNewFile(QStringLiteral("rec"), Logging::kRecorderFilter);
        !path.isEmpty())
        startRecording(path);
}

bool BrevantEngine::startRecording(const QString& path) {
    return command([this, &path] { return m_core->logging.startRecording(path); });
}

void BrevantEngine::stopRecording() {
    command([this] { m_core->logging.stopRecording(); });
}

bool BrevantEngine::startCapture(const QString& path, const QString& protocol, bool waitForReader,
                                 const RingRule& ring) {
    return command([this, &path, &protocol, waitForReader, &ring] {
        return m_core->logging.startCapture(path, protocol, waitForReader, ring);
    });
}

void BrevantEngine::stopCapture() {
    command([this] { m_core->logging.stopCapture(); });
}

void BrevantEngine::reopenFiles() {
    command([this] { m_core->logging.reopenFiles(); });
}

void BrevantEngine::takeLogConfig() {
    command([this] { m_core->logging.takeConfig(); });
}

Logging::PlaybackResult BrevantEngine::cmdPlayback() {
    // Playback is refused while recording.
    if (isRecording()) {
        m_frontEnd.showMessage(
            QStringLiteral("Please stop the current recording before playback !"));
        return Logging::PlaybackResult::NotStarted;
    }
    const QString path = m_frontEnd.chooseFileToOpen(
        QString(), QLatin1String(Logging::kRecorderFilter), QStringLiteral("*.rec"));
    if (path.isEmpty())
        return Logging::PlaybackResult::NotStarted;
    return playFile(path);
}

Logging::PlaybackResult BrevantEngine::playFile(const QString& path) {
    // The record count comes from the engine's thread; zero or less means there is nothing to play
    // and nothing was started.
    const qint64 records = command([this, &path] { return m_core->logging.openPlayback(path); });
    if (records <= 0)
        return Logging::PlaybackResult::NotStarted;

    // The worker waits and reads the file; each byte is sent on the engine's thread, so that
    // it cannot interleave with a write of the relay.
    Logging& logging = m_core->logging;
    JobControl job(JobControl::Kind::Playback);
    if (m_thread.running())
        job.setWorkContext(m_thread.context());
    Playback playback(job, engineNotices(), logging.playbackFile(), records,
                      [&logging](char byte) { return logging.playByte(byte); });
    if (!playback.start()) {
        // The playback file is closed on the engine's thread when the worker cannot start.
        m_thread.call([&logging] { logging.playbackFile().close(); });
        return Logging::PlaybackResult::NotStarted;
    }
    // The job is made known to logging for the time it runs and withdrawn after the worker has
    // joined.
    m_thread.call([&logging, &job] { logging.setPlayback(&job); });
    runJob(job, [&] { playback.join(); });
    m_thread.call([&logging] { logging.setPlayback(nullptr); });
    if (m_outbox)
        m_outbox->drain();
    switch (playback.result()) {
    case Playback::Result::Completed:
        return Logging::PlaybackResult::Completed;
    case Playback::Result::Failed:
        return Logging::PlaybackResult::Failed;
    // Any result other than Completed or Failed counts as aborted.
    default:
        return Logging::PlaybackResult::Aborted;
    }
}

void BrevantEngine::runJob(JobControl& job, const std::function<void()>& join) {
    // The front end runs the job; it may return before the worker ends.
    m_frontEnd.runJob(job);
    // A front end that let go before the end: the worker is stopped, serving the event loop
    // meanwhile.
    if (!job.isFinished()) {
        job.requestAbort();
        // Waits in slices of at most 10 ms of event handling and 1 ms of sleep until the worker
        // finishes or is shut down, so the worker is not joined while still running.
        while (!job.isFinished() && !job.isShutDown()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
    }
    join();
    // Lets the engine's thread pass hand-overs of the job that a shutdown dropped.
    m_thread.call([] {});
}

// ---- the terminal ----

bool BrevantEngine::startTerminal() {
    return command([this] { return m_core->relay.startTerminal(); });
}

void BrevantEngine::terminalSend(const terminal::TerminalKeyboard::Output& output) {
    if (output.empty())
        return;
    settingsChanged();
    // The pending count covers the echo and every block: an echo of 3 bytes with blocks of 2 and 5
    // bytes gives 10.
    qint64 size = output.echo.size();
    for (const QByteArray& block : output.blocks)
        size += block.size();
    m_terminalPending += size;
    m_thread.post([this, output, size] {
        if (!m_discardTerminalInput) {
            QByteArrayView echo = output.echo;
            // With no blocks the echo is only captured by the terminal; otherwise it goes with the
            // first block alone.
            if (output.blocks.isEmpty())
                m_core->relay.terminal().capture(echo);
            for (const QByteArray& block : output.blocks) {
                m_core->relay.terminalInput(block, echo);
                echo = {};
            }
        }
        // Lowered even when the input was discarded, so the count returns to what it was.
        m_terminalPending -= size;
    });
}

void BrevantEngine::endTerminalInput() {
    settingsChanged();
    // Posted behind any terminal input already waiting, so side B stops after that input.
    m_thread.post([this] { m_core->relay.stop(Side::B); });
}

bool BrevantEngine::startDownload(const QString& path) {
    return command([this, &path] { return m_core->relay.terminal().startDownload(path); });
}

void BrevantEngine::stopDownload() {
    command([this] { m_core->relay.terminal().stopDownload(); });
}

BrevantEngine::UploadResult BrevantEngine::uploadFile(const QString& path) {
    // An empty path means nothing was chosen and no message is shown.
    if (path.isEmpty())
        return UploadResult::NotStarted;
    if (!QFileInfo(path).isFile()) {
        m_frontEnd.showMessage(QStringLiteral("File not found !!!"));
        return UploadResult::NotStarted;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_frontEnd.showMessage(QStringLiteral("Unable to open file !!!"));
        return UploadResult::NotStarted;
    }
    settingsChanged();
    const TerminalSettings& settings = m_params.terminal;
    JobControl job(JobControl::Kind::Upload);
    if (m_thread.running())
        job.setWorkContext(m_thread.context());
    Relay& relay = m_core->relay;
    // The pause and chunk size are bounded by terminal::kMaxPauseMs and terminal::kMaxChunk before
    // the upload uses them.
    Upload upload(
        job, engineNotices(), file, settings.uploadDelay,
        terminal::delayValue(settings.delayMs, terminal::kMaxPauseMs),
        terminal::delayValue(settings.delayBytes, terminal::kMaxChunk),
        [&relay](const QByteArray& block) { relay.terminalInput(block); }, path);
    if (!upload.start())
        return UploadResult::NotStarted;
    runJob(job, [&] { upload.join(); });
    if (m_outbox)
        m_outbox->drain();
    // Any result other than Completed or Failed counts as aborted.
    switch (upload.result()) {
    case Upload::Result::Completed:
        return UploadResult::Completed;
    case Upload::Result::Failed:
        return UploadResult::Failed;
    default:
        return UploadResult::Aborted;
    }
}

void BrevantEngine::closeDown(bool save) {
    // Input still waiting for the engine goes nowhere.
    m_discardTerminalInput = true;
    command([this] {
        m_discardTerminalInput = false; // what waited before this command has been dropped
        m_core->relay.endFrames();      // the last frames are logged, checked and captured
        m_core->logging.closeDown();    // logging, then the recorder
        m_core->relay.stop(Side::A);
        m_core->relay.stop(Side::B);
    });
    QString failure;
    // When the start file was never read, saveAtClose returns false with an empty text, so no
    // failure is reported.
    if (save && !saveAtClose(&failure) && !failure.isEmpty())
        fileWriteFailed(failure);
}

// ---- notices, on the front end's thread ----

void BrevantEngine::forward(Call call) {
    // Once closing has begun, notices are dropped instead of reaching a front end that may be
    // gone.
    if (!m_closing)
        call(m_frontEnd);
}

void BrevantEngine::showLineSettings(Side side, const SerialLine& line) {
    (side == Side::A ? m_params.sideA : m_params.sideB).takeLine(line);
    ForwardingNotices::showLineSettings(side, line);
}

// The question repeats until the port is free or the user cancels; after Cancel the port
// stays (a program may still use it) until the side starts again or Brevant ends.
void BrevantEngine::virtualPortHeld(Side side, const QString& question) {
    if (m_closing)
        return;
    while (m_frontEnd.askOkCancel(question)) {
        // A true result means the port was freed and the question ends; false asks again.
        if (m_thread.call([this, side] { return m_core->relay.closeHeldVirtual(side); }))
            return;
    }
}
