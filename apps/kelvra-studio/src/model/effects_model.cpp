/*
 * Decides whether an input's picture effects can be skipped, and writes the effect records as
 * debug text. Effects asks its View first and then looks at the other stages, so one active stage
 * is enough to make the whole record count as not neutral.
 */
#include "model/effects_model.hpp"

#include <cmath>

#include "kelvra/json/debug_text.hpp"

namespace kelvra_1::engine::effects {

namespace {
// Closer than this to the neutral value counts as neutral: slider rounding must not switch the
// effects stage on.
constexpr float kEpsilon = 0.001f;
}  // namespace

bool View::is_identity() const {
    for (float c : crop)
        if (!(c <= kEpsilon)) return false;
    return std::abs(zoom - 1.0f) < kEpsilon && std::abs(x - 0.5f) < kEpsilon && std::abs(y - 0.5f) < kEpsilon;
}

// Colour and key settings are ignored while their enabled flag is off. A LUT counts as soon as a
// path is set, and a blur of 0.5 is still neutral while 0.6 is not.
bool Effects::is_neutral() const {
    return view.is_identity() && !color.enabled && !lut && blur <= 0.5f && !chroma.enabled;
}

void debug_write(std::string& out, const View& v) {
    kelvra::debug::Fields(out, "View").field("zoom", v.zoom).field("x", v.x).field("y", v.y).field("crop", v.crop).finish();
}

void debug_write(std::string& out, const ColorCorrection& v) {
    kelvra::debug::Fields(out, "ColorCorrection")
        .field("enabled", v.enabled)
        .field("brightness", v.brightness)
        .field("contrast", v.contrast)
        .field("saturation", v.saturation)
        .field("gamma", v.gamma)
        .field("gain", v.gain)
        .finish();
}

void debug_write(std::string& out, const ChromaKey& v) {
    kelvra::debug::Fields(out, "ChromaKey")
        .field("enabled", v.enabled)
        .field("color", v.color)
        .field("similarity", v.similarity)
        .field("smoothness", v.smoothness)
        .field("spill", v.spill)
        .finish();
}

void debug_write(std::string& out, const Effects& v) {
    kelvra::debug::Fields(out, "Effects")
        .field("view", v.view)
        .field("color", v.color)
        .field("lut", v.lut)
        .field("blur", v.blur)
        .field("chroma", v.chroma)
        .finish();
}

}  // namespace kelvra_1::engine::effects
