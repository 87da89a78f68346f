// The built program's remote control as a phone and a new user meet it: the state document and
// actions over HTTP, LiveLAN served by the studio's own server, and the top bar's address button.

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::curl;
using kelvra::testing::Runner;

// Where the "📱 Remote" button sits in the top bar of the 1500-pixel main window.
constexpr int kRemoteX = 960;

// Records a failed start and returns null, since ASSERT works only in void functions; the tests
// therefore assert the pointer before they use it.
std::unique_ptr<Runner> start(Runner::Options o) {
    o.program = KELVRA_STUDIO_PROGRAM;
    auto r = Runner::start(std::move(o));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : nullptr;
}

// No check depends on the copy, and without KELVRA_KEEP_SHOTS none is made. A folder that does not
// exist makes copy_file throw.
void keep(const fs::path& png) {
    if (const char* keep = std::getenv("KELVRA_KEEP_SHOTS"))
        fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
}

// The two raw strings join into one format, whose last `}}}}` prints the two braces that close
// `remote` and the document. The password goes in as it is, so it must be one that needs no JSON
// escaping.
std::string remote_settings(std::uint16_t port, std::string_view password) {
    return fmt::format(R"({{"video": {{"width": 640, "height": 360, "fps": 30}}, )"
                       R"("remote": {{"enabled": true, "port": {}, "password": "{}"}}}})",
                       port, password);
}

std::string url(std::uint16_t port, std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port, path); }

// Polls until the body holds `needle`; the last body.
std::string poll_for(const std::string& address, std::string_view needle, std::chrono::seconds limit) {
    std::string body;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        body = curl({address}).body;
        if (body.find(needle) != std::string::npos) break;
        std::this_thread::sleep_for(250ms);
    }
    // After a timeout this is the last body seen, without the needle. A caller that depends on the
    // change must therefore search the result again, as the checks below do.
    return body;
}

TEST(StudioRemote, APhoneReadsTheStateAndTakesAnInputToAir) {
    const auto port = kelvra::testing::free_port();
    auto r = start({.files = {Runner::settings_file("studio-settings.json", remote_settings(port, "p&ss w"))},
                    .env = {"KELVRA_UI_SCRIPT=wait25;quit"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(kelvra::testing::wait_listening(port, 60s)) << r->log();
    // No key is sent here: with a password set, the state is refused.
    EXPECT_EQ(curl({url(port, "/api/state")}).status, 401u);
    // The key is percent-encoded because a bare `&` in `p&ss w` would end the parameter after `p`,
    // and a space cannot stand in a URL.
    const std::string state = url(port, "/api/state?key=p%26ss%20w");
    const std::string doc = poll_for(state, "\"inputs\"", 20s);
    // The document is compared as one string, so the alphabetical key order and the lack of spaces
    // count too. It also fixes the starting point: input 1 on preview and nothing on program.
    EXPECT_EQ(doc, R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,"name":"Test pattern","number":1},)"
                   R"({"id":2,"muted":false,"name":"Colour","number":2}],)"
                   R"("overlays":[null,null,null,null,null,null,null,null],"preview":1,"program":null,)"
                   R"("recording":false,"stingers":[false,false,false,false,false,false,false,false],)"
                   R"("streaming":false})")
        << r->log();
    EXPECT_EQ(curl({url(port, "/api?Function=PreviewInput&Input=2&key=p%26ss%20w")}).status, 200u);
    // Cut takes what is on preview, so the test first waits for input 2 to show there. The result
    // is ignored, as a wait in vain shows up below as the wrong input on program.
    poll_for(state, "\"preview\":2", 10s);
    EXPECT_EQ(curl({url(port, "/api?Function=Cut&key=p%26ss%20w")}).status, 200u);
    EXPECT_NE(poll_for(state, "\"program\":2", 10s).find("\"program\":2"), std::string::npos) << r->log();
    const auto done = r->wait_exit(90s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioRemote, LiveLanPlaysThroughTheStudiosOwnServer) {
    const auto port = kelvra::testing::free_port();
    auto r = start({.files = {Runner::settings_file("studio-settings.json", remote_settings(port, ""))},
                    .env = {"KELVRA_UI_SCRIPT=livelan;wait14;livelan;wait1;quit"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: wait14", 60s)) << r->log();
    // Eleven seconds into the wait of 14 there has been time for segments to be written, and the
    // second `livelan` has not yet switched the output off.
    std::this_thread::sleep_for(11s);
    const auto playlist = curl({url(port, "/livelan/live.m3u8")});
    ASSERT_EQ(playlist.status, 200u) << r->log();
    // A whole segment: the first one after a cut may hold a single frame.
    std::smatch segment;
    // The duration must begin with 1 to 9, so a segment under a second, such as `0.033`, is passed
    // over. `\s*` crosses the line break after the comma, and group 1 is the bare file name that
    // goes after `/livelan/`.
    ASSERT_TRUE(std::regex_search(playlist.body, segment, std::regex(R"(#EXTINF:[1-9][0-9.]*,\s*([A-Za-z0-9_-]+\.ts))")))
        << playlist.body;
    const fs::path saved = kelvra::testing::temp_dir("livelan") / "segment.ts";
    // Without its fail option curl exits with 0 even on an HTTP error, so it is the probe of the
    // saved file that shows a segment came back.
    auto got = kelvra::process::run({"curl", "-s", "-o", saved.string(), url(port, "/livelan/" + segment[1].str())}, 20s);
    ASSERT_TRUE(got && got->ok());
    auto probe = kelvra::process::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=format_name",
                                       "-of", "compact", saved.string()},
                                      20s, {.output = kelvra::process::Output::Capture});
    ASSERT_TRUE(probe && probe->ok()) << (probe ? probe->output : probe.error().text());
    EXPECT_NE(probe->output.find("codec_name=h264"), std::string::npos)
        << probe->output << playlist.body;
    EXPECT_NE(probe->output.find("format_name=mpegts"), std::string::npos) << probe->output;
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioRemote, ANewUserCopiesTheAddressFromTheTopBar) {
    const auto port = kelvra::testing::free_port();
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .files = {Runner::settings_file("studio-settings.json", remote_settings(port, "s3cret"))},
                    .env = {"KELVRA_UI_SCRIPT=wait8;quit"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: wait8", 60s)) << r->log();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "remote-bar.png"));
    keep(r->home() / "remote-bar.png");
    // The button's place in the top bar: hover it for the tooltip, then click it.
    auto found = r->on_display({"xdotool", "search", "--onlyvisible", "--name", "^Kelvra \\(Studio\\)$"});
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_TRUE(r->on_display({"xdotool", "mousemove", std::to_string(kRemoteX), "19"}));
    // The pointer has to rest on the button for the tooltip to appear before the shot.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "remote-tip.png"));
    keep(r->home() / "remote-tip.png");
    ASSERT_TRUE(r->click(kRemoteX, 19));
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(r->screenshot(r->home() / "remote-copied.png"));
    keep(r->home() / "remote-copied.png");
    // On X11 the program that copied a text also serves it to others, so the clipboard has to be
    // read before the script quits.
    auto copied = r->clipboard();
    ASSERT_TRUE(copied) << copied.error().text();
    // The host depends on the machine, so the pattern leaves it open, while the port and the key
    // must match exactly.
    EXPECT_TRUE(std::regex_match(*copied, std::regex(fmt::format(R"(http://[0-9.a-z]+:{}/\?key=s3cret)", port)))) << *copied;
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioKeys, ANewUserSwitchesWithTheKeyboard) {
    const auto port = kelvra::testing::free_port();
    const std::string settings = fmt::format(
        R"({{"video": {{"width": 640, "height": 360, "fps": 30}}, "shortcuts": [["F5", "FadeToBlack"]], )"
        R"("remote": {{"enabled": true, "port": {}, "password": ""}}}})",
        port);
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .files = {Runner::settings_file("studio-settings.json", settings)},
                    .env = {"KELVRA_UI_SCRIPT=wait30;quit"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: wait30", 60s)) << r->log();
    auto window = r->wait_window(10s);
    ASSERT_TRUE(window) << window.error().text();
    // Keys go to the focused window, and `--sync` waits until the focus has moved, so the first
    // key is not lost.
    ASSERT_TRUE(r->on_display({"xdotool", "windowfocus", "--sync", *window}));
    const std::string state = url(port, "/api/state");

    ASSERT_TRUE(r->key({"2"}));
    // Return takes the preview to program, so input 2 has to be there before it is pressed.
    poll_for(state, "\"preview\":2", 10s);
    ASSERT_TRUE(r->key({"Return"}));
    EXPECT_NE(poll_for(state, "\"program\":2", 10s).find("\"program\":2"), std::string::npos) << r->log();
    // Shift with a number takes that input to program directly, with no Return after it.
    ASSERT_TRUE(r->key({"shift+1"}));
    EXPECT_NE(poll_for(state, "\"program\":1", 10s).find("\"program\":1"), std::string::npos) << r->log();
    ASSERT_TRUE(r->key({"F5"}));
    EXPECT_NE(poll_for(state, "\"fadeToBlack\":true", 10s).find("\"fadeToBlack\":true"), std::string::npos);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "keys-ftb.png"));
    keep(r->home() / "keys-ftb.png");

    // Held down, F5 repeats in the window system but acts once.
    ASSERT_TRUE(r->on_display({"xdotool", "keydown", "F5"}));
    // Long enough for the window system to start repeating the held key.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(r->on_display({"xdotool", "keyup", "F5"}));
    std::this_thread::sleep_for(1500ms);
    // Read once after the key is up, not polled: a poll would stop at the first false and miss a
    // later flip back. Fade to black was on before the hold, so a single action has to leave it
    // off.
    const std::string after = curl({state}).body;
    EXPECT_NE(after.find("\"fadeToBlack\":false"), std::string::npos) << after;
    // The steps above share the script's `wait30`; they fit because a poll returns as soon as its
    // change shows.
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

}  // namespace
