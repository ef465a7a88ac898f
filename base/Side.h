#pragma once

#include <QString>

// The two sides of the relay.
enum class Side { A, B };

inline Side other(Side side) {
    return side == Side::A ? Side::B : Side::A;
}
// "Comport A" or "Comport B", as the program names the sides to the user.
inline QString sideName(Side side) {
    return side == Side::A ? QStringLiteral("Comport A") : QStringLiteral("Comport B");
}
