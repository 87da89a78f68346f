#include "replay/step.hpp"

#include <cmath>

#include "playlist/playlist.hpp"

namespace kelvra_3::replay {

namespace {

void step_buffer_or_clip(PlayState& s, FramePlan& plan, std::uint64_t tick, std::uint64_t oldest) {
    // The picture of this tick is the one at the position before the step.
    if (s.camera) plan.layer = PlanLayer{s.source, *s.camera, s.position};
    if (!s.playing) return;
    const double before = s.position;
    s.position += s.speed;

    double lo = 0.0, hi = 0.0;
    if (std::holds_alternative<Clip>(s.source)) {
        hi = s.clip_frames == 0 ? 0.0 : static_cast<double>(s.clip_frames - 1);
    } else {
        lo = static_cast<double>(oldest);
        hi = tick < 3 ? 0.0 : static_cast<double>(tick - 3);
    }
    if (s.position >= hi) {
        s.position = hi;
        s.playing = false;
        if (s.position < lo) s.position = lo;  // when hi < lo, lo wins
    } else if (s.position < lo) {
        s.position = lo;
        s.playing = false;
    }

    // Playing forward through the buffer stops on the out-mark when it crosses it, not when it
    // started at or beyond it.
    if (s.mark_out && s.speed > 0.0f && std::holds_alternative<Buffer>(s.source) && plan.layer) {
        const auto out = static_cast<double>(*s.mark_out);
        if (s.position >= out && out > before) {
            s.position = out;
            s.playing = false;
        }
    }
}

void step_playlist(PlayState& s, FramePlan& plan) {
    playlist::Cursor& c = *s.playlist;
    if (c.index >= c.items.size()) {
        if (s.speed > 0.0f && s.playing) s.playing = false;
        return;
    }
    const playlist::PlayItem cur = c.items[c.index];
    plan.camera = cur.camera;
    plan.layer = PlanLayer{Clip{cur.event}, cur.camera, c.pos};
    if (c.crossfade && c.index + 1 < c.items.size()) {
        const playlist::PlayItem& nxt = c.items[c.index + 1];
        plan.next_layer = PlanLayer{Clip{nxt.event}, nxt.camera, c.crossfade->next_pos};
        plan.mix = static_cast<float>(c.crossfade->step) / static_cast<float>(playlist::fade_ticks(c));
    }

    // A playlist never advances backwards or while paused.
    if (s.speed > 0.0f && s.playing) {
        if (playlist::advance(c, std::max<double>(s.speed, playlist::kMinStep))) {
            // The last item ends on its last frame and stays there.
            c.pos = std::max(0.0, static_cast<double>(cur.frames) - 1.0);
            s.playing = false;
        }
    }

    // The transport and the views see the current item as an ordinary clip.
    if (c.index < c.items.size()) {
        const playlist::PlayItem& it = c.items[c.index];
        s.source = Clip{it.event};
        s.camera = it.camera;
        s.clip_frames = it.frames;
        s.position = c.pos;
    }
}

}  // namespace

FramePlan step_channel(PlayState& s, std::uint64_t tick, std::uint64_t oldest, std::uint32_t fps) {
    if (s.playing && s.ramp) {
        const float step = kRampPerSecond / static_cast<float>(std::max<std::uint32_t>(fps, 1));
        s.speed += std::clamp(s.target - s.speed, -step, step);
    } else {
        s.speed = s.target;
    }

    FramePlan plan;
    plan.audible = s.live || (s.playing && std::fabs(s.speed - 1.0f) < 0.01f);
    plan.camera = s.camera;
    plan.speed = s.speed;
    plan.live = s.live;
    plan.quad = s.quad;
    plan.smooth = s.smooth;

    if (s.live) {
        if (s.camera) plan.layer = PlanLayer{Buffer{}, *s.camera, static_cast<double>(tick < 2 ? 0 : tick - 2)};
        return plan;
    }
    if (s.playlist) step_playlist(s, plan);
    else step_buffer_or_clip(s, plan, tick, oldest);
    return plan;
}

void follow_a(PlayState& b, const PlayState& a) {
    PlayState next = a;
    next.camera = b.camera;
    next.smooth = b.smooth;
    next.quad = b.quad;
    b = std::move(next);
}

}  // namespace kelvra_3::replay
