// The Windows-1252 conversion: every byte sequence survives decoding and encoding; any text
// encodes to one byte per character (a surrogate pair counts as one), and text made of
// decoded characters encodes back to the same bytes.

#include "FuzzSupport.h"
#include "base/Cp1252.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString decoded = fromCp1252(bytes);
    FUZZ_CHECK(decoded.size() == bytes.size());
    FUZZ_CHECK(toCp1252(decoded) == bytes);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(decoded[i] == cp1252Char(quint8(bytes[i])));

    // The same bytes read as UTF-16: any text, unpaired surrogates included.
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    const QByteArray encoded = toCp1252(text);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++characters) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    FUZZ_CHECK(encoded.size() == characters);
    FUZZ_CHECK(fromCp1252(toCp1252(fromCp1252(encoded))) == fromCp1252(encoded));
    return 0;
}
