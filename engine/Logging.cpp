#include "engine/Logging.h"

#include "base/JobControl.h"
#include "engine/Relay.h"
#include "serial/PortResolver.h"
#include "settings/ParameterFile.h"

namespace {

const QString kUnableToCreate = QStringLiteral("Unable to create file, sorry !");

} // namespace

Logging::Logging(Parameters& params, Notices& notices, Relay& relay)
    : m_params(params), m_notices(notices), m_relay(relay) {
    m_writer.setMessageSink(&m_notices);
    m_recorder.setMessageSink(&m_notices);
    m_capture.setMessageSink(&m_notices);
    m_writer.setConfig(m_params.log, m_params.display.symbols);
    m_playFile.setShowErrors(false); // only the command reports
    m_blink.setInterval(kBlinkMs);
    QObject::connect(&m_blink, &QTimer::timeout, &m_blink, [this] { blink(); });
}

Logging::~Logging() {
    if (m_job)
        m_job->shutDown(); // a playback still running ends with its Playback object
}

void Logging::takeConfig() {
    m_writer.setConfig(m_params.log, m_params.display.symbols);
}

bool Logging::startLog(const QString& path) {
    forgetEnded();
    if (!m_writer.startLog(path, m_params.identifier)) {
        // A name that cannot take numbered files says why; the file layer told any other cause.
        m_notices.showMessage(m_writer.failureCause().isEmpty() ? kUnableToCreate
                                                                : m_writer.failureCause());
        return false;
    }
    setIndicator(Notices::Indicator::Logging, true);
    stateChanged();
    return true;
}

// The indicator goes before the writer stops, so that a row the writer cannot write at the
// end is told after it, as a failed write in the traffic is.
void Logging::stopLog() {
    forgetEnded();
    setIndicator(Notices::Indicator::Logging, false);
    m_writer.stopLog();
    stateChanged();
}

// A recording that still runs is stopped first, as "Stop" does.
bool Logging::startRecording(const QString& path) {
    if (recording())
        stopRecording();
    forgetEnded();
    if (!m_recorder.start(path)) {
        m_notices.showMessage(kUnableToCreate);
        return false;
    }
    setIndicator(Notices::Indicator::Recorder, true);
    stateChanged();
    return true;
}

void Logging::stopRecording() {
    forgetEnded();
    setIndicator(Notices::Indicator::Recorder, false);
    m_recorder.stop(); // a failure to close is told by the recorder
    stateChanged();
}

// The writer and the recorder hide their indicator themselves when they end at a failed write:
// one that no longer runs is not shown, whatever was last set here.
void Logging::forgetEnded() {
    if (!logging())
        m_loggingShown = false;
    if (!recording())
        m_recorderShown = false;
    if (!capturing())
        m_captureShown = false;
}

QString Logging::captureDescription(const PortSettings& side, bool terminal) {
    if (terminal)
        return QStringLiteral("Terminal");
    QString text = portLabel(side);
    if (side.useSerial && !side.useVirtual) {
        const QString device = PortResolver::deviceForPort(side.portNumber);
        if (!device.isEmpty())
            text += QLatin1Char(' ') + device;
        text += QLatin1Char(' ') + side.line().text();
    }
    return text;
}

bool Logging::startCapture(const QString& path, const QString& protocol, bool waitForReader,
                           const RingRule& ring) {
    if (m_capture.active())
        stopCapture();
    forgetEnded();
    const bool terminal = m_relay.terminalMode();
    if (!m_capture.open(path, protocol, captureDescription(m_params.sideA, false),
                        captureDescription(m_params.sideB, terminal), waitForReader, ring)) {
        m_notices.showMessage(m_capture.failureCause());
        return false;
    }
    m_relay.setCapture(&m_capture);
    setIndicator(Notices::Indicator::Capture, true);
    stateChanged();
    return true;
}

void Logging::reopenFiles() {
    if (m_writer.ringActive()) {
        m_writer.startNextFile(); // a failure ends logging and is told by the writer
    } else if (m_writer.active() && !m_writer.followMovedFile()) {
        setIndicator(Notices::Indicator::Logging, false); // the writer told why
        stateChanged();
    }
    if (m_capture.ringActive()) {
        m_capture.startNextFile();
    } else if (m_capture.active() && !m_capture.live() && m_capture.fileMoved()) {
        const QString path = m_capture.path();
        const QString protocol = m_capture.protocol();
        stopCapture();
        startCapture(path, protocol, false);
    }
}

void Logging::stopCapture() {
    m_relay.setCapture(nullptr); // the open frames end into the capture first
    m_capture.close();           // a failure to write the rest is told through the sink
    setIndicator(Notices::Indicator::Capture, false);
    stateChanged();
}

qint64 Logging::openPlayback(const QString& path) {
    if (recording()) {
        m_notices.showMessage(
            QStringLiteral("Please stop the current recording before playback !"));
        return 0;
    }
    if (m_job)
        return 0; // one playback at a time
    if (!m_playFile.openFile(path, LineFile::kModeRead)) {
        m_notices.showMessage(QStringLiteral("Unable to open file, sorry !"));
        return 0;
    }
    const qint64 records = recorder::checkFile(m_playFile);
    if (records <= 0) {
        m_notices.showMessage(QStringLiteral("Error during checking recorder file"));
        m_playFile.close();
        return 0;
    }
    return records;
}

// On the engine's thread, so the write cannot interleave with a write of the relay, and the
// display and the log see the byte in the order of the traffic. Side A's state is read for
// every byte: a side stopped during playback ends it instead of showing bytes that went
// nowhere.
bool Logging::playByte(char byte) {
    if (m_relay.started(Side::A) && m_relay.serialOpen(Side::A)) {
        QString error; // a failed write loses the byte, as a relay write does
        m_relay.port(Side::A).write(&byte, 1, error);
        m_relay.showAndLog(Side::A, &byte, 1);
        return true;
    }
    if (m_relay.started(Side::A) && m_relay.virtualOpen(Side::A)) {
        m_relay.virtualPort(Side::A).write(&byte, 1);
        m_relay.showAndLog(Side::A, &byte, 1);
        return true;
    }
    m_notices.showMessage(QStringLiteral("Comport A is not open for serial connection !"));
    return false;
}

void Logging::sideStateChanged(Side side) {
    if (m_relay.started(side)) {
        const QString label = side == Side::B && m_relay.terminalMode()
                                  ? QStringLiteral("Terminal")
                                  : portLabel(side == Side::A ? m_params.sideA : m_params.sideB);
        if (side == Side::A)
            m_writer.setLabelA(label);
        else
            m_writer.setLabelB(label);
    }
    if (m_relay.anyStarted()) {
        if (!m_blink.isActive())
            m_blink.start();
    } else {
        m_blink.stop();
    }
    showIndicators();
}

void Logging::stateChanged() {
    m_notices.loggingStateChanged();
    tellRunningFiles();
}

// A writer that ended at a failed write is no longer named (blink() looks again while a side
// runs).
void Logging::tellRunningFiles() {
    QStringList running;
    if (logging())
        running << QStringLiteral("Log: %1").arg(m_writer.path());
    if (capturing())
        running << QStringLiteral("Capture: %1").arg(m_capture.path());
    const QString text = running.join(QStringLiteral("   "));
    if (text == m_runningFiles)
        return;
    m_runningFiles = text;
    m_notices.showRunningFiles(text);
}

void Logging::blink() {
    forgetEnded();
    tellRunningFiles();
    if (logging())
        setIndicator(Notices::Indicator::Logging, !m_loggingShown);
    if (recording() && m_relay.started(Side::A))
        setIndicator(Notices::Indicator::Recorder, !m_recorderShown);
}

void Logging::showIndicators() {
    forgetEnded();
    if (!m_blink.isActive())
        setIndicator(Notices::Indicator::Logging, logging());
    if (!m_blink.isActive() || !m_relay.started(Side::A))
        setIndicator(Notices::Indicator::Recorder, recording());
}

void Logging::setIndicator(Notices::Indicator which, bool visible) {
    bool& shown = which == Notices::Indicator::Logging    ? m_loggingShown
                  : which == Notices::Indicator::Recorder ? m_recorderShown
                                                          : m_captureShown;
    if (shown == visible)
        return;
    shown = visible;
    m_notices.showIndicator(which, visible);
}

void Logging::closeDown() {
    if (m_job)
        m_job->requestAbort();
    if (logging())
        stopLog();
    if (m_capture.active())
        stopCapture();
    m_relay.setCapture(nullptr); // also one that ended at a failed write
    if (recording())
        stopRecording();
}
