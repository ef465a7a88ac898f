// The trigger matcher over a stream cut anywhere into blocks, against a model that searches
// the stream itself: a block hits when the first occurrence of the pattern that begins after
// the last hit's block ends inside it; the postscaler counts the bytes after a hit. What the
// matcher keeps between blocks stays below the pattern's length.

#include "FuzzSupport.h"
#include "manipulation/Trigger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TriggerSettings settings;
    settings.active = true;
    settings.asciiMode = in.ConsumeBool();
    settings.autoDeactivate = in.ConsumeBool();
    settings.postscaler = in.ConsumeIntegralInRange(-2, 300);
    if (in.ConsumeBool()) {
        const std::string typed = in.ConsumeRandomLengthString(200);
        settings.pattern = parsePattern(QString::fromUtf8(typed.data(), qsizetype(typed.size())),
                                        settings.asciiMode);
        FUZZ_CHECK(settings.pattern.size() <= 80);
        FUZZ_CHECK(parsePattern(formatPattern(settings.pattern, settings.asciiMode),
                                settings.asciiMode) == settings.pattern);
    } else {
        settings.pattern = fuzzsupport::bytesOf(in, 6);
        for (char& c : settings.pattern)
            c = "ab"[quint8(c) & 1];
    }
    QByteArray stream = fuzzsupport::bytesOf(in, 4096);
    for (char& c : stream)
        c = "abc"[quint8(c) % 3];
    const qsizetype length = settings.pattern.size();

    TriggerMatcher matcher;
    qsizetype from = 0; // where the model's search goes on
    qint64 post = 0;
    bool counting = false;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype cut =
            std::min<qsizetype>(in.ConsumeIntegralInRange<qsizetype>(1, 300), stream.size() - at);
        const qsizetype end = at + cut;
        const TriggerResult got = matcher.matchTrigger(settings, stream.constData() + at, int(cut));
        TriggerResult want;
        want.patternLength = int(length);
        if (length > 0) {
            const qsizetype hit = stream.left(end).indexOf(settings.pattern, from);
            if (hit >= 0) {
                want.hit = true;
                want.afterCount = int(end - (hit + length));
                post = want.afterCount;
                counting = true;
                from = end;
            } else {
                from = std::max(from, end - length + 1);
                if (counting) {
                    post += cut;
                    if (post >= settings.postscaler) {
                        post = 0;
                        counting = false;
                        want.waiting = true;
                        want.deactivate = settings.autoDeactivate;
                    }
                }
            }
        }
        FUZZ_CHECK(got.hit == want.hit);
        FUZZ_CHECK(got.afterCount == want.afterCount);
        FUZZ_CHECK(got.waiting == want.waiting);
        FUZZ_CHECK(got.deactivate == want.deactivate);
        FUZZ_CHECK(got.patternLength == want.patternLength);
        FUZZ_CHECK(matcher.collected() < std::max<qsizetype>(length, 1));
        at = end;
    }
    return 0;
}
