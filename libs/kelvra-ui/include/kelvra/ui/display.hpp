#pragma once
// Whether a window program can reach a display. The toolkit aborts when it cannot, so programs ask
// first and say why in one line.

#include <optional>
#include <string>

namespace kelvra_ui {

// What keeps the program from a display ("no display: DISPLAY is not set", "cannot open display :9"),
// or none when the toolkit will find one (an X server that answers, Wayland, or a platform such as
// offscreen that needs none).
std::optional<std::string> display_problem();

}  // namespace kelvra_ui
