#pragma once
// The replay program's state booted from a settings file the test writes, with a clock the test turns
// and the real engine (its clock thread on or off).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_3::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rig {
    fs::path file;
    Instant t = Instant{} + 1000h;
    App app;
    explicit Rig(std::optional<std::string> text = std::nullopt, bool clock = true)
        : file(kelvra::testing::temp_dir("replay-app") / "kelvra" / "replay-settings.json"),
          app(boot_with(file, text, clock, t)) {}
    static App boot_with(const fs::path& file, const std::optional<std::string>& text, bool clock, Instant& t) {
        if (text) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << *text;
        }
        App::Options o;
        o.path = file;
        o.clock = [&t] { return t; };
        o.engine.clock = clock;
        o.devices = [](std::string_view) { return std::vector<std::string>{}; };
        return App::boot(std::move(o));
    }
    void wait_seq() {
        const auto seq = app.engine.monitor().seq;
        ASSERT_TRUE(kelvra::testing::wait_until([&] { return app.engine.monitor().seq > seq; }));
    }
};

// Small pictures keep the real engine cheap.
inline const std::string kSmall = R"({"settings": {"width": 320, "height": 180}, "output_url": "   "})";

}  // namespace kelvra_3::app::testing
