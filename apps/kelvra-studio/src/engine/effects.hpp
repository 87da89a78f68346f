#pragma once
// The pixel work of an input's picture effects: view (zoom, pan, crop), colour correction with a 3D LUT,
// blur and chroma key, always in that order. Runs on the mixer thread; the row passes use the worker pool.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "model/effects_model.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_1::engine::effects {

using kelvra_media::frame::Frame;

// One parsed .cube 3D LUT: size N (2 ... 256) and N³ colours, red index fastest, then green, then blue.
struct Lut {
    std::uint32_t size = 0;
    std::vector<std::array<float, 3>> data;

    // Reads the text of a .cube file. Keyword lines are skipped, so the input domain is always 0 ... 1.
    static kelvra::Result<Lut> parse(std::string_view text);

    bool operator==(const Lut&) const = default;
};

// Parsed LUTs by path as stored; an entry without a LUT marks a path that failed. Filled on first use of
// a path and never refreshed, so each file is read once for the life of its owner (the mixer thread).
struct LutCache {
    std::map<std::filesystem::path, std::shared_ptr<const Lut>> entries;

    // The LUT at `path`, reading and parsing it on first use; nullptr when it failed (logged once).
    std::shared_ptr<const Lut> get(const std::filesystem::path& path);
};

enum class Direction : std::uint8_t { Horizontal, Vertical };

// One box-filter pass of the given radius over RGBA pixels, every channel, borders repeated. The cost
// does not depend on the radius.
void box_pass(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::uint32_t radius,
              Direction direction);

// The blur radius for a picture of this height: blur x height / 1080, rounded half away from zero, at
// least 1, saturated to 32 bits.
std::uint32_t blur_radius(float blur, std::uint32_t height);

// A new picture of the same size with every stage of `fx` applied; `frame` is not changed. A frame with
// no pixels comes back as it is.
Frame apply(const Frame& frame, const Effects& fx, LutCache& luts);

}  // namespace kelvra_1::engine::effects
