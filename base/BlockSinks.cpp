/*
 * Provides a monotonic clock in milliseconds and microseconds, plus the status text of the byte
 * counters.
 */
#include "base/BlockSinks.h"

#include <chrono>

qint64 monotonicMs() {
    using namespace std::chrono;
    // The epoch of steady_clock is unspecified, so only differences between these values carry
    // meaning.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 monotonicUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

QString totalsText(qint64 counterA, qint64 counterB) {
    return QStringLiteral("Total : ComA = %1, ComB = %2").arg(counterA).arg(counterB);
}
