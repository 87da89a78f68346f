/*
 * Builds the small elements and looks that the replay views share, each from its arguments alone
 * and with no state kept between calls.
 */
#include "view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kelvra/ui/chrome.hpp"

namespace kelvra_3::view {

using namespace kelvra_ui;

Element hint(Element content, std::string text) {
    return Tooltip{.content = std::move(content), .tip = std::move(text), .position = TooltipPosition::Top,
                   .text_size = 11, .padding = Padding(6)};
}

MeterPortions meter_portions(float level) {
    // NaN must be replaced before the integer conversion below, which is undefined for it.
    const float l = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    const auto p = static_cast<int>(static_cast<std::uint16_t>(l * 1000.0f));
    // Portions are thousandths: 0.25 gives 250 and 750, silence gives 1 and 1000, full scale gives
    // 1000 and 1. The limits keep both segments from reaching a portion of zero.
    return {std::max(p, 1), 1000 - std::min(p, 999)};
}

Element meter(float level, Color filled) {
    const MeterPortions p = meter_portions(level);
    auto segment = [](int portion, Color c, std::string key) {
        return keyed(std::move(key), Container{.width = FillPortion(static_cast<std::uint16_t>(portion)),
                                               .height = Fixed(4),
                                               .style = ContainerStyle{.background = c}});
    };
    Row bar = dir_row({segment(p.filled, filled, "filled"), segment(p.empty, colour::neutral, "empty")});
    bar.width = Fill;
    return bar;
}

Button active(Button button, bool on, Color c) {
    button.style = ButtonStyle::Secondary;
    // fixed_look is set only while on; an off button keeps whatever the caller put there.
    if (on) button.fixed_look = ContainerStyle{.background = c, .text_color = colour::white, .radius = 2};
    return button;
}

Text label(std::string text, float size, std::optional<Color> color) {
    return Text{.content = std::move(text), .size = size, .line_height = 1.3f, .color = color};
}

}  // namespace kelvra_3::view
