/*
 * Names the cached pictures, shapes a decoded picture into the stored square and clears out old
 * files. A picture is cropped to its centre first and then resampled, so its proportions survive.
 * Scaling works out the weights for each axis once in `taps`, then applies them in two passes,
 * across and then down, with floats in between. The functions keep no state of their own.
 */
#include "avatars/cache.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/platform.hpp"

namespace kelvra_4::avatars {

using kelvra_media::frame::Frame;

namespace {

// Gives 1 at 0 and 0 at distances 1 and 2, so scaling to the same size returns each pixel
// unchanged. Between 1 and 2 it dips below zero (-0.0625 at 1.5), which sharpens edges but can
// push a result outside the byte range.
double catmull_rom(double x) {
    x = std::abs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// The source pixels and normalised weights that make up each destination pixel along one axis.
struct Taps {
    std::size_t first = 0;
    std::vector<float> weights;
};

std::vector<Taps> taps(std::uint32_t from, std::uint32_t to) {
    const double ratio = static_cast<double>(from) / to;
    const double widen = std::max(ratio, 1.0);
    const double support = 2.0 * widen;
    std::vector<Taps> out(to);
    for (std::uint32_t d = 0; d < to; ++d) {
        // From 256 to 128 pixels the ratio is 2 and the support 4: destination pixel 10 has its
        // centre at 21 and reads source pixels 17 to 24. Pixel 0 has its centre at 1, and the
        // clamp cuts its range to 0 to 4.
        const double centre = (d + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::clamp(std::floor(centre - support), 0.0, from - 1.0));
        // `right` is exclusive and at least `left + 1`, so every destination pixel has a source
        // pixel. `from` must not be 0, which `scale_catmull_rom` rules out before calling.
        const auto right = static_cast<std::int64_t>(
            std::clamp(std::ceil(centre + support), static_cast<double>(left + 1), static_cast<double>(from)));
        std::vector<double> w;
        double sum = 0.0;
        for (std::int64_t s = left; s < right; ++s) {
            w.push_back(catmull_rom((s + 0.5 - centre) / widen));
            sum += w.back();
        }
        out[d].first = static_cast<std::size_t>(left);
        // Dividing by the sum keeps an even colour even, also at the edges where part of the curve
        // is cut off.
        for (double v : w) out[d].weights.push_back(static_cast<float>(sum != 0.0 ? v / sum : 0.0));
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> cache_dir() {
    auto base = kelvra::platform::local_data_dir();
    if (!base) return std::nullopt;
    return *base / "kelvra" / "social-avatars";
}

std::string file_name(std::string_view url) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes must be unsigned: a negative `char` would be sign-extended and change the upper
    // bits of the hash, and with them the file's name.
    for (unsigned char byte : url) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}.png", hash);
}

Frame centre_square(const Frame& picture) {
    if (picture.empty()) return {};
    const std::uint32_t side = std::min(picture.width, picture.height);
    // A 301 x 200 picture gives a side of 200 and a left offset of 50, so 50 columns go on the
    // left and 51 on the right.
    const std::uint32_t left = (picture.width - side) / 2;
    const std::uint32_t top = (picture.height - side) / 2;
    Frame out = Frame::new_(side, side);
    for (std::uint32_t y = 0; y < side; ++y) {
        const auto* row = picture.data.data() + (std::size_t{top} + y) * picture.row_bytes() + std::size_t{left} * 4;
        std::copy(row, row + out.row_bytes(), out.data.data() + std::size_t{y} * out.row_bytes());
    }
    return out;
}

Frame scale_catmull_rom(const Frame& picture, std::uint32_t width, std::uint32_t height) {
    if (picture.empty() || width == 0 || height == 0) return Frame::new_(width, height);
    const std::vector<Taps> across = taps(picture.width, width);
    const std::vector<Taps> down = taps(picture.height, height);

    // Rows first, into floats, so rounding happens once.
    std::vector<float> wide(std::size_t{width} * picture.height * 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.data.data() + std::size_t{y} * picture.row_bytes();
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const Taps& t = across[x];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* px = row + (t.first + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * px[c];
            }
            std::copy(acc, acc + 4, wide.begin() + (std::size_t{y} * width + x) * 4);
        }
    }
    Frame out = Frame::new_(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Taps& t = down[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                // `wide` already has the destination's width but still the source's height, so
                // `t.first + k` is a source row and `x` a destination column.
                const float* px = wide.data() + ((t.first + k) * width + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * px[c];
            }
            std::uint8_t* dst = out.data.data() + (std::size_t{y} * width + x) * 4;
            // Clamped before narrowing, as a sum of 260 would otherwise wrap to 4.
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

kelvra::Result<Frame> avatar_picture(const Frame& decoded) {
    if (decoded.empty()) return kelvra::fail("empty image");
    return scale_catmull_rom(centre_square(decoded), kSide, kSide);
}

void prune(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code time_ec;
        const auto written = it->last_write_time(time_ec);
        if (time_ec) continue;
        // The age counts from the last write, and reading a cached picture does not renew it. An
        // entry exactly 30 days old stays.
        if (written < now && now - written > kMaxAge) {
            std::error_code remove_ec;
            std::filesystem::remove(it->path(), remove_ec);  // a sub-folder or a busy file stays
        }
    }
}

}  // namespace kelvra_4::avatars
