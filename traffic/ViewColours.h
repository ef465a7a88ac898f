#pragma once

#include "base/Side.h"

#include <vector>

// A colour of 8-bit red, green and blue. The colours of the views are chosen here, without Qt
// GUI, so that brevant-relay's libraries and the tests of the core can reach them; the views
// turn them into QColors (TrafficView.h).
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// WCAG 2's relative luminance (0 black .. 1 white) and contrast ratio (1 .. 21).
double relativeLuminance(Rgb colour);
double contrastRatio(Rgb a, Rgb b);
// `colour` moved towards black or white, whichever leaves more contrast with `against`, just
// far enough to reach `ratio` (in steps of 1/64); as it is when it reaches it already. Any
// ratio up to 4.58 can be reached on any background.
Rgb withContrast(Rgb colour, Rgb against, double ratio);
// `a` weighed `1 - t`, `b` weighed `t`.
Rgb mixed(Rgb a, Rgb b, double t);

// Every colour the traffic views draw with, picked from the palette in use: light colours
// on a dark base, dark ones on a light base. Every text (and every mark a reader must find)
// reaches kLeastContrast on what it stands on:
//
//   - side A red, side B green and the trigger's marks blue on the base;
//   - the time stamps in a grey between text and base;
//   - the bytes of a bad frame (and those of a line event) in the text's colour on amber;
//   - a selected row in the highlighted text's colour on the palette's highlight (moved away
//     from the base where the palette's highlight can hardly be told from it);
//   - a find hit inverse: the colour its bytes had behind them, and their background as their
//     colour, so that it shows the same on a side's bytes, a bad frame and a selected row;
//   - a break, an overrun or a note: a bar between two bytes in the bad frames' amber,
//     framed in the text's colour of its row;
//   - the focus frame of the view with the focus in the highlight, darkened or lightened
//     against the base.
struct ViewColours {
    static constexpr double kLeastContrast = 4.5;
    // What the views take from the palette in use.
    struct Palette {
        Rgb base, text, highlight, highlightedText;
    };
    static ViewColours pick(const Palette& palette);
    // A base darker than the middle grey (more contrast with white than with black).
    static bool isDark(Rgb base);

    bool dark = false;
    Rgb base, text;
    Rgb sideA, sideB;
    Rgb mark;
    Rgb stamp;
    Rgb badBackground, badText;
    Rgb selection, selectionText;
    Rgb focusFrame;

    Rgb side(Side s) const { return s == Side::A ? sideA : sideB; }

    // Each pair of colours that the views draw one on the other: what, colour, background.
    struct Pair {
        const char* what;
        Rgb colour, background;
    };
    std::vector<Pair> pairs() const;
};
