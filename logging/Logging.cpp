/*
 * Ties logging, recording and playback to the front end's commands. It starts and stops the log
 * writer and the recorder, and keeps the front end's two indicators in step with them.
 * setIndicator forwards only changes of m_loggingShown and m_recorderShown; while any side is
 * started, a timer flips them so they blink. Playback plays a recorder file out through side A
 * using a JobControl and a Playback on playFile's stack; m_job points at the job only during the
 * run, so the destructor and closeDown can abort it.
 */
#include "logging/Logging.h"

#include "settings/ParameterFile.h"
#include "terminal/JobControl.h"
#include "traffic/Relay.h"
#include "traffic/TrafficDisplay.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const QString kUnableToCreate = QStringLiteral("Unable to create file, sorry !");

} // namespace

Logging::Logging(Parameters& params, FrontEnd& frontEnd, TrafficDisplay& display, Relay& relay)
    : m_params(params), m_frontEnd(frontEnd), m_display(display), m_relay(relay) {
    m_writer.setMessageSink([this](const QString& message) { m_frontEnd.showMessage(message); });
    m_writer.SetConfig(m_params.log, m_params.symbols);
    m_playFile.SetShowErrors(false); // only the command reports
    m_blink.setInterval(kBlinkMs);
    // m_blink is also the context object, so the connection goes away with the timer.
    QObject::connect(&m_blink, &QTimer::timeout, &m_blink, [this] { blink(); });
}

Logging::~Logging() {
    if (m_job)
        m_job->shutDown(); // a playback still running ends with its Playback object
}

// A fixed prefix, then the local date and minute as yyMMdd_HHmm, then the given extension.
QString Logging::proposedFileName(const QString& extension, const QDateTime& now) {
    return QStringLiteral("Brevant_%1.%2")
        .arg(now.toString(QStringLiteral("yyMMdd_HHmm")), extension);
}

void Logging::takeConfig() {
    // The writer copies the configuration, so changes to m_params.log reach it only through this
    // call.
    m_writer.SetConfig(m_params.log, m_params.symbols);
}

void Logging::cmdStartLog() {
    const QString path = m_frontEnd.chooseFileToSave(
        proposedFileName(QStringLiteral("log"), QDateTime::currentDateTime()),
        QLatin1String(kLogFilter), QStringLiteral("*.log"));
    // An empty path means the dialog was cancelled, and nothing happens.
    if (!path.isEmpty())
        startLog(path);
}

bool Logging::startLog(const QString& path) {
    // On a refusal only this fixed message is added here; the indicator and logging state change
    // only on success.
    if (!m_writer.StartLog(path, m_params.identifier)) {
        m_frontEnd.showMessage(kUnableToCreate);
        return false;
    }
    setIndicator(FrontEnd::Indicator::Logging, true);
    m_frontEnd.loggingStateChanged();
    return true;
}

void Logging::stopLog() {
    // The indicator goes off even when the last row could not be written.
    m_writer.StopLog();
    setIndicator(FrontEnd::Indicator::Logging, false);
    m_frontEnd.loggingStateChanged();
}

void Logging::cmdStartRecording() {
    const QString path = m_frontEnd.chooseFileToSave(
        proposedFileName(QStringLiteral("rec"), QDateTime::currentDateTime()),
        QLatin1String(kRecorderFilter), QStringLiteral("*.rec"));
    if (!path.isEmpty())
        startRecording(path);
}

bool Logging::startRecording(const QString& path) {
    if (!m_recorder.start(path)) {
        m_frontEnd.showMessage(kUnableToCreate);
        return false;
    }
    setIndicator(FrontEnd::Indicator::Recorder, true);
    m_frontEnd.loggingStateChanged();
    return true;
}

void Logging::stopRecording() {
    m_recorder.stop();
    setIndicator(FrontEnd::Indicator::Recorder, false);
    m_frontEnd.loggingStateChanged();
}

Logging::PlaybackResult Logging::cmdPlayback() {
    // Checked before the dialog, so the user is not asked for a file in vain; playFile checks
    // again because it can be called directly.
    if (recording()) {
        m_frontEnd.showMessage(
            QStringLiteral("Please stop the current recording before playback !"));
        return PlaybackResult::NotStarted;
    }
    const QString path = m_frontEnd.chooseFileToOpen(QString(), QLatin1String(kRecorderFilter),
                                                     QStringLiteral("*.rec"));
    if (path.isEmpty())
        return PlaybackResult::NotStarted;
    return playFile(path);
}

Logging::PlaybackResult Logging::playFile(const QString& path) {
    if (recording()) {
        m_frontEnd.showMessage(
            QStringLiteral("Please stop the current recording before playback !"));
        return PlaybackResult::NotStarted;
    }
    if (m_job)
        return PlaybackResult::NotStarted; // one playback at a time
    if (!m_playFile.OpenFile(path, CFileNeu::kModeRead)) {
        m_frontEnd.showMessage(QStringLiteral("Unable to open file, sorry !"));
        return PlaybackResult::NotStarted;
    }
    // A count of zero or less means the file is unusable; it is closed before returning.
    const qint32 records = recorder::checkFile(m_playFile);
    if (records <= 0) {
        m_frontEnd.showMessage(QStringLiteral("Error during checking recorder file"));
        m_playFile.Close();
        return PlaybackResult::NotStarted;
    }

    JobControl job(JobControl::Kind::Playback);
    Playback playback(
        job, m_playFile, records, [this](char byte) { return playByte(byte); },
        [this](const QString& message) { m_frontEnd.showMessage(message); });
    if (!playback.start()) {
        m_playFile.Close();
        return PlaybackResult::NotStarted;
    }
    // Set only for the run, so closeDown and the destructor reach the job exactly while it can
    // run.
    m_job = &job;
    m_frontEnd.runJob(job);
    // A front end that let go before the end: the worker is stopped, serving its hand-overs
    // meanwhile.
    if (!job.isFinished()) {
        job.requestAbort();
        // Events are handled every 10 ms, which lets pending playByte calls on this thread finish,
        // until the worker ends or shuts down.
        while (!job.isFinished() && !job.isShutDown()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
    }
    playback.join();
    // Cleared before returning, because the job object dies with this call.
    m_job = nullptr;
    switch (playback.result()) {
    case Playback::Result::Completed:
        return PlaybackResult::Completed;
    case Playback::Result::Failed:
        return PlaybackResult::Failed;
    // Any other result counts as aborted.
    default:
        return PlaybackResult::Aborted;
    }
}

// On the main thread, so the write cannot interleave with a write of the relay, and the
// display and the log see the byte in the order of the traffic. Side A's state is read for
// every byte: a side stopped during playback ends it instead of showing bytes that went
// nowhere.
Playback::Sent Logging::playByte(char byte) {
    // A serial port is preferred over a virtual one; the byte is shown on side A's display either
    // way.
    if (m_relay.started(Side::A) && m_relay.serialOpen(Side::A)) {
        QString error; // a failed write loses the byte, as a relay write does
        m_relay.port(Side::A).WritePort(&byte, 1, error);
        m_display.show(Side::A, &byte, 1);
        return Playback::Sent::Yes;
    }
    if (m_relay.started(Side::A) && m_relay.virtualOpen(Side::A)) {
        m_relay.virtualPort(Side::A).write(&byte, 1);
        m_display.show(Side::A, &byte, 1);
        return Playback::Sent::Yes;
    }
    // A NotOpen result makes the playback stop rather than send into nothing.
    m_frontEnd.showMessage(QStringLiteral("Comport A is not open for serial connection !"));
    return Playback::Sent::NotOpen;
}

void Logging::sideStateChanged(Side side) {
    // Labels are updated only when a side starts, so a stopped side keeps its last label in the
    // log.
    if (m_relay.started(side)) {
        const QString label = portLabel(side == Side::A ? m_params.sideA : m_params.sideB);
        if (side == Side::A)
            m_writer.SetLabelA(label);
        else
            m_writer.SetLabelB(label);
    }
    // The blink timer runs exactly while some side is started.
    if (m_relay.anyStarted()) {
        if (!m_blink.isActive())
            m_blink.start();
    } else {
        m_blink.stop();
    }
    showIndicators();
}

void Logging::blink() {
    if (logging())
        setIndicator(FrontEnd::Indicator::Logging, !m_loggingShown);
    // The recorder indicator blinks only while side A is started; otherwise showIndicators holds
    // it steady.
    if (recording() && m_relay.started(Side::A))
        setIndicator(FrontEnd::Indicator::Recorder, !m_recorderShown);
}

void Logging::showIndicators() {
    // Without blinking, each indicator simply shows whether its function is running.
    if (!m_blink.isActive())
        setIndicator(FrontEnd::Indicator::Logging, logging());
    if (!m_blink.isActive() || !m_relay.started(Side::A))
        setIndicator(FrontEnd::Indicator::Recorder, recording());
}

void Logging::setIndicator(FrontEnd::Indicator which, bool visible) {
    bool& shown = which == FrontEnd::Indicator::Logging ? m_loggingShown : m_recorderShown;
    // Only changes reach the front end, which also keeps the blink state and the shown state the
    // same.
    if (shown == visible)
        return;
    shown = visible;
    m_frontEnd.showIndicator(which, visible);
}

void Logging::closeDown() {
    // The playback is asked to stop first; then the log's last row and the recording are written
    // out.
    if (m_job)
        m_job->requestAbort();
    if (logging())
        stopLog();
    if (recording())
        stopRecording();
}
