#pragma once

#include <QByteArray>
#include <QtGlobal>

// Cuts the byte stream of the network link into frames: a type byte (0 = data), the payload
// length as two bytes, most significant first, then the payload. The payload of a data frame
// is handed on whole, or in pieces of kMaxBlock bytes when it is longer; frames of another
// type are read and ignored. Bytes may arrive cut anywhere: a frame is kept across calls
// until it is complete.
class FrameDecoder {
public:
    static constexpr int kMaxBlock = 10240;
    static constexpr int kHeaderSize = 3;

    // Where the decoder hands what it found.
    class Handler {
    public:
        virtual ~Handler() = default;
        // A data frame's payload, or a full piece of an over-long one; false stops the
        // decoding at once (the rest of the call's bytes are not taken).
        virtual bool framePayload(const char* data, int count) = 0;
        // The header of a data frame longer than kMaxBlock was read.
        virtual void overlongFrame(int length) = 0;
        // The header of a frame whose type is not 0 was read: its `length` bytes are skipped.
        virtual void unknownFrame(int type, int length) = 0;
    };

    FrameDecoder() { m_payload.reserve(kMaxBlock); }

    // Takes bytes of the stream and returns how many it took. With `stopAfterEmpty` it stops
    // directly behind a frame of length 0; it also stops when the handler asks to.
    qsizetype feed(const char* data, qsizetype size, bool stopAfterEmpty, Handler& handler);

    // Forgets the frame begun, with its payload collected so far.
    void reset();

    // Bytes of a frame begun and not complete.
    bool midFrame() const { return m_headerCount > 0; }

private:
    bool deliver(Handler& handler);

    unsigned char m_header[kHeaderSize] = {};
    int m_headerCount = 0;
    int m_remaining = 0;  // payload bytes of the frame still to come
    QByteArray m_payload; // payload collected for the handler (at most kMaxBlock)
};
