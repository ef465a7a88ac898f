/*
 * Quotes a QString as its UTF-8 text, and a QByteArray byte by byte with hex escapes.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ostream>

// Readable values in GoogleTest failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A backslash and any byte outside 32..126 print as \xHH; byte 10, for example, prints as
        // \x0A.
        if (u >= 32 && u < 127 && c != '\\') {
            *os << c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            *os << hex;
        }
    }
    *os << '"';
}
