// eXchange: the sequence parser and formatter agree with each other, and applyExchange over a
// stream cut anywhere into reads gives what the sets give on the whole stream at once, holds
// back no more than one unfinished match per set, and makes a bounded amount per pass.

#include "FuzzSupport.h"
#include "manipulation/Exchange.h"
#include "tests/support/ExchangeModel.h"

#include <algorithm>

namespace {

// Bytes from a small alphabet, so that matches are frequent.
QByteArray smallAlphabet(FuzzedDataProvider& in, size_t maxLength) {
    static const char kAlphabet[] = {'A', 'B', '?', '\r', '\n', 'x'};
    QByteArray out = fuzzsupport::bytesOf(in, maxLength);
    for (char& c : out)
        c = kAlphabet[quint8(c) % sizeof kAlphabet];
    return out;
}

void checkParser(FuzzedDataProvider& in) {
    const std::string typed = in.ConsumeRandomLengthString(200);
    const QString text = QString::fromUtf8(typed.data(), qsizetype(typed.size()));
    for (bool ascii : {true, false}) {
        const QByteArray bytes = parseSequence(text, ascii);
        FUZZ_CHECK(bytes.size() <= kMaxSequenceBytes);
        FUZZ_CHECK(parseSequence(formatSequence(bytes, ascii), ascii) == bytes);
    }
    const QByteArray raw = fuzzsupport::bytesOf(in, 100).left(kMaxSequenceBytes);
    FUZZ_CHECK(parseSequence(formatSequence(raw, false), false) == raw);
    FUZZ_CHECK(parseSequence(formatSequence(raw, true), true) == raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        checkParser(in);
        return 0;
    }
    ExchangeSets sets;
    for (ExchangeSet& s : sets.stored) {
        s.active = in.ConsumeBool();
        s.wildcard = in.ConsumeBool();
        s.addEnterSearch = in.ConsumeBool();
        s.addEnterReplace = in.ConsumeBool();
        s.searchBytes = smallAlphabet(in, 4);
        // Long replacements make slices of a few bytes once the sets multiply them.
        s.replaceBytes = in.ConsumeBool() ? smallAlphabet(in, 6)
                                          : QByteArray(in.ConsumeIntegralInRange(0, 40), 'A');
    }
    sets.rebuildWorkingSets();
    const QByteArray stream = smallAlphabet(in, 256);
    int heldLimit = 0;
    for (const ExchangeSet& s : sets.working)
        heldLimit += std::max(0, s.searchLength() - 1);

    ExchangeStream exchange;
    QByteArray out, pending;
    const qsizetype passLimit =
        ExchangeStream::kSliceOutput + qsizetype(heldLimit + 1) * 64 * 64 * 64;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype cut = in.ConsumeIntegralInRange<qsizetype>(1, 64);
        pending += stream.mid(at, cut);
        at += cut;
        do {
            const qsizetype ready = exchange.applyExchange(sets, pending);
            FUZZ_CHECK(ready >= 0 && ready <= pending.size());
            FUZZ_CHECK(ready <= passLimit);
            out += pending.left(ready);
            pending.remove(0, ready);
        } while (pending.size() > exchange.held());
        FUZZ_CHECK(exchange.held() == pending.size());
        FUZZ_CHECK(pending.size() <= heldLimit);
    }
    exchange.release(sets, pending);
    out += pending;
    FUZZ_CHECK(out == testsupport::replaceWhole(sets, stream));
    return 0;
}
