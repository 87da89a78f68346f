/*
 * Computes a theme's derived colours by mixing the palette's own and pairing each result with a
 * text colour that reads on it. derive() settles is_dark first, by comparing background and text
 * luminance, since the accent shades depend on it. The results come from the arguments alone; no
 * state is kept.
 */
#include "kelvra/ui/theme.hpp"

#include <cmath>

namespace kelvra_ui {

Color mix(Color a, Color b, float f) {
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

float relative_luminance(Color c) {
    auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

namespace {
float contrast(Color a, Color b) {
    float la = relative_luminance(a), lb = relative_luminance(b);
    // The lighter colour goes on top, so the ratio is at least 1 whichever way round the arguments
    // come.
    if (la < lb) std::swap(la, lb);
    return (la + 0.05f) / (lb + 0.05f);
}

Shade shade(Color c, const Palette& p) {
    return {c, contrast(c, p.text) >= contrast(c, p.background) ? p.text : p.background};
}

Shades accent(Color c, const Palette& p, bool dark) {
    const Color towards = dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    // The last shade moves a tenth of the way to white or black: a channel of 0.5 becomes 0.55
    // when dark, 0.45 when light.
    return {shade(c, p), shade(mix(c, p.background, 0.40f), p), shade(mix(c, towards, 0.10f), p)};
}
}  // namespace

ExtendedPalette derive(const Palette& p) {
    ExtendedPalette x;
    x.is_dark = relative_luminance(p.background) < relative_luminance(p.text);
    x.background = {shade(p.background, p), shade(mix(p.background, p.text, 0.15f), p),
                    shade(mix(p.background, p.text, 0.40f), p)};
    x.secondary = {shade(mix(p.background, p.text, 0.20f), p), shade(mix(p.background, p.text, 0.10f), p),
                   shade(mix(p.background, p.text, 0.30f), p)};
    x.primary = accent(p.primary, p, x.is_dark);
    x.success = accent(p.success, p, x.is_dark);
    x.warning = accent(p.warning, p, x.is_dark);
    x.danger = accent(p.danger, p, x.is_dark);
    return x;
}

ExtendedPalette Theme::extended() const { return derive(palette); }

}  // namespace kelvra_ui
