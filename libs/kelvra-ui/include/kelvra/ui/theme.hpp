#pragma once
// A theme: six base colours and the shades derived from them, which the stock widget styles use.

#include <string>

#include "kelvra/ui/element.hpp"

namespace kelvra_ui {

struct Palette {
    Color background, text, primary, success, warning, danger;
    bool operator==(const Palette&) const = default;
};

// One shade: the colour and the text colour that reads on it.
struct Shade {
    Color color, text;
    bool operator==(const Shade&) const = default;
};

struct Shades {
    Shade base, weak, strong;
    bool operator==(const Shades&) const = default;
};

// The extended palette. Derivation, with mix(a, b, f) = a + (b - a) * f per channel and
// "deviate" meaning lighten on a dark background (mix towards white) and darken on a light one:
// - background: base = background; weak = mix(background, text, 0.15); strong = mix(background, text, 0.40).
// - primary, success, warning, danger: base = the colour; weak = mix(colour, background, 0.40);
//   strong = deviate(colour, 0.10).
// - secondary (neutral controls): base = mix(background, text, 0.20); weak = mix(background, text, 0.10);
//   strong = mix(background, text, 0.30).
// Each shade's text is the palette text or the background colour, whichever contrasts more with it
// (WCAG relative luminance).
struct ExtendedPalette {
    Shades background, primary, secondary, success, warning, danger;
    bool is_dark = true;
    bool operator==(const ExtendedPalette&) const = default;
};

struct Theme {
    std::string name;
    Palette palette;
    float text_size = 16;  // default text size in logical pixels

    ExtendedPalette extended() const;
};

Color mix(Color a, Color b, float factor);
float relative_luminance(Color c);
ExtendedPalette derive(const Palette& p);

}  // namespace kelvra_ui
