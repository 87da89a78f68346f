#pragma once
// How the titles program runs as a window: its functions for the window runtime and its window's settings.

#include "app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_5 {

kelvra_ui::Functions<App, Message> window_functions();
kelvra_ui::WindowSettings window_settings();

}  // namespace kelvra_5
