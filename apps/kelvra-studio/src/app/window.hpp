#pragma once
// How the studio runs on the window runtime: its functions and its main loop.

#include "app/studio.hpp"
#include "kelvra/ui/runtime.hpp"

namespace kelvra_1 {

kelvra_ui::Functions<Studio, Message> window_functions();

// Blocks SIGINT and SIGTERM in this thread and every thread started after it, so that only the window's
// signal watcher takes them. Call first thing in main, before any library starts a thread.
void block_quit_signals();

// Runs the window application until it ends: the display check, start-up, the loop, and SIGINT or
// SIGTERM taken as a confirmed quit. The exit code.
int run_window(int argc, char** argv);

}  // namespace kelvra_1
