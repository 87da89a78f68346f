#pragma once
// How the social program runs as a window: its functions for the window runtime and its window's settings.

#include "app/app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_4 {

kelvra_ui::Functions<App, Message> window_functions();
kelvra_ui::WindowSettings window_settings();

}  // namespace kelvra_4
