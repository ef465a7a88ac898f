// The driver's marks in a received stream (PARMRK): data bytes, breaks and bytes with errors,
// marked as the kernel marks them and cut into reads anywhere, decode to exactly what was
// received; and any stream at all decodes in place, cut anywhere, as it decodes in one piece.

#include "FuzzSupport.h"
#include "base/LineEvents.h"

#include <vector>

namespace {

struct Decoded {
    QByteArray data;
    std::vector<LineEvent> events;
};

// Decodes `stream` read in blocks that end at `cuts`, each in place as the port decodes: the
// data written from kCarry bytes before the block.
Decoded decodeInBlocks(const QByteArray& stream, const std::vector<qsizetype>& cuts) {
    LineMarkDecoder decoder;
    Decoded result;
    qsizetype from = 0;
    std::vector<qsizetype> ends = cuts;
    ends.push_back(stream.size());
    for (qsizetype end : ends) {
        QByteArray buffer(LineMarkDecoder::kCarry, '\0');
        buffer += stream.mid(from, end - from);
        std::vector<LineEvent> events;
        const int n = decoder.decode(buffer.constData() + LineMarkDecoder::kCarry, int(end - from),
                                     buffer.data(), false, events);
        FUZZ_CHECK(n >= 0 && n <= end - from + LineMarkDecoder::kCarry);
        for (LineEvent& event : events) {
            FUZZ_CHECK(event.offset >= 0 && event.offset <= n);
            event.offset += int(result.data.size());
            result.events.push_back(event);
        }
        result.data += buffer.left(n);
        from = end;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<qsizetype> cuts;
    const int cutCount = input.ConsumeIntegralInRange(0, 8);
    std::vector<uint8_t> cutAt;
    for (int i = 0; i < cutCount; ++i)
        cutAt.push_back(input.ConsumeIntegral<uint8_t>());
    const QByteArray rest = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());

    // The rest as what a line brought: two bytes a step, a data byte, a break or a byte with
    // an error; marked as the kernel marks them.
    Decoded received;
    QByteArray marked;
    for (qsizetype i = 0; i + 1 < rest.size(); i += 2) {
        const char value = rest[i + 1];
        int kind = quint8(rest[i]) % 4;
        if (kind == 3 && value == 0)
            kind = 2; // a NUL with an error is marked FF 00 00 as a break is: it reads as one
        switch (kind) {
        case 2:
            received.events.push_back({LineEvent::Kind::Break, int(received.data.size()), 0, 0});
            marked += QByteArray("\xFF\x00\x00", 3);
            break;
        case 3:
            received.events.push_back(
                {LineEvent::Kind::Framing, int(received.data.size()), quint8(value), 0});
            received.data += value;
            marked += QByteArray("\xFF\x00", 2) + value;
            break;
        default:
            received.data += value;
            marked += value == char(0xFF) ? QByteArray("\xFF\xFF", 2) : QByteArray(1, value);
            break;
        }
    }
    const auto cutsIn = [&](const QByteArray& stream) {
        std::vector<qsizetype> at;
        for (uint8_t c : cutAt) {
            const qsizetype position = stream.isEmpty() ? 0 : c % (stream.size() + 1);
            if (at.empty() || position >= at.back())
                at.push_back(position);
        }
        return at;
    };
    const Decoded got = decodeInBlocks(marked, cutsIn(marked));
    FUZZ_CHECK(got.data == received.data);
    FUZZ_CHECK(got.events == received.events);

    // Any bytes, marks or not: cut anywhere as in one piece.
    const Decoded whole = decodeInBlocks(rest, {});
    const Decoded cut = decodeInBlocks(rest, cutsIn(rest));
    FUZZ_CHECK(whole.data == cut.data);
    FUZZ_CHECK(whole.events == cut.events);
    return 0;
}
