/*
 * Computes WCAG 2 luminance and contrast from sRGB channels and uses them to pick the colours of
 * the traffic views. withContrast moves a colour towards black or white until it reaches a ratio.
 * pick applies it to fixed light or dark candidates, chosen by isDark, and pairs lists each colour
 * drawn on another so that their contrast can be checked.
 */
#include "traffic/ViewColours.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

double linear(int channel) {
    // Channels out of range are clamped. The sRGB curve turns 128 into about 0.216.
    const double c = std::clamp(channel, 0, 255) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The candidates before their contrast is made sure of: darker on a light base, lighter on a
// dark one.
constexpr Rgb kLightSideA{204, 0, 0}, kDarkSideA{255, 107, 107};
constexpr Rgb kLightSideB{0, 128, 0}, kDarkSideB{92, 214, 92};
constexpr Rgb kLightMark{0, 0, 255}, kDarkMark{127, 167, 255};
constexpr Rgb kLightBad{255, 191, 0}, kDarkBad{138, 90, 0};
// The time stamps: this far from the text towards the base.
constexpr double kStampFade = 0.35;
// A selection must be seen on the base even where the palette's highlight is close to it.
constexpr double kLeastSelectionContrast = 1.5;

} // namespace

double relativeLuminance(Rgb colour) {
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrastRatio(Rgb a, Rgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 keeps the ratio finite on black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb mixed(Rgb a, Rgb b, double t) {
    // Rounds to the nearest integer. With t = 0.35, going from 0 towards 255 gives 89.25, so 89.
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

Rgb withContrast(Rgb colour, Rgb against, double ratio) {
    if (contrastRatio(colour, against) >= ratio)
        return colour;
    // On a white base, black gives 21 and white gives 1, so the colour darkens.
    const Rgb towards =
        contrastRatio(kWhite, against) > contrastRatio(kBlack, against) ? kWhite : kBlack;
    constexpr int kSteps = 64;
    for (int step = 1; step < kSteps; ++step) {
        const Rgb moved = mixed(colour, towards, double(step) / kSteps);
        if (contrastRatio(moved, against) >= ratio)
            return moved;
    }
    // When no step up to 63/64 is enough, the end point itself is returned.
    return towards;
}

bool ViewColours::isDark(Rgb base) {
    // Both contrasts are equal at a luminance near 0.179. A grey of 128 (about 0.216) therefore
    // still counts as light.
    return contrastRatio(base, kWhite) > contrastRatio(base, kBlack);
}

ViewColours ViewColours::pick(const Palette& palette) {
    ViewColours c;
    c.dark = isDark(palette.base);
    c.base = palette.base;
    // The text is settled first because the stamp is mixed from c.text and the amber is checked
    // against it. Moved below those lines, both would use the unset default, black.
    c.text = withContrast(palette.text, c.base, kLeastContrast);
    c.sideA = withContrast(c.dark ? kDarkSideA : kLightSideA, c.base, kLeastContrast);
    c.sideB = withContrast(c.dark ? kDarkSideB : kLightSideB, c.base, kLeastContrast);
    c.mark = withContrast(c.dark ? kDarkMark : kLightMark, c.base, kLeastContrast);
    c.stamp = withContrast(mixed(c.text, c.base, kStampFade), c.base, kLeastContrast);
    // The amber is made sure of against the text that stands on it.
    c.badText = c.text;
    c.badBackground = withContrast(c.dark ? kDarkBad : kLightBad, c.text, kLeastContrast);
    // The selection is a background, so it only needs the lower ratio against the base. Its text
    // is then made to reach the full ratio on it, which is why selectionText comes after.
    c.selection = withContrast(palette.highlight, c.base, kLeastSelectionContrast);
    c.selectionText = withContrast(palette.highlightedText, c.selection, kLeastContrast);
    c.focusFrame = withContrast(palette.highlight, c.base, kLeastContrast);
    return c;
}

std::vector<ViewColours::Pair> ViewColours::pairs() const {
    // Find hits draw the inverse of a pair, so both directions are listed where the views draw
    // both.
    return {
        {"text on the base", text, base},
        {"side A on the base", sideA, base},
        {"side B on the base", sideB, base},
        {"trigger mark on the base", mark, base},
        {"time stamp on the base", stamp, base},
        {"bad frame's bytes", badText, badBackground},
        {"selected row", selectionText, selection},
        {"find hit on side A", base, sideA},
        {"find hit on side B", base, sideB},
        {"find hit on a trigger mark", base, mark},
        {"find hit on a bad frame", badBackground, badText},
        {"find hit in a selected row", selection, selectionText},
        {"line event's frame on the base", text, base},
        {"line event's frame on a bad frame", text, badBackground},
        {"line event's amber in its frame", badBackground, text},
        {"line event in a selected row", selectionText, selection},
        {"focus frame on the base", focusFrame, base},
    };
}
