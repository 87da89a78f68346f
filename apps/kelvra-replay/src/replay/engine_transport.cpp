// Transport: each operation changes the channel's state in short sections under its lock; the clock
// picks the change up at its next tick. The buffer range is taken before the channel lock, and the
// library lock is released before the channel's is taken.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "replay/engine.hpp"

namespace kelvra_3::replay {

namespace {

// Ascending order matters: shuttle takes the first rung beyond the present speed in either
// direction. There is no rung for 0, since standing still is expressed by `playing`.
constexpr std::array<float, 10> kLadder{-4.0f, -2.0f, -1.0f, -0.5f, -0.25f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};

// The tick before the newest one begun: head 1000 gives 998. Below 2 it gives 0, because the
// unsigned subtraction would wrap.
std::uint64_t live_point(std::uint64_t head) { return head >= 2 ? head - 2 : 0; }

// A position as a buffer index: truncated, negative as 0, too large as the largest index.
std::uint64_t index_of(double position) {
    // Written as a negation so that NaN also ends here; casting it to an integer would be
    // undefined.
    if (!(position > 0.0)) return 0;
    // As a double this literal is 2^64, so every position that passes fits the cast.
    if (position >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(position);
}

// The caller holds the channel's lock and passes a head it loaded beforehand. A channel that is
// not live is left untouched, so operations may call this unconditionally.
void leave_live_locked(PlayState& s, std::uint64_t head) {
    if (!s.live) return;
    s.live = false;
    s.playing = false;
    s.source = Buffer{};
    s.position = static_cast<double>(live_point(head));
    s.playlist.reset();
}

// The running playlist's current item becomes the channel's clip; with `keep_position` the channel
// continues from where the playlist was inside it.
void settle_playlist(PlayState& s, bool keep_position) {
    // The playlist is removed even when its cursor has run past the last item; source and position
    // then stay as they are.
    std::optional<playlist::Cursor> cursor = std::exchange(s.playlist, std::nullopt);
    if (!cursor || cursor->index >= cursor->items.size()) return;
    const playlist::PlayItem& item = cursor->items[cursor->index];
    s.source = Clip{item.event};
    s.camera = item.camera;
    s.clip_frames = item.frames;
    if (keep_position) s.position = cursor->pos;
}

}  // namespace

void ReplayEngine::leave_live(std::size_t channel) {
    const std::uint64_t head = shared_->head.load();
    leave_live_locked(*shared_->channel(channel).lock(), head);
}

void ReplayEngine::toggle_play(std::size_t channel) {
    // The lock lasts only for this statement, because leave_live takes the same lock again.
    const bool was_live = shared_->channel(channel).lock()->live;
    if (was_live) {
        leave_live(channel);
        auto s = shared_->channel(channel).lock();
        // Playback from live starts five seconds before the live point: at 30 fps and head 1000,
        // 998 - 150 = 848. Leaving live has cleared `playing`, so the toggle below starts it.
        s->position = std::max(s->position - shared_->capture.fps * 5.0, 0.0);
    }
    auto s = shared_->channel(channel).lock();
    s->playing = !s->playing;
    // With a target of about zero the channel would count as playing yet stand still, so it gets
    // normal speed.
    if (s->playing && std::fabs(s->target) < 0.01f) s->target = 1.0f;
}

void ReplayEngine::pause(std::size_t channel) { shared_->channel(channel).lock()->playing = false; }

// Moves one rung up or down the ladder; a direction of 0 counts as backwards. A paused channel
// starts from 0, so its first press gives 0.25 or -0.25 whatever its old target was.
void ReplayEngine::shuttle(std::size_t channel, std::int32_t direction) {
    const bool forward = direction > 0;
    const bool was_live = shared_->channel(channel).lock()->live;
    if (was_live) {
        leave_live(channel);
        // Forward play needs recorded frames ahead of it; backward play can begin at the live
        // point itself.
        if (forward) {
            auto s = shared_->channel(channel).lock();
            s->position = std::max(s->position - shared_->capture.fps * 5.0, 0.0);
        }
    }
    auto s = shared_->channel(channel).lock();
    float g = s->playing ? s->target : 0.0f;
    std::optional<float> next;
    if (forward) {
        // The small offset makes a target just short of a rung count as being on it: 0.9995
        // becomes 1.0005 and goes on to 2, not to 1.
        g += 0.001f;
        // From the slowest backward rung the next step would cross zero, so the channel stops
        // here. Another forward press then starts it at 0.25.
        if (g >= -0.25f && g < 0.0f) {
            s->playing = false;
            return;
        }
        if (g >= 4.0f) return;
        for (float v : kLadder)
            if (v > g) {
                next = v;
                break;
            }
    } else {
        g -= 0.001f;
        if (g > 0.0f && g <= 0.25f) {
            s->playing = false;
            return;
        }
        if (g <= -4.0f) return;
        // Searched from the fast end down, so the first hit is the nearest rung below: from 0.5, g
        // is 0.499 and the result is 0.25.
        for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
            if (*it < g) {
                next = *it;
                break;
            }
    }
    if (!next) return;
    // Must come before `playing` is set: a channel starting from a standstill takes the rung at
    // once, even with ramping on.
    if (!s->playing) s->speed = *next;
    s->playing = true;
    s->target = *next;
    if (!s->ramp) s->speed = *next;
}

void ReplayEngine::set_speed(std::size_t channel, float speed) {
    auto s = shared_->channel(channel).lock();
    s->target = std::clamp(speed, -4.0f, 4.0f);
    // While a ramped channel plays, only the target changes here and `speed` is left to move
    // towards it.
    if (!s->ramp || !s->playing) s->speed = s->target;
}

void ReplayEngine::nudge_speed(std::size_t channel, float delta) {
    const float target = shared_->channel(channel).lock()->target;
    // Rounding to hundredths keeps repeated nudges from piling up float error.
    const float v = std::clamp(static_cast<float>(std::round((delta + target) * 100.0f) / 100.0f), -4.0f, 4.0f);
    auto s = shared_->channel(channel).lock();
    s->target = v;
    if (!s->ramp || !s->playing) s->speed = v;
}

void ReplayEngine::jump(std::size_t channel, float seconds) {
    leave_live(channel);
    {
        auto s = shared_->channel(channel).lock();
        // Keeping the playlist's position makes the jump relative to the frame that was playing in
        // the current item.
        settle_playlist(*s, true);
        s->position += static_cast<double>(seconds) * shared_->capture.fps;
        s->playing = false;
    }
    // Called after the block has released the channel, since clamp takes the lock itself.
    clamp(channel);
}

void ReplayEngine::clamp(std::size_t channel) {
    const auto [oldest, newest] = buffer_range();
    auto s = shared_->channel(channel).lock();
    double low = 0.0, high = 0.0;
    if (std::holds_alternative<Clip>(s->source)) {
        // The last valid offset is one less than the length: 100 frames allow 0 to 99, and an
        // empty clip allows only 0.
        high = s->clip_frames > 0 ? static_cast<double>(s->clip_frames - 1) : 0.0;
    } else {
        low = static_cast<double>(oldest);
        // `newest` is treated as one past the last frame, so a range of 100 to 400 allows 100 to
        // 399. An empty range collapses to `oldest`, which keeps high from falling below low.
        high = static_cast<double>(std::max(oldest, newest > 0 ? newest - 1 : 0));
    }
    s->position = std::min(std::max(s->position, low), high);
}

void ReplayEngine::scrub(std::size_t channel, float fraction) {
    leave_live(channel);
    const auto [oldest, newest] = buffer_range();
    auto s = shared_->channel(channel).lock();
    // The playlist's own position is not needed, as the fraction sets a new one within its current
    // item.
    settle_playlist(*s, false);
    const double f = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    if (std::holds_alternative<Clip>(s->source)) {
        // The fraction spans first to last frame: 0.5 of a 101-frame clip is offset 50.
        s->position = std::round(f * static_cast<double>(s->clip_frames > 0 ? s->clip_frames - 1 : 0));
    } else {
        const double span = newest >= oldest ? static_cast<double>(newest - oldest) : 0.0;
        s->position = std::round(f * span + static_cast<double>(oldest));
    }
}

void ReplayEngine::toggle_quad(std::size_t channel) {
    auto s = shared_->channel(channel).lock();
    s->quad = !s->quad;
}
void ReplayEngine::toggle_ramp(std::size_t channel) {
    auto s = shared_->channel(channel).lock();
    s->ramp = !s->ramp;
}
void ReplayEngine::toggle_blend(std::size_t channel) {
    auto s = shared_->channel(channel).lock();
    s->smooth = !s->smooth;
}

std::uint64_t ReplayEngine::mark_point(std::size_t channel) const {
    const std::uint64_t head = shared_->head.load();
    auto s = shared_->channel(channel).lock();
    // Marks are buffer ticks, while a clip's position is an offset from its start, so a channel
    // showing a clip marks the live point instead.
    if (s->live || std::holds_alternative<Clip>(s->source)) return live_point(head);
    return index_of(s->position);
}

void ReplayEngine::mark_in(std::size_t channel) {
    // Taken before the lock below, because mark_point locks the channel too.
    const std::uint64_t v = mark_point(channel);
    auto s = shared_->channel(channel).lock();
    s->mark_in = v;
    // The in mark stays strictly before the out mark. The newer mark wins, so setting in at 500
    // drops an out mark at 500 or earlier.
    if (s->mark_out && v >= *s->mark_out) s->mark_out.reset();
}

void ReplayEngine::mark_out(std::size_t channel) {
    const std::uint64_t v = mark_point(channel);
    auto s = shared_->channel(channel).lock();
    s->mark_out = v;
    if (s->mark_in && *s->mark_in >= v) s->mark_in.reset();
}

void ReplayEngine::clear_marks(std::size_t channel) {
    auto s = shared_->channel(channel).lock();
    s->mark_in.reset();
    s->mark_out.reset();
}

// Position, camera, marks and speeds are kept; only the clip or playlist is dropped.
void ReplayEngine::go_live(std::size_t channel) {
    auto s = shared_->channel(channel).lock();
    s->live = true;
    s->playing = false;
    s->source = Buffer{};
    s->playlist.reset();
}

void ReplayEngine::play_event(std::size_t channel, std::uint64_t id) {
    const std::array<std::uint64_t, 1> ids{id};
    // The library lock ends with this statement, before the channel's is taken, as the two are
    // never held together.
    std::vector<playlist::PlayItem> items = event_items(*shared_->library.lock(), ids);
    if (items.empty()) return;
    auto s = shared_->channel(channel).lock();
    s->live = false;
    s->playlist.reset();
    s->source = Clip{id};
    s->clip_frames = items[0].frames;
    s->camera = items[0].camera;
    s->position = 0.0;
    s->playing = true;
}

void ReplayEngine::play_all_angles(std::size_t channel, std::uint64_t id) {
    playlist::Cursor cursor;
    {
        // The event pointer is valid only under this lock, so everything needed from it is copied
        // into the cursor inside the block.
        auto library = shared_->library.lock();
        const events::Event* e = library->event(id);
        if (!e) return;
        for (const auto& angle : e->angles) cursor.items.push_back(playlist::PlayItem{id, angle.camera, e->frames});
    }
    // All items carry the event's own length, so this removes either none of them or all of them.
    std::erase_if(cursor.items, [](const playlist::PlayItem& it) { return it.frames == 0; });
    start_playlist(channel, std::move(cursor));
}

void ReplayEngine::step(std::size_t channel, std::int64_t n) {
    leave_live(channel);
    {
        auto s = shared_->channel(channel).lock();
        settle_playlist(*s, true);
        // Whole frames, halves away from zero.
        const double moved = std::round(s->position) + static_cast<double>(n);
        // From 10.4 a step of 1 gives 11. The upper end, and the oldest frame still in the buffer,
        // are enforced by clamp below.
        s->position = std::max(moved, 0.0);
        s->playing = false;
    }
    clamp(channel);
}

}  // namespace kelvra_3::replay
