#pragma once

#include "serial/FrameRule.h"

#include <QByteArray>
#include <QtGlobal>

// Cuts one side's stream into frames by its FrameRule. Blocks go in as they were read, with
// the time of the read; what comes out is the same bytes in pieces, each within one frame, and
// each frame once it ended, whole (up to FrameRule::kMaxFrame bytes; a longer frame is cut
// there and the rest goes on as a new frame marked as cut).
//
// A pause can only be measured between reads: bytes that one read returned belong to one
// frame. A frame under the pause rule ends when the next block comes after the pause, when
// the owner calls endFrame() (the other side sent, the pause passed by the clock, the side
// stops). Delimiter and length frames end with their last byte.
//
// A delimiter that begins frames may come split over two reads: its first bytes are then held
// back (not yet handed out) until the next block or endFrame() shows whether they begin one.
class Framer {
public:
    struct Piece {
        const char* data;
        int count;
        bool startsFrame; // the first piece of a frame
        bool afterCut;    // ... of one that goes on where a frame was cut at the longest
        qint64 stampUs;   // when the read that brought these bytes returned
    };
    struct Frame {
        const QByteArray& bytes;
        qint64 firstStampUs; // the read of its first byte
        bool cut;            // ended at the longest frame, not by the rule
    };
    // Where the pieces and frames go, in stream order: a frame's end comes before the first
    // piece of the next frame.
    class Output {
    public:
        virtual ~Output() = default;
        virtual void framePiece(const Piece& piece) = 0;
        virtual void frameEnded(const Frame& frame) = 0;
    };

    // A new rule (and the pause it means in microseconds at the side's line); an open frame is
    // forgotten, held bytes are dropped. Call endFrame() first to keep them.
    void setRule(const FrameRule& rule, qint64 gapUs);
    const FrameRule& rule() const { return m_rule; }
    bool active() const { return m_rule.active(); }
    qint64 gapUs() const { return m_gapUs; }

    void feed(const char* data, int count, qint64 stampUs, Output& out);
    // Hands out held bytes and ends the open frame, if there is one.
    void endFrame(Output& out);
    // Hands out held bytes as bytes of the open frame (no delimiter came after them in time).
    void releaseHeld(Output& out);

    // A frame of the pause rule is open: the pause, measured by the owner's clock, ends it.
    bool waitsForPause() const { return m_rule.kind == FrameRule::Kind::Gap && m_open; }
    bool holding() const { return !m_held.isEmpty(); }
    // Bytes of a frame that has not ended: an open frame, or held bytes.
    bool unfinished() const { return m_open || holding(); }
    // The read of the newest byte handed out, and of the held bytes.
    qint64 lastStampUs() const { return m_lastUs; }
    qint64 heldStampUs() const { return m_heldUs; }

private:
    // Hands out `count` bytes that continue or start the open frame, cutting it at the longest
    // unless `endsAfter` (the rule ends it after these bytes anyway).
    void handOut(const char* data, int count, qint64 stampUs, Output& out, bool endsAfter);
    void close(Output& out, bool cut);
    // Where the next frame boundary lies in data[0, count): the count of bytes that belong to
    // the open frame (or, for a delimiter that begins frames, before the next one), or -1 when
    // there is none in this block.
    int nextBoundary(const char* data, int count) const;
    // Where a delimiter that begins frames is looked for in data[0, count): behind the
    // bytes that begin the frame that is about to begin.
    int searchFrom(const char* data, int count) const;
    // The longest tail of data[from, count) that may begin a delimiter that begins frames.
    int heldTail(const char* data, int count, int from) const;
    void feedBlock(const char* data, int count, qint64 stampUs, Output& out);

    FrameRule m_rule;
    qint64 m_gapUs = 0;
    QByteArray m_frame;  // the open frame's bytes
    QByteArray m_held;   // the first bytes of a delimiter that may begin the next frame
    QByteArray m_joined; // held bytes and the block after them
    qint64 m_firstUs = 0;
    qint64 m_lastUs = 0;
    qint64 m_heldUs = 0;
    bool m_open = false;
    bool m_afterCut = false;
};
