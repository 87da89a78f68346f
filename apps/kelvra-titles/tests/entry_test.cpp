// The built kelvra-titles program as a user starts and stops it: without a display, and under a private
// X server where SIGTERM ends it as closing its window does.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TitlesEntry, WithoutADisplayItSaysSoInOneLineAndExits1) {
    kelvra::process::Options o{.output = kelvra::process::Output::Capture, .env = {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="}};
    auto done = kelvra::process::run({KELVRA_TITLES_PROGRAM}, 20s, o);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->outcome, kelvra::process::Outcome::Exited);
    EXPECT_EQ(done->code, 1);
    EXPECT_EQ(done->output, "Error: no display: DISPLAY is not set\n");
}

TEST(TitlesEntry, SigtermUnderAPrivateDisplayExitsCleanlyAndKeepsTheSettings) {
    using kelvra::testing::Runner;
    const std::string settings = "{\n  \"library\": \"/srv/titles\"\n}";
    auto run = Runner::start({.program = KELVRA_TITLES_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .files = {Runner::settings_file("titles.json", settings),
                                        Runner::language_file("kelvra-5", "ar")}});
    ASSERT_TRUE(run) << run.error().text();
    auto& r = **run;
    auto window = r.wait_window(20s);  // the window is open, as a user would see it
    ASSERT_TRUE(window) << window.error().text() << "\n" << r.log();
    const auto done = r.stop(10s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r.log();
    EXPECT_EQ(done.code, 0) << r.log();
    EXPECT_NE(r.log().find("stopping on a signal"), std::string::npos) << r.log();
    const fs::path config = r.home() / ".config" / "kelvra";

    // The settings are whole and nothing half-written is left beside them.
    EXPECT_EQ(read(config / "titles.json"), settings);
    EXPECT_EQ(read(config / "kelvra-5.lang"), "ar");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kelvra-5.lang", "titles.json"}));
}

}  // namespace
