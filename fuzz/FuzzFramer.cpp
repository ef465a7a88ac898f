// The framer over a stream cut anywhere into blocks, by any rule: every byte comes out once, in
// order, both as pieces and inside exactly one frame; a frame begins with the piece that says
// so; no frame is longer than the longest, and only a cut one reaches it. Without early ends,
// a delimiter frame ends with (or begins with) its delimiter and a length frame has its length.

#include "FuzzSupport.h"
#include "serial/Framer.h"

namespace {

class Collector : public Framer::Output {
public:
    void framePiece(const Framer::Piece& piece) override {
        pieces.append(piece.data, piece.count);
        if (piece.startsFrame)
            ++starts;
        FUZZ_CHECK(piece.count > 0);
    }
    void frameEnded(const Framer::Frame& frame) override {
        // A frame without a rule may be the caller's block itself: keep a copy.
        frames.push_back(QByteArray(frame.bytes.constData(), frame.bytes.size()));
        cuts.push_back(frame.cut);
    }
    QByteArray pieces;
    int starts = 0;
    std::vector<QByteArray> frames;
    std::vector<bool> cuts;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    FrameRule rule;
    rule.kind = FrameRule::Kind(in.ConsumeIntegralInRange(0, 3));
    rule.delimiter = fuzzsupport::bytesOf(in, 3);
    for (char& c : rule.delimiter)
        c = "ab"[quint8(c) & 1];
    if (rule.delimiter.isEmpty())
        rule.delimiter = "a";
    rule.delimiterStarts = in.ConsumeBool();
    rule.length = in.ConsumeIntegralInRange(1, 40);
    const bool longFrames = in.ConsumeBool(); // a stream long enough to reach the longest frame
    const qint64 gapUs = in.ConsumeIntegralInRange(1, 1000);

    Framer framer;
    framer.setRule(rule, gapUs);
    Collector out;
    QByteArray stream;
    bool early = false; // an end or a release before the stream's end
    qint64 stamp = 0;
    // Enough to reach the longest frame twice, no more: each run stays short.
    while (in.remaining_bytes() > 0 && stream.size() < 2 * FrameRule::kMaxFrame + 10) {
        const int action = in.ConsumeIntegralInRange(0, 9);
        if (action == 0) {
            framer.endFrame(out);
            early = true;
            continue;
        }
        if (action == 1) {
            framer.releaseHeld(out);
            early = true;
            continue;
        }
        QByteArray block = longFrames ? QByteArray(in.ConsumeIntegralInRange(1, 40000), 'c')
                                      : fuzzsupport::bytesOf(in, 64);
        if (!longFrames) {
            for (char& c : block)
                c = "abc"[quint8(c) % 3];
        }
        if (block.isEmpty())
            break;
        stamp += in.ConsumeIntegralInRange<qint64>(0, 2 * gapUs);
        stream += block;
        framer.feed(block.constData(), int(block.size()), stamp, out);
    }
    framer.endFrame(out);

    FUZZ_CHECK(out.pieces == stream);
    QByteArray joined;
    for (const QByteArray& frame : out.frames)
        joined += frame;
    FUZZ_CHECK(joined == stream);
    FUZZ_CHECK(out.starts == int(out.frames.size()));
    for (std::size_t i = 0; i < out.frames.size(); ++i) {
        const QByteArray& frame = out.frames[i];
        FUZZ_CHECK(!frame.isEmpty() && frame.size() <= FrameRule::kMaxFrame);
        FUZZ_CHECK(!out.cuts[i] || frame.size() == FrameRule::kMaxFrame);
        const bool last = i + 1 == out.frames.size();
        const bool afterCut = i > 0 && out.cuts[i - 1];
        if (early || out.cuts[i] || afterCut || !framer.active())
            continue;
        if (rule.kind == FrameRule::Kind::Length && !last)
            FUZZ_CHECK(frame.size() == rule.length);
        if (rule.kind == FrameRule::Kind::Delimiter && !rule.delimiterStarts && !last)
            FUZZ_CHECK(frame.endsWith(rule.delimiter));
        if (rule.kind == FrameRule::Kind::Delimiter && rule.delimiterStarts && i > 0)
            FUZZ_CHECK(frame.startsWith(rule.delimiter));
    }
    return 0;
}
