// The network frame decoder fed the same stream in arbitrary pieces, stopping after empty
// frames or not, against a model that walks the whole stream: the payload of each data frame
// comes as one block, or in blocks of kMaxBlock bytes when it is longer; a frame not complete
// at the end gives only its full blocks; other frames give nothing; every over-long data
// frame and every frame of another type whose header came is reported, with its length.

#include "FuzzSupport.h"
#include "network/FrameDecoder.h"

#include <QList>
#include <QPair>

namespace {

struct Model {
    QList<QByteArray> blocks;
    int overlong = 0;
    QList<QPair<int, int>> unknown; // type and length of each frame of another type
};

Model walk(const QByteArray& s) {
    Model m;
    qsizetype at = 0;
    while (at + FrameDecoder::kHeaderSize <= s.size()) {
        const int type = quint8(s[at]);
        const qsizetype length = quint8(s[at + 1]) * 256 + quint8(s[at + 2]);
        at += FrameDecoder::kHeaderSize;
        if (type == 0 && length > FrameDecoder::kMaxBlock)
            ++m.overlong;
        if (type != 0)
            m.unknown.append({type, int(length)});
        const qsizetype there = std::min(length, s.size() - at);
        if (type == 0) {
            for (qsizetype p = 0; p < there; p += FrameDecoder::kMaxBlock) {
                const qsizetype n = std::min<qsizetype>(FrameDecoder::kMaxBlock, there - p);
                if (n == FrameDecoder::kMaxBlock || p + n == length)
                    m.blocks << s.mid(at + p, n);
            }
        }
        at += there;
    }
    return m;
}

class Recorder : public FrameDecoder::Handler {
public:
    bool framePayload(const char* data, int count) override {
        FUZZ_CHECK(count >= 1 && count <= FrameDecoder::kMaxBlock);
        got.blocks << QByteArray(data, count);
        return true;
    }
    void overlongFrame(int length) override {
        FUZZ_CHECK(length > FrameDecoder::kMaxBlock && length <= 0xFFFF);
        ++got.overlong;
    }
    void unknownFrame(int type, int length) override { got.unknown.append({type, length}); }
    Model got;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    QByteArray stream;
    // Frames built from the input, so that long and empty frames are common, or raw bytes.
    const bool raw = in.ConsumeBool();
    if (raw) {
        stream = fuzzsupport::bytesOf(in, 70000);
    } else {
        const int frames = in.ConsumeIntegralInRange(0, 12);
        for (int i = 0; i < frames; ++i) {
            const char type = in.ConsumeBool() ? 0 : char(in.ConsumeIntegral<uint8_t>());
            const int length = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 40)
                                                : in.ConsumeIntegralInRange(0, 0xFFFF);
            stream.append(type).append(char(length >> 8)).append(char(length & 0xFF));
            stream.append(QByteArray(length, char('a' + i)));
        }
        stream.chop(in.ConsumeIntegralInRange(0, 5)); // a frame cut by the end
    }
    const Model want = walk(stream);

    FrameDecoder decoder;
    Recorder handler;
    QByteArray inbox; // what a stop after an empty frame left for the next turn
    for (qsizetype at = 0; at < stream.size() || !inbox.isEmpty();) {
        // Once the input has no more cuts to give, the rest comes as one piece.
        const qsizetype left = stream.size() - at;
        const qsizetype cut =
            in.remaining_bytes() > 0
                ? std::min<qsizetype>(in.ConsumeIntegralInRange<qsizetype>(1, 20000), left)
                : left;
        QByteArray piece = inbox + stream.mid(at, cut);
        at += cut;
        const bool stop = in.ConsumeBool();
        const qsizetype taken = decoder.feed(piece.constData(), piece.size(), stop, handler);
        FUZZ_CHECK(taken >= 0 && taken <= piece.size());
        FUZZ_CHECK(stop || taken == piece.size());
        inbox = piece.mid(taken);
        if (in.remaining_bytes() == 0 && at >= stream.size() && !inbox.isEmpty()) {
            // The end of the connection: everything left is taken at once.
            FUZZ_CHECK(decoder.feed(inbox.constData(), inbox.size(), false, handler) ==
                       inbox.size());
            inbox.clear();
        }
    }
    FUZZ_CHECK(handler.got.blocks == want.blocks);
    FUZZ_CHECK(handler.got.overlong == want.overlong);
    FUZZ_CHECK(handler.got.unknown == want.unknown);
    return 0;
}
