#include "manipulation/Exchange.h"

#include <algorithm>
#include <cstring>

qsizetype ExchangeStream::applyExchange(const ExchangeSets& sets, QByteArray& pending) {
    if (m_held > pending.size())
        reset(); // the caller dropped what was held
    const qsizetype fresh = pending.size() - m_held;
    return run(sets, pending, m_held + std::min(fresh, sliceBytes(sets)), false);
}

void ExchangeStream::release(const ExchangeSets& sets, QByteArray& pending) {
    if (m_held > pending.size())
        reset();
    run(sets, pending, pending.size(), true);
}

qsizetype ExchangeStream::sliceBytes(const ExchangeSets& sets) {
    // A set makes at most ceil(replace / search) bytes of each byte it is given.
    qsizetype growth = 1;
    if (sets.anyStoredSetActive()) {
        for (const ExchangeSet& set : sets.working) {
            const qsizetype search = set.searchLength();
            if (set.active && search > 0)
                growth *= std::max<qsizetype>(1, (set.replaceLength() + search - 1) / search);
        }
    }
    return std::max<qsizetype>(1, kSliceOutput / growth);
}

void ExchangeStream::reset() {
    for (qsizetype& start : m_start)
        start = 0;
    m_held = 0;
}

// Runs the sets over pending[0, end): the held bytes and new ones. Bytes behind `end` are not
// looked at; they follow the held ones after the call.
qsizetype ExchangeStream::run(const ExchangeSets& sets, QByteArray& pending, qsizetype end,
                              bool final) {
    if (m_held == 0 && !sets.anyStoredSetActive()) {
        reset();
        return end; // the usual case: nothing to look at
    }
    const qsizetype tail = pending.size() - end; // the bytes behind `end` stay as they are
    const bool anyActive = sets.anyStoredSetActive();
    for (int i = 0; i < kExchangeSetCount; ++i) {
        // A set decides on what the set before it has decided on; set 1 on everything.
        const qsizetype to = i == 0 ? pending.size() - tail : m_start[i - 1];
        const ExchangeSet& set = sets.working[i];
        if (!anyActive || !set.active || set.searchLength() < 1) {
            m_start[i] = to; // passes everything on unchanged
            continue;
        }
        qsizetype grown = 0;
        m_start[i] = scan(set, pending, m_start[i], to, final, grown);
        for (int j = 0; j < i; ++j)
            m_start[j] += grown; // they lie behind the scanned part
    }
    const qsizetype ready = m_start[kExchangeSetCount - 1];
    for (qsizetype& start : m_start)
        start -= ready;
    m_held = pending.size() - tail - ready;
    return ready;
}

qsizetype ExchangeStream::scan(const ExchangeSet& set, QByteArray& pending, qsizetype from,
                               qsizetype to, bool final, qsizetype& grown) {
    const char* const search = set.searchBytes.constData();
    const qsizetype length = set.searchLength();
    const bool wildcard = set.wildcard;
    const auto matches = [&](char byte, char wanted) {
        return byte == wanted || (wildcard && wanted == '?');
    };
    const bool anyFirst = wildcard && search[0] == '?';
    const char* const bytes = pending.constData();

    m_work.clear();
    qsizetype copied = from; // bytes before this are in m_work already
    qsizetype holdAt = -1;   // start of an unfinished match at the end
    qsizetype heldInWork = 0;
    bool changed = false;
    qsizetype p = from;
    while (p < to) {
        if (!anyFirst) {
            const void* first = std::memchr(bytes + p, search[0], size_t(to - p));
            if (!first)
                break;
            p = static_cast<const char*>(first) - bytes;
        }
        qsizetype k = 1;
        while (k < length && p + k < to && matches(bytes[p + k], search[k]))
            ++k;
        if (k == length) {
            m_work.append(bytes + copied, p - copied);
            m_work.append(set.replaceBytes);
            p += length;
            copied = p;
            changed = true;
            continue;
        }
        if (p + k == to) {
            // The bytes ran out while everything matched. No match can begin behind p
            // either: fewer bytes than the search sequence are left.
            if (!final) {
                holdAt = p;
                heldInWork = m_work.size() + (p - copied);
            }
            break;
        }
        ++p;
    }
    if (!changed) {
        grown = 0;
        return holdAt >= 0 ? holdAt : to;
    }
    m_work.append(bytes + copied, to - copied);
    grown = m_work.size() - (to - from);
    pending.replace(from, to - from, m_work);
    return holdAt >= 0 ? from + heldInWork : to + grown;
}

bool setQuickAccess(ExchangeSets& sets, int index, bool on) {
    if (index < 0 || index >= kExchangeSetCount)
        return false;
    if (on && sets.working[index].searchLength() < 1)
        return false;
    sets.working[index].active = on;
    sets.stored[index].active = on;
    return true;
}
