#include "traffic/ViewColours.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Palettes of desktops the views meet: the base, text and highlight of their item views.
struct NamedPalette {
    const char* name;
    ViewColours::Palette palette;
    bool dark;
};
const NamedPalette kPalettes[] = {
    {"Fusion (Qt's own)", {{255, 255, 255}, {0, 0, 0}, {48, 140, 198}, {255, 255, 255}}, false},
    {"Breeze", {{255, 255, 255}, {35, 38, 41}, {61, 174, 233}, {255, 255, 255}}, false},
    {"Adwaita", {{255, 255, 255}, {46, 52, 54}, {53, 132, 228}, {255, 255, 255}}, false},
    {"Breeze Dark", {{27, 30, 32}, {252, 252, 252}, {61, 174, 233}, {252, 252, 252}}, true},
    {"Adwaita-dark", {{45, 45, 45}, {255, 255, 255}, {21, 83, 158}, {255, 255, 255}}, true},
    {"Fusion dark", {{30, 30, 30}, {240, 240, 240}, {48, 140, 198}, {255, 255, 255}}, true},
    {"a grey one", {{128, 128, 128}, {0, 0, 0}, {100, 100, 200}, {255, 255, 255}}, false},
};

TEST(ViewColoursTest, ContrastIsWcagsRatioOfRelativeLuminances) {
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    EXPECT_DOUBLE_EQ(relativeLuminance(black), 0.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(white), 1.0);
    EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, white), 1.0);
    // Known figures: pure red 4.00 on white, #767676 the lightest grey with 4.5 on white.
    EXPECT_NEAR(contrastRatio({255, 0, 0}, white), 4.00, 0.005);
    EXPECT_NEAR(contrastRatio({118, 118, 118}, white), 4.54, 0.005);
    EXPECT_NEAR(contrastRatio({0, 128, 0}, white), 5.14, 0.005);

    // Moved just far enough, towards white on a dark background and black on a light one.
    const Rgb red{255, 0, 0};
    const Rgb darker = withContrast(red, white, 4.5);
    EXPECT_GE(contrastRatio(darker, white), 4.5);
    EXPECT_LT(contrastRatio(darker, white), 4.8);
    EXPECT_GT(darker.r, 4 * darker.g); // still red
    const Rgb blue{0, 0, 255};
    const Rgb lighter = withContrast(blue, {30, 30, 30}, 4.5);
    EXPECT_GE(contrastRatio(lighter, {30, 30, 30}), 4.5);
    EXPECT_GT(lighter.b, lighter.r);
    EXPECT_EQ(withContrast(black, white, 4.5), black); // unchanged where it is enough
    // The middle grey: the most that any colour reaches on it is 4.58.
    for (Rgb any : {red, blue, white, black})
        EXPECT_GE(contrastRatio(withContrast(any, {118, 118, 118}, 4.5), {118, 118, 118}), 4.5);
}

// Every pair the views draw reaches 4.5:1 on every palette, light or dark; the sides keep
// their hues, darker on a light base, lighter on a dark one.
TEST(ViewColoursTest, EveryPairReachesFourAndAHalfToOneOnLightAndDarkPalettes) {
    for (const NamedPalette& p : kPalettes) {
        SCOPED_TRACE(p.name);
        const ViewColours c = ViewColours::pick(p.palette);
        EXPECT_EQ(c.dark, p.dark);
        EXPECT_EQ(ViewColours::isDark(p.palette.base), p.dark);
        const auto pairs = c.pairs();
        EXPECT_GE(pairs.size(), 15u);
        for (const ViewColours::Pair& pair : pairs) {
            const double ratio = contrastRatio(pair.colour, pair.background);
            EXPECT_GE(ratio, ViewColours::kLeastContrast)
                << pair.what << ": " << hex(pair.colour) << " on " << hex(pair.background) << " is "
                << ratio << ":1";
        }
        // Red and green stay red and green, the marks blue.
        EXPECT_GT(c.sideA.r, c.sideA.g);
        EXPECT_GT(c.sideA.r, c.sideA.b);
        EXPECT_GT(c.sideB.g, c.sideB.r);
        EXPECT_GT(c.sideB.g, c.sideB.b);
        EXPECT_GT(c.mark.b, c.mark.r);
        EXPECT_GT(c.mark.b, c.mark.g);
        const double base = relativeLuminance(c.base);
        for (Rgb side : {c.sideA, c.sideB}) {
            if (p.dark) {
                EXPECT_GT(relativeLuminance(side), base) << hex(side);
            } else {
                EXPECT_LT(relativeLuminance(side), base) << hex(side);
            }
        }
        // The selection is the palette's highlight wherever that can be told from the base.
        if (contrastRatio(p.palette.highlight, p.palette.base) >= 1.5) {
            EXPECT_EQ(c.selection, p.palette.highlight);
        }
        EXPECT_GE(contrastRatio(c.selection, c.base), 1.5);
        // A find hit on a bad frame is not amber on amber: it is drawn inverse, its background
        // the bad frame's text colour, which stands out from the amber around it.
        EXPECT_GE(contrastRatio(c.badText, c.badBackground), ViewColours::kLeastContrast);
    }
}

// On the light palette of Qt's own style the sides are the classic green and a darker red.
TEST(ViewColoursTest, TheLightPaletteKeepsTheClassicGreenAndBlue) {
    const ViewColours c = ViewColours::pick(kPalettes[0].palette);
    EXPECT_EQ(c.sideA, (Rgb{204, 0, 0}));
    EXPECT_EQ(c.sideB, (Rgb{0, 128, 0}));
    EXPECT_EQ(c.mark, (Rgb{0, 0, 255}));
    EXPECT_EQ(c.badBackground, (Rgb{255, 191, 0}));
    // Qt's highlight (3.7:1 with white) keeps its colour; its text turns dark to reach 4.5.
    EXPECT_EQ(c.selection, (Rgb{48, 140, 198}));
    EXPECT_GE(contrastRatio(c.selectionText, c.selection), 4.5);
}

} // namespace
