/*
 * Looks for a reason why no window could be shown, from the environment and a trial X connection,
 * and returns it as text, or nothing when it finds none.
 */
#include "kelvra/ui/display.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace kelvra_ui {

std::optional<std::string> display_problem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string_view(platform).substr(0, 3) != "xcb") return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // Wayland is accepted only while QT_QPA_PLATFORM is unset; "xcb" still needs DISPLAY.
        if (wayland && *wayland && !platform) return std::nullopt;
        return std::string("no display: DISPLAY is not set");
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    // xcb_connect returns an object even on failure, so both outcomes must release it.
    xcb_disconnect(c);
    if (failed) return "cannot open display " + std::string(display);
    return std::nullopt;
}

}  // namespace kelvra_ui
