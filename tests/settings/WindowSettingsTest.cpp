#include "settings/WindowSettings.h"

#include <gtest/gtest.h>

namespace {

// The first window: maximised on short screens, else three quarters of the free room, centred
// in it (a panel at the top moves the room down).
TEST(WindowSettingsTest, TheFirstWindowTakesThreeQuartersOfTheScreenOrAllOfAShortOne) {
    const struct {
        QRect available, expected;
    } cases[] = {
        {{0, 0, 1280, 720}, {}},
        {{0, 0, 1366, 768}, {}},
        {{0, 0, 1280, 800}, {160, 100, 960, 600}},
        {{0, 0, 1920, 1080}, {240, 135, 1440, 810}},
        {{1920, 32, 1920, 1048}, {2160, 163, 1440, 786}},
    };
    for (const auto& c : cases) {
        const QRect got = WindowSettings::firstGeometry(c.available);
        EXPECT_EQ(got, c.expected)
            << c.available.width() << "x" << c.available.height() << " -> " << got.x() << ","
            << got.y() << " " << got.width() << "x" << got.height();
    }
}

} // namespace
