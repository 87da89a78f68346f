#pragma once
// A studio booted for core tests: a small canvas from a settings file in the test's HOME, a clock the
// test moves by hand, and the script given directly.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/studio.hpp"

namespace kelvra_1::testing {

// A clock that stands still until moved; each reading also moves it by `step` (zero unless set), so an
// update can be made to take a chosen time.
struct ManualClock {
    Instant at = std::chrono::steady_clock::now();
    std::chrono::nanoseconds step{0};

    Clock fn() {
        return [this] {
            const Instant t = at;
            at += step;
            return t;
        };
    }
};

inline void write_settings(const std::string& json) {
    const auto path = settings::settings_path();
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    std::ofstream(*path, std::ios::trunc) << json;
}

inline constexpr const char* kSmallCanvas = R"({"video": {"width": 320, "height": 180, "fps": 30}})";

// Boots a studio on the settings file as it stands.
inline std::unique_ptr<Studio> boot(ManualClock& clock, std::string script = "") {
    auto made = Studio::new_(Studio::Boot{.clock = clock.fn(), .script = std::move(script)});
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
    if (!made) return nullptr;
    return std::make_unique<Studio>(std::move(made->first));
}

}  // namespace kelvra_1::testing
