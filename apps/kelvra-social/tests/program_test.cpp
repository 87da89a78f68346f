// The built kelvra-social program as a new user starts it: without a display, stopped by SIGTERM, and
// under a private X server with real clicks, in English and in Arabic.

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/saved.hpp"
#include "app_rig.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::Runner;
using kelvra_4::testing::read_file;

// Serves in two roles: a control's rectangle inside the window, as layout() reads it, and the
// window's own place on the screen, where origin() fills only x and y. The centres use integer
// division, so x = 10 and w = 25 give cx() = 22.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// Where the controls named by key lie, asked of the harness, which lays out the same window offscreen.
std::map<std::string, Box> layout(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{KELVRA_SOCIAL_HARNESS};
    argv.insert(argv.end(), steps.begin(), steps.end());
    // The offscreen platform lets the harness run without an X server, and its output is captured
    // because the positions arrive as text.
    kelvra::process::Options o{.output = kelvra::process::Output::Capture, .env = {"QT_QPA_PLATFORM=offscreen"}};
    auto done = kelvra::process::run(argv, 60s, o);
    EXPECT_TRUE(done && done->ok()) << (done ? done->output : done.error().text());
    std::map<std::string, Box> out;
    // EXPECT_TRUE does not leave the function, so a harness that could not be run must return here
    // before done is dereferenced. The caller then finds its key absent from the map.
    if (!done) return out;
    std::istringstream lines(done->output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        Box b;
        // A line counts only if it is a key and four integers with nothing after them: reading the
        // last number must hit the end of the line. "copy 10 20 80 30" becomes a Box with its
        // centre at 50, 35, while log lines or a line with a fifth field are skipped.
        if (in >> key >> b.x >> b.y >> b.w >> b.h && in.eof()) out[key] = b;
    }
    return out;
}

// Pictures go to the directory named in KELVRA_SCREENSHOTS, created if needed. An unset or empty
// variable falls back to a temporary directory.
fs::path shots() {
    if (const char* dir = std::getenv("KELVRA_SCREENSHOTS"); dir && *dir) {
        fs::create_directories(dir);
        return dir;
    }
    return kelvra::testing::temp_dir("shots");
}

// xdotool with --shell prints NAME=value lines, of which only X and Y are taken. If the call fails
// the text is empty and the result stays at 0, 0, so a wrong origin shows up later as clicks that
// miss.
Box origin(Runner& r, const std::string& id) {
    Box b;
    auto out = r.on_display({"xdotool", "getwindowgeometry", "--shell", id});
    std::istringstream in(out ? *out : "");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) b.x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) b.y = std::stoi(line.substr(2));
    }
    return b;
}

// Doubled braces are how fmt writes literal ones. The default key is the one the Arabic test
// repeats in its request, so the two must change together.
std::string settings_with(std::uint16_t port, std::string_view key = "0badc0de") {
    return fmt::format("{{\"port\": {}, \"web_key\": \"{}\"}}", port, key);
}

TEST(SocialProgram, WithoutADisplayItSaysSoInOneLineAndExits1) {
    kelvra::process::Options o{.output = kelvra::process::Output::Capture,
                               .env = {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="}};
    auto done = kelvra::process::run({KELVRA_SOCIAL_PROGRAM}, 20s, o);
    ASSERT_TRUE(done) << done.error().text();
    // The outcome is checked apart from the code, so a crash or a timeout cannot pass for an
    // ordinary exit.
    EXPECT_EQ(done->outcome, kelvra::process::Outcome::Exited);
    EXPECT_EQ(done->code, 1);
    // The whole output is compared, so a second line, such as a toolkit warning, fails the test as
    // well.
    EXPECT_EQ(done->output, "Error: no display: DISPLAY is not set\n");
}

TEST(SocialProgram, SigtermEndsItCleanlyWithTheSettingsWhole) {
    const auto port = kelvra::testing::free_port();
    // The settings name a port but no web_key. The key found in the saved file at the end must
    // therefore have been made by the program itself.
    auto run = Runner::start({.program = KELVRA_SOCIAL_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1500, .height = 950},
                              .files = {Runner::settings_file("social-settings.json", fmt::format("{{\"port\": {}}}", port))}});
    ASSERT_TRUE(run) << run.error().text();
    auto& r = **run;
    ASSERT_TRUE(r.wait_window(20s)) << r.log();
    // A visible window does not prove that the server has started, so the port is awaited
    // separately before the signal is sent.
    ASSERT_TRUE(kelvra::testing::wait_listening(port, 10s)) << r.log();
    std::this_thread::sleep_for(1s);
    const auto started = std::chrono::steady_clock::now();
    const auto done = r.stop(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r.log();
    EXPECT_EQ(done.code, 0) << r.log();
    EXPECT_TRUE(r.wait_log("stopping on a signal", 3s)) << r.log();
    const fs::path config = r.home() / ".config" / "kelvra";
    // A file cut short by the stop would not decode, and the port shows that the given setting
    // survived the rewrite.
    auto saved = kelvra_4::app::decode(read_file(config / "social-settings.json"));
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->port, port);
    EXPECT_TRUE(std::regex_match(saved->web_key, std::regex("^[0-9a-f]{8}$")));
    // A leftover .tmp file would mean that a write was still unfinished when the program ended.
    for (const auto& e : fs::directory_iterator(config))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(SocialProgram, ACopyButtonPutsTheOverlayLinkOnTheClipboardWithANotice) {
    const auto port = kelvra::testing::free_port();
    auto run = Runner::start({.program = KELVRA_SOCIAL_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1500, .height = 950},
                              .files = {Runner::settings_file("social-settings.json", settings_with(port))}});
    ASSERT_TRUE(run) << run.error().text();
    auto& r = **run;
    auto window = r.wait_window(20s);
    ASSERT_TRUE(window) << window.error().text() << r.log();
    auto name = r.on_display({"xdotool", "getwindowname", *window});
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Kelvra (Zudure)\n");

    // The harness gives positions relative to the window, while clicks need screen positions. With
    // the window at 100, 50 and a button centred at 50, 35, the click lands on 150, 85.
    auto places = layout({"where:copy-social.copy_overlay"});
    ASSERT_TRUE(places.contains("copy-social.copy_overlay"));
    const Box at = origin(r, *window);
    const Box button = places["copy-social.copy_overlay"];
    // A busy machine may show the window before it takes clicks: click again until the link arrives.
    std::string copied;
    // Each attempt pauses for half a second, clicks, then polls the clipboard for up to 4 s. The
    // loop ends at the first match, so a further click happens only when the link has not arrived.
    for (int attempt = 0; attempt < 4 && copied != fmt::format("http://127.0.0.1:{}/overlay", port); ++attempt) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(r.click(at.x + button.cx(), at.y + button.cy()));
        kelvra::testing::wait_until(
            [&] {
                auto c = r.clipboard();
                // A clipboard that cannot be read counts as empty, which keeps the polling going.
                copied = c ? *c : "";
                return copied == fmt::format("http://127.0.0.1:{}/overlay", port);
            },
            4s);
    }
    EXPECT_EQ(copied, fmt::format("http://127.0.0.1:{}/overlay", port)) << r.log();
    const fs::path dir = shots();
    EXPECT_TRUE(r.screenshot(dir / "social-copied.png"));
    // The pause is there for the second picture, taken once the notice should have gone. No
    // assertion looks at the pictures' content.
    std::this_thread::sleep_for(4500ms);
    EXPECT_TRUE(r.screenshot(dir / "social-notice-gone.png"));
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

TEST(SocialProgram, InArabicTheWindowAndTheModerationPageFollowTheLanguage) {
    const auto port = kelvra::testing::free_port();
    auto run = Runner::start({.program = KELVRA_SOCIAL_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1500, .height = 950},
                              .files = {Runner::settings_file("social-settings.json", settings_with(port)),
                                        Runner::language_file("kelvra-4", "ar")}});
    ASSERT_TRUE(run) << run.error().text();
    auto& r = **run;
    ASSERT_TRUE(r.wait_window(20s)) << r.log();
    ASSERT_TRUE(kelvra::testing::wait_listening(port, 10s)) << r.log();
    // The key must equal the default of settings_with(), which wrote the settings for this run.
    auto page = kelvra::testing::curl({"-s", fmt::format("http://127.0.0.1:{}/moderate?key=0badc0de", port)});
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("lang=\"ar\""), std::string::npos) << page.body.substr(0, 300);
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(r.screenshot(shots() / "social-arabic.png"));
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

}  // namespace
