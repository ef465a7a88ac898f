#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

// Windows-1252, the code page of every text file Brevant writes (parameter file, logs), so
// that files move unchanged between installations. In memory all text is QString.
//
// All 256 byte values decode to a character: the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to U+0081 and so on, and encode back to the same
// byte, so any byte sequence survives a decode/encode round trip. A character the code page
// cannot represent encodes as '?' (one '?' per character, also for surrogate pairs).

QChar cp1252Char(quint8 byte);
QString fromCp1252(QByteArrayView bytes);
QByteArray toCp1252(QStringView text);
