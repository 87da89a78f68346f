#pragma once
// The thin bar under the channel monitors: what can be replayed (the buffer, or the clip that plays),
// the play head, the marks and the saved moments of the active list. Pressing on it and dragging
// scrubs; the drag goes on while the pointer moves anywhere in the window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_3::view {

struct Timeline {
    std::vector<std::pair<float, float>> spans;  // (start, end) fractions of saved moments
    std::optional<float> mark_in;
    std::optional<float> mark_out;
    std::function<app::Message(float)> on_scrub = app::scrub;
    kelvra_ui::Color head_colour;
    float position = 0;  // fraction of the shown range

    kelvra_ui::Drawing draw(kelvra_ui::Size bounds) const;
    // Press inside the bar starts a drag and scrubs; moves while dragging scrub (outside the bar too);
    // the release ends it without a message and lets the event through.
    std::optional<kelvra_ui::CanvasAction> update(bool& dragging, const kelvra_ui::CanvasEvent& event,
                                                  kelvra_ui::Size bounds) const;
    // The canvas: as wide as its row, 28 px high, the drag flag kept by the canvas.
    kelvra_ui::Element element() const;
};

// The saved moments of the active list as fractions of oldest..newest; moments that ended at or
// before the oldest frame are left out.
std::vector<std::pair<float, float>> event_spans(const app::App& app, std::uint64_t oldest, std::uint64_t newest);

// The bar's values for the controlled channel's state and the buffer range.
Timeline timeline_for(const app::App& app, const replay::PlayState& state,
                      std::pair<std::uint64_t, std::uint64_t> range);

}  // namespace kelvra_3::view
