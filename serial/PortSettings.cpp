/*
 * Converts between port settings and what the dialog shows. Parity, data bits and stop bits are
 * kept as list indexes, and the rate as a number together with its rate list entry and edit text
 * (a RateView). Helpers give the COM names and labels.
 */
#include "serial/PortSettings.h"

#include "base/TextNumbers.h"

#include <algorithm>

PortSettings PortSettings::defaults(bool sideA) {
    PortSettings s;
    s.portNumber = sideA ? 1 : 2;
    s.baudRate = kFallbackRate;
    // Indexes: parity 0 is N, data bits 1 is 8 (index 0 is 7), stop bits 0 is 1.
    s.parity = 0;
    s.dataBits = 1;
    s.stopBits = 0;
    s.useSerial = true;
    return s;
}

QString PortSettings::parityLetter() const {
    switch (parity) {
    case 1:
        return QStringLiteral("E");
    case 2:
        return QStringLiteral("O");
    default:
        return QStringLiteral("N");
    }
}

void PortSettings::takeLine(const SerialLine& line) {
    baudRate = line.baudRate;
    // Any stop bit count other than 2 becomes index 0. Data bits other than 7 or 8, and parity
    // letters other than N, E or O, leave their field as it was.
    stopBits = line.stopBits == 2 ? 1 : 0;
    if (line.dataBits == 7 || line.dataBits == 8)
        dataBits = line.dataBits - 7;
    // The position in "NEO" matches parityLetter(): E gives 1 and O gives 2.
    if (const int index = QByteArrayView("NEO").indexOf(line.parity); index >= 0)
        parity = index;
}

QStringList portListEntries() {
    QStringList list;
    list.reserve(kPortCount);
    for (int i = 1; i <= kPortCount; ++i)
        list << QStringLiteral("COM%1:").arg(i);
    return list;
}

const QStringList& rateListEntries() {
    static const QStringList list{"special", "300",   "1200",  "2400",  "4800",
                                  "9600",    "19200", "38400", "57600", "115200"};
    return list;
}

int leadingRate(const QString& text) {
    const qint64 value =
        leadingDecimal(text, {LeadingBlanks::none, false, qint64(kMaxCustomRate) + 1});
    return value > kMaxCustomRate ? -1 : int(value); // out of range however long it is
}

static bool isCustomRate(int rate) {
    return rate >= kMinCustomRate && rate <= kMaxCustomRate;
}

RateView showRate(int baudRate) {
    RateView view;
    view.baudRate = baudRate;
    view.editText = QString::number(baudRate);
    const QStringList& entries = rateListEntries();
    for (int i = 0; i < entries.size(); ++i) {
        // The first entry that begins with the rate's digits is chosen, so 9600 selects index 5
        // and 300 selects index 1.
        if (entries[i].startsWith(view.editText)) {
            view.listIndex = i;
            break;
        }
    }
    return view;
}

RateView showRateExactly(int baudRate) {
    RateView view{baudRate, 0, QString::number(baudRate)};
    // An exact match is required. A rate not in the list shows entry 0, "special".
    view.listIndex = std::max(0, int(rateListEntries().indexOf(view.editText)));
    return view;
}

RateView chooseRateEntry(int entry, const QString& editText, int currentRate) {
    const QStringList& entries = rateListEntries();
    if (entry >= 1 && entry < entries.size())
        return {entries[entry].toInt(), entry, entries[entry]};
    // The custom rate is not stored here; the current rate stays until confirmed.
    if (isCustomRate(leadingRate(editText)))
        return {currentRate, 0, editText}; // takes effect only through "Get It" or Start
    return {kFallbackRate, 0, QString::number(kFallbackRate)};
}

RateView takeCustomRate(const QString& editText, int currentRate) {
    const int rate = leadingRate(editText);
    if (!isCustomRate(rate))
        return showRate(currentRate);
    return showRateExactly(rate);
}

int confirmedRate(const QString& editText, int rate) {
    // A custom rate confirms `rate` only when the edit text still holds a rate in range; otherwise
    // the fallback rate is used.
    return isCustomRate(leadingRate(editText)) ? rate : kFallbackRate;
}

QString comDeviceName(int portNumber) {
    return QStringLiteral("\\\\.\\COM%1").arg(portNumber);
}

QString comPortName(int portNumber) {
    return QStringLiteral("COM%1").arg(portNumber);
}

QString portLabel(const PortSettings& s, bool terminal) {
    if (terminal)
        return QStringLiteral("Terminal");
    QString label;
    if (s.useSerial)
        label = QStringLiteral("COM%1:").arg(s.portNumber);
    if (s.useNetwork)
        label += label.isEmpty() ? QStringLiteral("Network") : QStringLiteral(" - Network");
    if (s.useVirtual)
        label = QStringLiteral("VirtualCOM%1:").arg(s.portNumber);
    return label;
}
