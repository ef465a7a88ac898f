#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// A typed search or replacement sequence holds at most this many bytes; a working sequence
// may carry an appended CR LF on top.
inline constexpr int kMaxSequenceBytes = 80;
inline constexpr int kMaxWorkingSequenceBytes = kMaxSequenceBytes + 2;
inline constexpr int kExchangeSetCount = 3;

// One eXchange parameter set: replace `searchBytes` by `replaceBytes` in the stream that
// arrives on Comport A.
struct ExchangeSet {
    bool active = false;
    bool asciiMode = true; // the texts are typed as characters (true) or hex digit pairs
    bool addEnterSearch = false;
    bool addEnterReplace = false;
    bool wildcard = false; // '?' (0x3F) in the search matches any byte
    QByteArray searchBytes;
    QByteArray replaceBytes; // empty: a match is deleted

    int searchLength() const { return int(searchBytes.size()); }
    int replaceLength() const { return int(replaceBytes.size()); }

    bool operator==(const ExchangeSet&) const = default;
};

// The three sets as the user typed them (`stored`: shown by the dialog and saved) and as the
// stream is matched against them (`working`: the stored sets plus CR LF where "Add Enter" is
// on).
struct ExchangeSets {
    std::array<ExchangeSet, kExchangeSetCount> stored;
    std::array<ExchangeSet, kExchangeSetCount> working;

    // Copies every stored set into its working set and appends CR LF as asked.
    void rebuildWorkingSets();
    bool anyStoredSetActive() const;

    bool operator==(const ExchangeSets&) const = default;
};

// Text to bytes. ASCII mode: the first 80 characters, encoded in Windows-1252. Hex mode:
// blanks are removed, then pairs of digits make bytes (case is ignored, a character that is
// not a hex digit counts 0, an odd last character is ignored), at most 80 bytes.
QByteArray parseSequence(const QString& text, bool asciiMode);
// Bytes to text. ASCII mode: the bytes as characters (at most 80). Hex mode: "0D 0A " -
// two upper-case digits and a blank per byte, the last one included.
QString formatSequence(const QByteArray& bytes, bool asciiMode);

// The digit pairs of `digits` as bytes, without removing anything first: fewer than two
// characters give nothing, an odd last character is ignored, at most 80 bytes.
QByteArray parseHexPairs(const QString& digits);
