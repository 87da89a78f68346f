// The studio program: logging, GStreamer and the device monitor, then the self-test or the window
// application.
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/devices.hpp"
#include "app/window.hpp"
#include "selftest.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    auto target = kelvra_1::selftest_target(args);
    // The window takes SIGINT and SIGTERM on a thread of its own, the self-test between its waits; every
    // thread started from here on, the libraries' included, must leave them to it.
    kelvra_1::block_quit_signals();
    kelvra::log::init_from_env();

    if (auto gst = kelvra_media::ensure_gst(); !gst)
        std::fputs(fmt::format("GStreamer: {}\n", gst.error()).c_str(), stderr);
    kelvra_media::input::devices::init();

    if (target) return kelvra_1::selftest(std::move(*target));

    return kelvra_1::run_window(argc, argv);
}
