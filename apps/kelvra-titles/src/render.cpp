// The canvas preview: the template at the current animation position over a checkerboard.

#include <memory>

#include "app.hpp"
#include "library/library.hpp"

namespace kelvra_5 {

title::TimelineState App::timeline() const {
    title::TimelineState tl;
    tl.now_ms = clocks.wall_ms();
    if (taken_at) {
        tl.in = since(*taken_at);
        if (taken_off_at) tl.out = since(*taken_off_at);
        return tl;
    }
    if (!preview_at) return tl;
    const float r = since(*preview_at);
    if (!preview_out) {
        tl.in = r;
    } else {
        // The exit plays over a title whose entrance ended a second earlier.
        tl.out = r;
        tl.in = template_.in_duration() + 1.0f + r;
    }
    return tl;
}

void App::render() {
    const bool full = zoom > 1.2f;
    const std::uint32_t w = full ? 1920 : 960, h = full ? 1080 : 540;
    auto board = std::make_shared<kelvra_media::frame::Frame>(library::checkerboard(w, h, 16));

    // On the Layer tab, while nothing is taken, the design shows each field's own text; running clocks
    // keep their state so they go on counting.
    const bool designing = !taken_at && right_tab == 0;
    const tmpl::FieldValues* shown = &values;
    tmpl::FieldValues design;
    if (designing) {
        design = template_.default_values();
        for (const auto& name : template_.clock_fields())
            if (auto it = values.find(name); it != values.end()) design[name] = it->second;
        shown = &design;
    }

    const kelvra_media::frame::Frame picture = title::render_timeline(template_, *shown, w, h, timeline());
    board->draw(picture, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
    const std::uint8_t* pixels = board->data.data();
    preview = kelvra_ui::ImageHandle::from_shared(std::move(board), pixels, w, h, w * 4);
}

}  // namespace kelvra_5
