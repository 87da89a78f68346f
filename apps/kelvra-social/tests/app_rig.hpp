#pragma once
// The social program's core in process, as later tests drive it: a fresh settings folder, the server on
// a free port, a clock the test moves, and quick retries for the sources.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra_4::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct Rig {
    fs::path dir = kelvra::testing::temp_dir("social");
    fs::path settings = dir / "kelvra" / "social-settings.json";
    // The clock the App reads; tests move it.
    std::shared_ptr<Instant> clock = std::make_shared<Instant>(std::chrono::steady_clock::now());

    // Writes the settings file the program finds at start.
    void given(const std::string& text) const {
        fs::create_directories(settings.parent_path());
        std::ofstream(settings, std::ios::binary) << text;
    }

    App::Options options() const {
        App::Options o;
        o.path = settings;
        o.clock = [c = clock] { return *c; };
        o.port = 0;
        o.avatar_folder = dir / "avatars";
        o.avatar_timing = avatars::Timing{.pause = 50ms, .request = 5s};
        o.source_timing = sources::Timing{.retry = 200ms, .connect = 3s, .irc_silence = 5s, .twitch_silence = 5s};
        return o;
    }

    std::unique_ptr<App> boot() const {
        auto app = App::boot(options());
        EXPECT_TRUE(app) << (app ? "" : app.error().text());
        if (!app) return nullptr;
        return std::make_unique<App>(std::move(*app));
    }

    // What the settings file holds once every pending save is written.
    std::string file(App& app) const {
        if (app.writer) EXPECT_TRUE(app.writer->flush());
        return read_file(settings);
    }

    void advance(std::chrono::milliseconds by) const { *clock += by; }
};

}  // namespace kelvra_4::testing
