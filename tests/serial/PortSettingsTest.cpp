/*
 * Checks the helpers behind the port settings dialog, none of which needs a device. They turn a
 * typed custom rate, a chosen rate list entry and the dialog's OK into the rate in force. They
 * also pick the entry a loaded rate selects, build port labels, and give the default settings with
 * the accessors that turn stored indices into line values. Each RateView is written as the rate,
 * the selected list index and the edit field text, with index 0 standing for a rate that has no
 * list entry of its own.
 */
#include "serial/PortSettings.h"

#include <gtest/gtest.h>

namespace {

// One typed custom rate, the rate in force before it, and the view the dialog must then show.
struct RateCase {
    const char* typed;
    int current;
    RateView expected;
};

// Any custom rate from 75 up to the largest an int and the kernel's BOTHER field carry.
TEST(PortSettingsTest, GetItTakesAnyRateFrom75UpToTheLargestTheKernelCarries) {
    // Accepted text is written back as the number parsed from its leading digits, so 04800x shows
    // as 4800 and selects its entry, index 4. Refused input keeps the current rate with its own
    // entry: 19200 stays at index 6, while 250000 stays at index 0. Input is refused when it lies
    // below 75, above 2147483647, or holds no number.
    const RateCase cases[] = {
        {"921600", 9600, {921600, 0, "921600"}},
        {"921601", 9600, {921601, 0, "921601"}},
        {"4000000", 9600, {4000000, 0, "4000000"}},
        {"12000000", 9600, {12000000, 0, "12000000"}},
        {"2147483647", 9600, {2147483647, 0, "2147483647"}},
        {"250000", 9600, {250000, 0, "250000"}},
        {"75", 9600, {75, 0, "75"}},
        {"9600", 4800, {9600, 5, "9600"}},   // an exact entry is selected
        {"04800x", 9600, {4800, 4, "4800"}}, // written back in plain decimal
        {"115200", 300, {115200, 9, "115200"}},
        // refused: the edit field falls back to the current rate, the rate stays
        {"2147483648", 19200, {19200, 6, "19200"}},
        {"74", 19200, {19200, 6, "19200"}},
        {"0", 19200, {19200, 6, "19200"}},
        {"-300", 19200, {19200, 6, "19200"}},
        {"abc", 250000, {250000, 0, "250000"}},
        {"99999999999999999999", 9600, {9600, 5, "9600"}},
    };
    for (const RateCase& c : cases)
        EXPECT_EQ(takeCustomRate(QString::fromLatin1(c.typed), c.current), c.expected) << c.typed;
}

TEST(PortSettingsTest, ChoosingARateListEntry) {
    // Index 3 is a fixed entry, so it sets 2400 whatever the field holds.
    EXPECT_EQ(chooseRateEntry(3, "abc", 9600), (RateView{2400, 3, "2400"}));
    // "special" with no usable number falls back to 9600
    EXPECT_EQ(chooseRateEntry(0, "abc", 4800), (RateView{9600, 0, "9600"}));
    // Zero counts as no usable number, just like text.
    EXPECT_EQ(chooseRateEntry(0, "0", 4800), (RateView{9600, 0, "9600"}));
    // "special" with a valid number changes nothing until "Get It"
    EXPECT_EQ(chooseRateEntry(0, "250000", 4800), (RateView{4800, 0, "250000"}));
}

// OK keeps the chosen rate while the field holds any accepted number, even one that differs from
// it. Only a field that takeCustomRate would refuse falls back to 9600.
TEST(PortSettingsTest, ConfigureDialogOkKeepsTheChosenRateUnlessTheFieldHoldsNone) {
    EXPECT_EQ(confirmedRate("250000", 4800), 4800); // the field alone changes nothing
    EXPECT_EQ(confirmedRate("4800", 4800), 4800);
    EXPECT_EQ(confirmedRate("4000000", 4800), 4800);
    EXPECT_EQ(confirmedRate("2147483648", 4800), 9600);
    EXPECT_EQ(confirmedRate("74", 4800), 9600);
    EXPECT_EQ(confirmedRate("abc", 4800), 9600);
    EXPECT_EQ(confirmedRate("0", 4800), 9600);
}

// A loaded rate is matched by prefix against the list texts in order, so 11 selects 115200 at
// index 9 and 30 selects 300 at index 1. A rate with no match, such as 250000, selects index 0.
TEST(PortSettingsTest, ShowingALoadedRateSelectsTheFirstEntryItBegins) {
    EXPECT_EQ(showRate(9600), (RateView{9600, 5, "9600"}));
    EXPECT_EQ(showRate(11), (RateView{11, 9, "11"})); // "115200" begins with "11"
    EXPECT_EQ(showRate(250000), (RateView{250000, 0, "250000"}));
    EXPECT_EQ(showRate(30), (RateView{30, 1, "30"})); // "300"

    // after "&Open..." only an exact entry is selected
    EXPECT_EQ(showRateExactly(11), (RateView{11, 0, "11"}));
    // 57600 has an exact entry at index 8, while 11 has none and gets index 0, as a custom rate
    // does.
    EXPECT_EQ(showRateExactly(57600), (RateView{57600, 8, "57600"}));
}

// Serial alone gives COMn:, network alone gives Network, and both together are joined by " - ".
// Virtual takes over as VirtualCOMn:, and with true as the second argument it reads Terminal. With
// nothing chosen the label is empty.
TEST(PortSettingsTest, PortLabels) {
    PortSettings s = PortSettings::defaults(true);
    s.portNumber = 3;
    EXPECT_EQ(portLabel(s), "COM3:");
    s.useNetwork = true;
    EXPECT_EQ(portLabel(s), "COM3: - Network");
    s.useSerial = false;
    EXPECT_EQ(portLabel(s), "Network");
    s.useVirtual = true;
    EXPECT_EQ(portLabel(s), "VirtualCOM3:");
    EXPECT_EQ(portLabel(s, true), "Terminal");
    s.useNetwork = s.useVirtual = false;
    EXPECT_EQ(portLabel(s), "");
}

// The two default sets differ in port number: defaults(true) gives COM1 and defaults(false) gives
// COM2. The accessors map stored indices to line values. Parity index 2 reads O, dataBits index 0
// reads 7, and stopBits index 1 reads 2, while the defaults read N, 8 and 1.
TEST(PortSettingsTest, ListsDefaultsAndDriverArguments) {
    const QStringList ports = portListEntries();
    ASSERT_EQ(ports.size(), 256);
    EXPECT_EQ(ports.front(), "COM1:");
    EXPECT_EQ(ports.back(), "COM256:");
    EXPECT_EQ(rateListEntries().size(), 10);
    EXPECT_EQ(comDeviceName(12), "\\\\.\\COM12");

    const PortSettings a = PortSettings::defaults(true), b = PortSettings::defaults(false);
    EXPECT_EQ(a.portNumber, 1);
    EXPECT_EQ(b.portNumber, 2);
    EXPECT_TRUE(a.useSerial && !a.useNetwork && !a.useVirtual && !a.dtr && !a.autoHandshake);
    EXPECT_EQ(a.parityLetter(), "N");
    EXPECT_EQ(a.dataBitCount(), 8);
    EXPECT_EQ(a.stopBitCount(), 1);
    PortSettings odd = a;
    odd.parity = 2;
    odd.dataBits = 0;
    odd.stopBits = 1;
    EXPECT_EQ(odd.parityLetter(), "O");
    EXPECT_EQ(odd.dataBitCount(), 7);
    EXPECT_EQ(odd.stopBitCount(), 2);
}

} // namespace
