#include "playlist/playlist.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra_3::playlist {

std::uint32_t fade_length(std::uint32_t fps) {
    const float half = std::round(static_cast<float>(fps) * 0.5f);
    if (!(half > 0.0f)) return 0;
    if (half >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(half);
}

namespace {

// min(current / 2, transition, next / 2) with halves rounded down; may be 0.
std::uint32_t fade_room(const Cursor& c) {
    const std::uint64_t cur = c.items[c.index].frames / 2;
    const std::uint64_t nxt = c.items[c.index + 1].frames / 2;
    return static_cast<std::uint32_t>(std::min({cur, std::uint64_t{c.transition}, nxt}));
}

}  // namespace

std::uint32_t fade_ticks(const Cursor& c) {
    if (c.index + 1 >= c.items.size()) return 1;
    return std::max<std::uint32_t>(1, fade_room(c));
}

bool advance(Cursor& c, double step) {
    if (c.index >= c.items.size()) return true;
    c.pos += step;
    const auto frames = static_cast<double>(c.items[c.index].frames);
    if (c.index + 1 >= c.items.size()) {
        if (c.crossfade) {
            c.crossfade->next_pos += step;
            c.crossfade->step += 1;
        }
        return c.pos >= frames;
    }
    if (c.crossfade) {
        c.crossfade->next_pos += step;
        c.crossfade->step += 1;
        if (c.pos >= frames) {
            c.pos = c.crossfade->next_pos;
            c.crossfade.reset();
            c.index += 1;
        }
        return false;
    }
    const std::uint32_t room = fade_room(c);
    if (room > 0 && static_cast<double>(room) >= (frames - c.pos) / step) {
        // The current item ends within the fade: the fade starts, or when it has already ended,
        // the next item starts at once.
        if (c.pos >= frames) {
            c.pos = 0.0;
            c.index += 1;
        } else {
            c.crossfade = Crossfade{0.0, 1};
        }
    } else if (c.pos >= frames) {
        // A cut: the overshoot carries into the next item.
        c.pos = std::max(c.pos - frames, 0.0);
        c.index += 1;
    }
    return false;
}

}  // namespace kelvra_3::playlist
