#pragma once
// How the replay program runs as a window: its functions for the window runtime, its window's settings,
// and the signals the program takes on a thread of its own.

#include <pthread.h>
#include <signal.h>

#include "app/app.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_3::app {

kelvra_ui::Functions<App, Message> window_functions();
kelvra_ui::WindowSettings window_settings();

// SIGINT and SIGTERM, blocked in the calling thread and every thread it starts from then on.
sigset_t block_quit_signals();

}  // namespace kelvra_3::app
