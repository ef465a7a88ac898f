#pragma once

#include "manipulation/ExchangeSet.h"

#include <QByteArray>

// eXchange on the stream of Comport A: the three working sets replace their search sequences,
// set 1 first, set 2 on what set 1 gave, set 3 on what set 2 gave.
//
// The sets work as a chain over the stream, not over single reads: a match that a read cuts
// in two is found once the rest arrives, and the result does not depend on where the reads
// end. Each set holds back only the bytes of a match it has begun and not finished (fewer
// bytes than its search sequence) and decides on every byte exactly once, so a replacement
// is never matched again by the set that made it, however often held bytes wait for more;
// the later sets still see it.
//
// Replacements may make the stream far longer (three chained sets turn one byte into more
// than half a million), so the sets run over a read one slice at a time: each call takes
// only as many new bytes as can grow to about kSliceOutput bytes, and the caller passes on
// what one call made before the next call. Counts are 64-bit throughout.
class ExchangeStream {
public:
    // The most bytes the chain can hold back: one unfinished match per set.
    static constexpr int kMaxHeld = kExchangeSetCount * (kMaxWorkingSequenceBytes - 1);
    // About the most bytes one call makes from new bytes (one new byte is always taken).
    static constexpr qsizetype kSliceOutput = 4 << 20;

    // Runs the sets over the front of `pending`: the bytes held back from the last call and
    // the next slice of the bytes that came since (sliceBytes() of them at most), and makes
    // the replacements in place. Returns how many bytes at the front of `pending` are final:
    // the caller passes them on and removes them, then calls again as long as `pending` holds
    // more than held() bytes. Nothing is held while no stored set is active.
    qsizetype applyExchange(const ExchangeSets& sets, QByteArray& pending);

    // No more bytes are waiting to complete a match: every unfinished match is taken as no
    // match (later sets still replace in those bytes) and all of `pending` is final. Meant
    // for the held bytes alone (what applyExchange left), whose replacements stay small.
    void release(const ExchangeSets& sets, QByteArray& pending);

    // Forgets what is held (the caller emptied its pending bytes).
    void reset();

    // Bytes held back after the last call.
    qsizetype held() const { return m_held; }

    // The new bytes one call takes at most: enough that, however every byte matched, the
    // sets make no more than about kSliceOutput bytes of them.
    static qsizetype sliceBytes(const ExchangeSets& sets);

private:
    qsizetype run(const ExchangeSets& sets, QByteArray& pending, qsizetype end, bool final);
    // Scans pending[from, to) for one set; returns where its unfinished match begins (`to`
    // shifted by the replacements when there is none) and the change in length.
    qsizetype scan(const ExchangeSet& set, QByteArray& pending, qsizetype from, qsizetype to,
                   bool final, qsizetype& grown);

    // Where each set's undecided bytes begin in the held bytes: set 1 has decided on less of
    // the stream than set 2, set 2 less than set 3, so m_start[0] >= m_start[1] >= m_start[2].
    qsizetype m_start[kExchangeSetCount] = {};
    qsizetype m_held = 0;
    QByteArray m_work; // the scanned part with its replacements, reused between calls
};

// A quick-access box of set `index` (0..2) clicked to `on`: switches the set in the stored and
// the working copy. Switching on a set whose working search sequence is empty is refused
// (false); the box then goes back off.
bool setQuickAccess(ExchangeSets& sets, int index, bool on);
