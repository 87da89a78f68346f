#pragma once
// The picture effects of one input as a plain record: zoom, pan and crop, colour correction, a 3D LUT,
// blur and chroma key. A default-constructed `Effects` is neutral and leaves the picture unchanged; the
// mixer skips the effects stage for a neutral record. The pixel work itself lives beside this file.
//
// JSON: every key of `Effects` is optional ({} is neutral), but a `view`, `color` or `chroma` object
// that is present must hold all its keys. Floats are written in their shortest exact form.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvra/json/json.hpp"

namespace kelvra_1::engine::effects {

// Digital zoom, pan and crop.
struct View {
    float zoom = 1.0f;  // magnification; below 1 acts as 1
    float x = 0.5f;     // centre of the visible window, fraction of the width
    float y = 0.5f;     // centre of the visible window, fraction of the height
    std::array<float, 4> crop{0.0f, 0.0f, 0.0f, 0.0f};  // left, top, right, bottom fractions

    // Whether the view stage leaves the picture as it is: crops of at most 0.001 and zoom, x and y
    // within 0.001 of 1, 0.5 and 0.5.
    bool is_identity() const;

    bool operator==(const View&) const = default;
};

struct ColorCorrection {
    bool enabled = false;
    float brightness = 0.0f;  // added to every channel, 1.0 = full scale
    float contrast = 1.0f;    // gain around mid-grey
    float saturation = 1.0f;  // gain of the distance from the pixel's luma
    float gamma = 1.0f;
    std::array<float, 3> gain{1.0f, 1.0f, 1.0f};  // R, G, B multipliers, applied first
    bool operator==(const ColorCorrection&) const = default;
};

struct ChromaKey {
    bool enabled = false;
    std::array<std::uint8_t, 3> color{0, 177, 64};  // key colour R, G, B
    float similarity = 0.32f;
    float smoothness = 0.12f;
    float spill = 0.6f;  // spill suppression strength; 0 or less switches it off
    bool operator==(const ChromaKey&) const = default;
};

struct Effects {
    View view;
    ColorCorrection color;
    std::optional<std::filesystem::path> lut;  // a .cube file, used as stored
    float blur = 0.0f;                         // pixels of a 1080-line picture; up to 0.5 is no blur
    ChromaKey chroma;

    // True when no stage would change the picture: the view is the identity, colour correction and
    // chroma key are off, there is no LUT and the blur is at most 0.5.
    bool is_neutral() const;

    bool operator==(const Effects&) const = default;
};

void debug_write(std::string& out, const View& v);
void debug_write(std::string& out, const ColorCorrection& v);
void debug_write(std::string& out, const ChromaKey& v);
void debug_write(std::string& out, const Effects& v);

}  // namespace kelvra_1::engine::effects

namespace kelvra::json {

template <>
struct Record<kelvra_1::engine::effects::View> {
    using T = kelvra_1::engine::effects::View;
    static constexpr std::string_view name = "struct View";
    static constexpr auto fields = std::tuple{field("zoom", &T::zoom), field("x", &T::x), field("y", &T::y),
                                              field("crop", &T::crop)};
};

template <>
struct Record<kelvra_1::engine::effects::ColorCorrection> {
    using T = kelvra_1::engine::effects::ColorCorrection;
    static constexpr std::string_view name = "struct ColorCorrection";
    static constexpr auto fields =
        std::tuple{field("enabled", &T::enabled), field("brightness", &T::brightness),
                   field("contrast", &T::contrast), field("saturation", &T::saturation),
                   field("gamma", &T::gamma),     field("gain", &T::gain)};
};

template <>
struct Record<kelvra_1::engine::effects::ChromaKey> {
    using T = kelvra_1::engine::effects::ChromaKey;
    static constexpr std::string_view name = "struct ChromaKey";
    static constexpr auto fields =
        std::tuple{field("enabled", &T::enabled), field("color", &T::color), field("similarity", &T::similarity),
                   field("smoothness", &T::smoothness), field("spill", &T::spill)};
};

template <>
struct Record<kelvra_1::engine::effects::Effects> {
    using T = kelvra_1::engine::effects::Effects;
    static constexpr std::string_view name = "struct Effects";
    static constexpr auto fields = std::tuple{
        field("view", &T::view, defaulted), field("color", &T::color, defaulted), field("lut", &T::lut),
        field("blur", &T::blur, defaulted), field("chroma", &T::chroma, defaulted)};
};

}  // namespace kelvra::json
