#pragma once

#include "manipulation/ExchangeSet.h"

#include <QByteArray>

namespace testsupport {

// What eXchange must make of a whole stream: every working set in turn over all of it at
// once. The stream, however it is cut into reads, must agree with it.
inline QByteArray replaceWhole(const ExchangeSets& sets, QByteArray data) {
    for (const ExchangeSet& s : sets.working) {
        if (!sets.anyStoredSetActive() || !s.active || s.searchBytes.isEmpty())
            continue;
        QByteArray out;
        qsizetype p = 0;
        while (p < data.size()) {
            qsizetype k = 0;
            while (k < s.searchLength() && p + k < data.size() &&
                   (data[p + k] == s.searchBytes[k] || (s.wildcard && s.searchBytes[k] == '?')))
                ++k;
            if (k == s.searchLength()) {
                out += s.replaceBytes;
                p += k;
            } else {
                out += data[p++];
            }
        }
        data = out;
    }
    return data;
}

} // namespace testsupport
