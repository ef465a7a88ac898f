#include "engine/Relay.h"
#include "logging/LogWriter.h"
#include "settings/ParameterFile.h"
#include "traffic/TrafficDisplay.h"

#include <algorithm>

// Frames: each side's stream is cut by its rule on the way to the display, the log and the
// capture; a frame that ended is checked (Modbus RTU) and captured.

void Relay::applyFrameRules() {
    for (Side side : {Side::A, Side::B}) {
        const PortSettings& cfg = settings(side);
        Framer& cutter = framer(side);
        const qint64 gapUs = cfg.frames.gapMicroseconds(cfg.line());
        if (cutter.rule() == cfg.frames && cutter.gapUs() == gapUs)
            continue;
        cutter.endFrame(frameOutput(side));
        cutter.setRule(cfg.frames, gapUs);
    }
}

void Relay::setCapture(FrameSink* capture) {
    endFrames();
    m_capture = capture;
}

void Relay::endFrames() {
    for (Side side : {Side::A, Side::B})
        framer(side).endFrame(frameOutput(side));
}

void Relay::framePiece(Side side, const Framer::Piece& piece) {
    const bool starts = piece.startsFrame && framer(side).active();
    if (starts) {
        FrameStart start;
        start.stampUs = piece.stampUs;
        start.pauseUs = m_lastByteUs < 0 ? -1 : std::max<qint64>(0, piece.stampUs - m_lastByteUs);
        start.afterCut = piece.afterCut;
        m_display.startFrame(side, start);
    }
    m_lastByteUs = piece.stampUs;
    showPiece(side, piece.data, piece.count, starts);
}

void Relay::frameEnded(Side side, const Framer::Frame& frame) {
    const int length = int(frame.bytes.size());
    if (framer(side).active() && framer(side).rule().modbus) {
        const ModbusCheck check = ModbusCheck::of(frame.bytes.constData(), length);
        if (check.good) {
            ++m_goodFrames;
        } else {
            ++m_badFrames;
            m_display.markBadFrame(side, length, check.text());
        }
    }
    if (m_capture)
        m_capture->writeFrame(side, frame.firstStampUs, frame.bytes.constData(), length, frame.cut);
}

void Relay::armFrameTimer() {
    if (m_frameTimer.isActive())
        return;
    // Frames need not end to the microsecond: the next frame begins its row when it comes.
    // This only ends the last one of a burst for the check and the capture.
    static constexpr qint64 kLeastWaitUs = 10000;
    qint64 waitUs = kReleaseMs * 1000;
    for (Side side : {Side::A, Side::B}) {
        const Framer& cutter = framer(side);
        if (cutter.waitsForPause())
            waitUs = std::min(waitUs, std::max(kLeastWaitUs, cutter.gapUs()));
    }
    m_frameTimer.start(int((waitUs + 999) / 1000));
}

void Relay::checkQuietFrames() {
    const qint64 now = monotonicUs();
    bool open = false;
    for (Side side : {Side::A, Side::B}) {
        Framer& cutter = framer(side);
        if (cutter.holding() && now - cutter.heldStampUs() >= kReleaseMs * 1000)
            cutter.releaseHeld(frameOutput(side));
        if (cutter.waitsForPause() && now - cutter.lastStampUs() >= cutter.gapUs())
            cutter.endFrame(frameOutput(side));
        open = open || cutter.holding() || cutter.waitsForPause();
    }
    if (open)
        armFrameTimer();
}
