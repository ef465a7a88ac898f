/*
 * Checks that detectOsFrom turns os-release text into a system code and that osText names each
 * code. The cases expect code 1 only for ID=debian with VERSION_ID 12, whether quoted, padded or
 * following a commented line, and 0 for anything else. It also checks that is64BitMachine tells
 * 64-bit machine names from 32-bit ones.
 */
#include "Setup/OsDetection.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(OsDetectionTest, NamesTheSystemOfAnOsReleaseText) {
    struct Case {
        const char* text;
        int code;
    };
    // Commented lines are skipped: in the third case "# VERSION_ID=11" is ignored and the later
    // VERSION_ID="12" gives 1. ID_LIKE=debian and the key IDX do not count as ID.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n",
         1},
        {"ID='debian'\nVERSION_ID=12\n", 1},
        {"  ID=debian  \n# VERSION_ID=11\nVERSION_ID=\"12\"\n", 1},
        {"ID=debian\nVERSION_ID=\"11\"\n", 0},
        {"ID=debian\n", 0}, // testing and unstable carry no VERSION_ID
        {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"12\"\n", 0},
        {"IDX=debian\nVERSION_ID=12\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectOsFrom(QString::fromLatin1(c.text)), c.code) << c.text;
    EXPECT_EQ(osText(0), "Unknown");
    EXPECT_EQ(osText(1), "Debian 12");
    // A code with no system behind it gives an empty text, while 0 names "Unknown".
    EXPECT_EQ(osText(99), "");
}

TEST(OsDetectionTest, TellsSixtyFourBitMachinesByTheirName) {
    for (const char* m : {"x86_64", "aarch64", "ppc64le", "ppc64", "s390x", "riscv64",
                          "loongarch64", "mips64", "sparc64", "alpha"})
        EXPECT_TRUE(is64BitMachine(m)) << m;
    for (const char* m : {"i686", "i386", "armv7l", "armv6l", "mips", "ppc", "s390", ""})
        EXPECT_FALSE(is64BitMachine(m)) << m;
}
