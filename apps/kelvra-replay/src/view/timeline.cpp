/*
 * Converts playback state into fractions of the bar's width, paints them, and turns pointer events
 * back into scrub messages. timeline_for fills a Timeline from the channel's state, measuring
 * against the buffer range or the playing clip, and element hands a copy to the canvas callbacks.
 * Positions, marks and span ends may fall outside 0..1 on the way; draw pins them to the edges.
 * The drag flag is the one value that lasts between events, and it lives in the canvas, not in the
 * Timeline.
 */
#include "view/timeline.hpp"

#include <algorithm>
#include <any>
#include <cmath>

#include "view/widgets.hpp"

namespace kelvra_3::view {

using namespace kelvra_ui;

namespace {

// NaN needs its own test: std::clamp compares with it, every comparison is false, and NaN would
// come back out.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Frame differences in signed 64 bits: the buffer's indexes never get near its limits, and a mark past
// the newest frame must not wrap around.
double diff(std::uint64_t a, std::uint64_t b) {
    // Converting before subtracting keeps the sign: diff(90, 100) is -10, where unsigned
    // subtraction would give a number close to 2^64.
    return static_cast<double>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
}

}  // namespace

Drawing Timeline::draw(Size bounds) const {
    const float w = bounds.width, h = bounds.height;
    const float track_y = 0.45f * h;
    Drawing d;
    d.fill_rect({0, track_y, w, 6}, Color::rgb8(52, 57, 69));
    d.fill_rect({0, track_y, clamp01(position) * w, 6}, Color::rgb8(74, 81, 96));
    for (const auto& [start, end] : spans) {
        const float x0 = clamp01(start) * w, x1 = clamp01(end) * w;
        // At least 2 px wide, so that a short moment stays visible on a long buffer: 0.001 of a
        // 600 px bar would be only 0.6 px.
        d.fill_rect({x0, 2, std::max(x1 - x0, 2.0f), 5}, colour::blue);
    }
    if (mark_in && mark_out) {
        const float x0 = clamp01(*mark_in) * w, x1 = clamp01(*mark_out) * w;
        d.fill_rect({x0, track_y, x1 - x0, 6}, colour::amber.with_alpha(0.6f));
    }
    // Each mark is drawn on its own, so a lone in or out mark shows before the band between them
    // exists.
    for (const auto& mark : {mark_in, mark_out})
        if (mark) d.fill_rect({clamp01(*mark) * w - 1, track_y - 6, 2, 18}, colour::amber);
    const float x = clamp01(position) * w;
    d.fill_rect({x - 1, 0, 2, h}, head_colour);
    // The triangle under the head, apex up, filled one pixel row at a time.
    for (int row = 0; row < 8; ++row) {
        // Half the width at the middle of the row: 0.375 px in row 0, 5.625 px in row 7.
        const float half = 6.0f * (static_cast<float>(row) + 0.5f) / 8.0f;
        d.fill_rect({x - half, h - 8 + static_cast<float>(row), 2 * half, 1}, head_colour);
    }
    return d;
}

std::optional<CanvasAction> Timeline::update(bool& dragging, const CanvasEvent& e, Size bounds) const {
    // The lower limit of 1 prevents division by zero on an empty canvas. The clamp makes a drag
    // past either end scrub to that end: on a 400 px bar, x = -20 gives 0 and x = 500 gives 1.
    const auto fraction = [&](float x) { return std::clamp(x / std::max(bounds.width, 1.0f), 0.0f, 1.0f); };
    // Without this, releasing another button would end a drag made with the left one. Moves are
    // let past the test whatever button they carry.
    if (e.button != MouseButton::Left && (e.kind == CanvasEvent::Kind::Press || e.kind == CanvasEvent::Kind::Release))
        return std::nullopt;
    switch (e.kind) {
        case CanvasEvent::Kind::Press:
            if (e.position.x >= 0 && e.position.x < bounds.width && e.position.y >= 0 && e.position.y < bounds.height) {
                dragging = true;
                return CanvasAction{Msg(on_scrub(fraction(e.position.x))), true};
            }
            return std::nullopt;
        case CanvasEvent::Kind::Move:
            if (dragging) return CanvasAction{Msg(on_scrub(fraction(e.position.x))), true};
            return std::nullopt;
        case CanvasEvent::Kind::Release:
            if (dragging) {
                dragging = false;
                // No message is needed, since the last press or move already sent its position.
                return CanvasAction{std::nullopt, false};
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

Element Timeline::element() const {
    // The callbacks run after this call has returned, when a temporary Timeline may be gone, so
    // they share ownership of a copy instead of capturing this.
    auto self = std::make_shared<const Timeline>(*this);
    return keyed("timeline", Canvas{.init = [] { return std::any(false); },
                                    .draw = [self](const std::any&, Size b) { return self->draw(b); },
                                    .on_event = [self](std::any& state, const CanvasEvent& e, Size b) {
                                        bool* dragging = std::any_cast<bool>(&state);
                                        if (!dragging) return std::optional<CanvasAction>{};
                                        return self->update(*dragging, e, b);
                                    },
                                    .width = Fill,
                                    .height = Fixed(28)});
}

std::vector<std::pair<float, float>> event_spans(const app::App& app, std::uint64_t oldest, std::uint64_t newest) {
    const double span = std::max(diff(newest, oldest), 1.0);
    std::vector<std::pair<float, float>> out;
    for (const auto& e : app.engine.events(app.engine.active_list(), "", 0)) {
        const std::uint64_t end = e.start + e.frames;
        // end is the first frame after the moment, so equality means nothing of it is left. With a
        // range of 100..200, a moment at 90 of 30 frames becomes (0, 0.2), while one of 10 frames
        // is skipped.
        if (end <= oldest) continue;
        out.emplace_back(static_cast<float>(std::max(diff(e.start, oldest), 0.0) / span),
                         static_cast<float>(std::max(diff(end, oldest), 0.0) / span));
    }
    return out;
}

Timeline timeline_for(const app::App& app, const replay::PlayState& s, std::pair<std::uint64_t, std::uint64_t> range) {
    const auto [oldest, newest] = range;
    const double span = std::max(diff(newest, oldest), 1.0);
    Timeline t;
    t.head_colour = s.live ? colour::green : colour::red;
    if (std::holds_alternative<replay::Clip>(s.source)) {
        // Measured to the last frame, so a clip of 101 frames at position 50 gives 0.5. The
        // minimum of 1 covers clips of one frame or none. Marks and spans stay unset here because
        // they count buffer frames.
        const double last = std::max(static_cast<double>(s.clip_frames) - 1.0, 1.0);
        t.position = static_cast<float>(s.position / last);
        return t;
    }
    if (s.live) {
        t.position = 1.0f;
    } else {
        // Fractions of a frame are dropped, and NaN or a negative position counts as frame 0.
        const double whole = std::isnan(s.position) ? 0.0 : std::max(std::trunc(s.position), 0.0);
        t.position = static_cast<float>((whole - static_cast<double>(oldest)) / span);
    }
    if (s.mark_in) t.mark_in = static_cast<float>(diff(*s.mark_in, oldest) / span);
    if (s.mark_out) t.mark_out = static_cast<float>(diff(*s.mark_out, oldest) / span);
    t.spans = event_spans(app, oldest, newest);
    return t;
}

}  // namespace kelvra_3::view
