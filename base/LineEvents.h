#pragma once

#include <QString>
#include <vector>

// What a serial driver reports in the received stream besides data: a break, a byte received
// with a framing or a parity error, bytes it lost to an overrun.
struct LineEvent {
    enum class Kind { Break, Framing, Parity, Overrun };
    Kind kind = Kind::Break;
    // Where it stands in the block: a break and an overrun before the byte at `offset`, a
    // framing or parity error at that byte (which is relayed as received).
    int offset = 0;
    unsigned char byte = 0; // framing and parity errors: the byte as received
    int lost = 0;           // overrun: bytes lost by the driver

    // "Break", "Framing error (0x41 as received)", "Parity error (0x41 as received)",
    // "Overrun: 3 bytes lost by the driver"
    QString text() const;
    // The data bytes the event covers: 1 for a byte received with an error, else 0.
    int length() const { return kind == Kind::Framing || kind == Kind::Parity ? 1 : 0; }

    bool operator==(const LineEvent&) const = default;
};

// Takes the driver's marks out of a received stream read with PARMRK: a data 0xFF comes as
// FF FF, a break as FF 00 00, a byte with a framing or parity error x as FF 00 x. A mark may
// be split across reads; what is left of one waits for the next block.
class LineMarkDecoder {
public:
    // The most bytes a block's decoded data can exceed the block by (a mark begun in the
    // block before).
    static constexpr int kCarry = 2;

    // Decodes `count` bytes at `in` into `out`, which may be `in - kCarry` (it never
    // overtakes the input). Appends the events with offsets into `out`; an error byte is
    // named a parity error when `parityOn`, else a framing error (the caller may know
    // better). Returns the data bytes written.
    int decode(const char* in, int count, char* out, bool parityOn, std::vector<LineEvent>& events);
    // No mark is begun (a block with no 0xFF passes unchanged).
    bool idle() const { return m_state == State::Data; }
    void reset() { m_state = State::Data; }

private:
    enum class State { Data, AfterFF, AfterFF00 };
    State m_state = State::Data;
};
