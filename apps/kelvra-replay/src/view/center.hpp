#pragma once
// The centre panel's parts that tests reach on their own.

#include <cstdint>
#include <string>

#include "app/app.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_3::view {

// Frames as minutes:seconds:frames, two digits each at least; minutes are not wrapped. A frame rate of
// 0 (a hand-edited file) counts as 1.
std::string timecode(double frames, std::uint32_t fps);

// One channel's monitor: title with its state, the picture in a frame of the state's colour (a press
// takes control of the channel, the wheel jogs the controlled one) and its sound level.
kelvra_ui::Element monitor_view(const app::App& app, std::size_t channel);

}  // namespace kelvra_3::view
