// The studio program: logging, GStreamer and the device monitor, then the self-test or the window
// application.
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/devices.hpp"
#include "selftest.hpp"

int main(int argc, char** argv) {
    kelvra::log::init_from_env();

    if (auto gst = kelvra_media::ensure_gst(); !gst)
        std::fputs(fmt::format("GStreamer: {}\n", gst.error()).c_str(), stderr);
    kelvra_media::input::devices::init();

    std::vector<std::string_view> args(argv, argv + argc);
    if (auto target = kelvra_1::selftest_target(args)) return kelvra_1::selftest(std::move(*target));

    std::fputs("kelvra-studio: the window application is not built yet\n", stderr);
    return 1;
}
