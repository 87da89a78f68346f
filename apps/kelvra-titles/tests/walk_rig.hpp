#pragma once
// What the walk-throughs under a private X server share: where controls lie (asked of titles-harness,
// which lays out the same window offscreen), the window's place and title, pixels of screenshots, and
// the folder screenshots go to ($KELVRA_SCREENSHOTS when set, else the test's own HOME).
// Needs KELVRA_TITLES_HARNESS defined as the harness program's path.

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/runner.hpp"

namespace kelvra_5::walk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::Runner;


struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// Where the controls named by key lie, after the harness steps before them (language:ar, library...).
inline std::map<std::string, Box> layout(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{KELVRA_TITLES_HARNESS};
    argv.insert(argv.end(), steps.begin(), steps.end());
    kelvra::process::Options o{.output = kelvra::process::Output::Capture, .env = {"QT_QPA_PLATFORM=offscreen"}};
    auto done = kelvra::process::run(argv, 60s, o);
    EXPECT_TRUE(done && done->ok()) << (done ? done->output : done.error().text());
    std::map<std::string, Box> out;
    if (!done) return out;
    // Other lines (the toolkit's notes on stderr) are skipped.
    std::istringstream lines(done->output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        Box b;
        if (in >> key >> b.x >> b.y >> b.w >> b.h && in.eof()) out[key] = b;
    }
    return out;
}

inline fs::path shots() {
    if (const char* dir = std::getenv("KELVRA_SCREENSHOTS"); dir && *dir) {
        fs::create_directories(dir);
        return dir;
    }
    return kelvra::testing::temp_dir("shots");
}

inline std::string x_tool(Runner& r, std::vector<std::string> argv) {
    auto done = kelvra::process::run(argv, 15s, {.output = kelvra::process::Output::Capture, .env = {"DISPLAY=" + r.display()}});
    return done && done->ok() ? done->output : std::string();
}

inline std::string window_name(Runner& r, const std::string& id) {
    std::string name = x_tool(r, {"xdotool", "getwindowname", id});
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The window's top-left corner on the screen.
inline Box origin(Runner& r, const std::string& id) {
    Box b;
    std::istringstream in(x_tool(r, {"xdotool", "getwindowgeometry", "--shell", id}));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) b.x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) b.y = std::stoi(line.substr(2));
    }
    return b;
}

inline kelvra::testing::Rgba pixel(Runner& r, const fs::path& png, int x, int y) {
    EXPECT_TRUE(r.screenshot(png));
    auto pic = kelvra::testing::frame_at(png);
    return pic ? pic->at(x, y) : kelvra::testing::Rgba{};
}

// The built program on a private 1600x1000 X server with a fresh HOME and English texts, its library
// under `documents` when one is given; its window found and placed. Use under ASSERT_NO_FATAL_FAILURE.
struct Started {
    std::unique_ptr<Runner> runner;
    std::string window;
    Box origin;
};

inline void start_titles(Started& out, const fs::path& documents = {}) {
    Runner::Options opts{.program = KELVRA_TITLES_PROGRAM,
                         .display = Runner::Display::Xvfb,
                         .screen = {.width = 1600, .height = 1000},
                         .env = {"LANG=C"}};
    if (!documents.empty()) opts.env.push_back("XDG_DOCUMENTS_DIR=" + documents.string());
    auto run = Runner::start(opts);
    ASSERT_TRUE(run) << run.error().text();
    out.runner = std::move(*run);
    auto id = out.runner->wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << out.runner->log();
    out.window = *id;
    out.origin = origin(*out.runner, out.window);
}

// One xdotool command on the run's display, with a pause for the program to take it in.
inline void xdo(Runner& r, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(r.on_display(args)) << args[1];
    std::this_thread::sleep_for(120ms);
}

inline bool reddish(kelvra::testing::Rgba c) { return c.r > 150 && c.g < 110 && c.b < 110; }
inline bool bluish(kelvra::testing::Rgba c) { return c.b > 150 && c.r < 110; }

}  // namespace kelvra_5::walk
