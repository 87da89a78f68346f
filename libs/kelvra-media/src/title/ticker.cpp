#include <cmath>
#include <cstdint>

#include "kelvra/core/unicode.hpp"
#include "kelvra/media/title/layer_sprite.hpp"

namespace kelvra_media::title {

namespace {

// Copy counts far outside any frame; kept well inside 64 bits so the arithmetic below cannot overflow.
constexpr std::int64_t kIndexBound = std::int64_t{1} << 62;

std::int64_t index_of(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -static_cast<float>(kIndexBound)) return -kIndexBound;
    if (v >= static_cast<float>(kIndexBound)) return kIndexBound;
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::vector<std::string> ticker_items(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '|') continue;
        const std::string_view piece = kelvra::unicode::trim(text.substr(start, i - start));
        if (!piece.empty()) items.emplace_back(piece);
        start = i + 1;
    }
    return items;
}

std::vector<float> ticker_positions(float x, float w, float period, float inner_width, float travel,
                                    tmpl::TickerDirection direction) {
    if (!(period > 0.0f)) return {};
    const float right = x + w;
    float s = 0.0f;
    std::int64_t kmin = 0, kmax = 0;
    if (direction == tmpl::TickerDirection::Right) {
        // Strips move rightwards; copies repeat to the left of the first one.
        s = x - inner_width + travel;
        kmin = std::max<std::int64_t>(index_of(std::floor((s - right) / period)), -1) + 1;
        kmin = std::max<std::int64_t>(kmin, 0);
        kmax = index_of(std::floor((inner_width + s - x) / period));
    } else {
        // Strips move leftwards; copies repeat to the right of the first one.
        s = right - travel;
        kmin = std::max<std::int64_t>(index_of(std::ceil((x - inner_width - s) / period)), 0);
        kmax = index_of(std::floor((right - s) / period));
    }
    kmax = std::min(kmax, kmin + 200);
    std::vector<float> out;
    if (kmin > kmax) return out;
    out.reserve(static_cast<std::size_t>(kmax - kmin + 1));
    for (std::int64_t k = kmin; k <= kmax; ++k) {
        const float step = static_cast<float>(k) * period;
        out.push_back(direction == tmpl::TickerDirection::Right ? s - step : s + step);
    }
    return out;
}

}  // namespace kelvra_media::title
