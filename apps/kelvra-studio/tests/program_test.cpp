// The built kelvra-studio window program as a user starts it: a fresh HOME, offscreen or under a
// private X server, driven by its automation script or stopped by a signal.

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::Runner;

// A log line of the program: the runner's seconds since start, the program's own clock (seconds of
// the day, to the millisecond) and the text after the target.
struct Line {
    // Counted from the runner's start, so it can be held against a delay after launch, such as the
    // 3 seconds before the first script step.
    double read_at = 0;
    // Used for the gaps between steps: it is stamped when the program logs, so a delay in reading
    // its output does not stretch or shrink a gap.
    double logged_at = 0;
    std::string level;
    std::string text;
};

// Takes the log apart line by line and returns the lines of one target in log order. Lines of
// another shape, such as the continuation of a message that spans several lines, are dropped
// without a failure, so callers check the number or the text of what they get back.
std::vector<Line> program_lines(const std::string& log, std::string_view target = "kelvra_1") {
    static const std::regex pattern(R"(^\[\s*([0-9.]+)\] \d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d\.\d{3})Z (\w+)\s+([\w:]+): (.*)$)");
    std::vector<Line> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // The whole line has to match, and the target is compared only after that, because the
        // groups are empty without a match. The target must be equal, not just a prefix:
        // "kelvra_1::engine" is not "kelvra_1".
        if (!std::regex_match(l, m, pattern) || m[6].str() != target) continue;
        // Hours, minutes and seconds become one number: T01:02:03.500Z gives 3600 + 120 + 3.5 =
        // 3723.5. The groups point into `l`, which the next getline overwrites, so their text is
        // copied into the Line here.
        out.push_back({std::stod(m[1]), std::stoi(m[2]) * 3600.0 + std::stoi(m[3]) * 60.0 + std::stod(m[4]), m[5], m[7]});
    }
    return out;
}

// Any program already set in the options is replaced by the built one. A failed start is recorded
// as a test failure and comes back as null, so each caller needs ASSERT_TRUE(r) before it uses the
// runner.
std::unique_ptr<Runner> start(Runner::Options o) {
    o.program = KELVRA_STUDIO_PROGRAM;
    auto r = Runner::start(std::move(o));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : nullptr;
}

// Where the Triggers tab of the test pattern's editor shows its action list.
constexpr std::uint32_t kActionListX = 540;
// Both constants are screen positions on the 1600x1000 display. The triggers test clicks there and
// also derives from them the area it compares, so a change of the dialog's layout means changing
// them here.
constexpr std::uint32_t kActionListY = 560;

// Keeps a copy of a screenshot where KELVRA_KEEP_SHOTS names a folder; the HOME goes with the test.
void keep(const fs::path& png) {
    // With the variable unset nothing is copied. Copies land side by side under their bare file
    // name, so two tests must not use the same name. The folder has to exist already, because this
    // form of copy_file throws when it cannot write.
    if (const char* keep = std::getenv("KELVRA_KEEP_SHOTS"))
        fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
}

// A screenshot's pixels, and whether the one at (x, y) is within `tolerance` of a colour.
std::optional<kelvra_media::frame::Frame> pixels(const fs::path& png) {
    // The reason for a failed decode is dropped and an empty optional returned, which callers must
    // check before they read any pixel.
    auto f = kelvra_media::picture::decode_picture(png);
    if (!f) return std::nullopt;
    return std::move(*f);
}
bool near(const kelvra_media::frame::Frame& f, std::uint32_t x, std::uint32_t y, std::array<int, 3> rgb,
          int tolerance = 24) {
    // A point outside the picture counts as not near, so a screenshot smaller than expected fails
    // a check for a colour instead of reading past the data.
    if (x >= f.width || y >= f.height) return false;
    // Pixels lie row after row, four bytes each, without padding between rows. In a picture 1600
    // wide, (130, 640) starts at (640 * 1600 + 130) * 4 = 4096520. The cast makes the
    // multiplication run in size_t.
    const auto* p = &f.data[(static_cast<std::size_t>(y) * f.width + x) * 4];
    // Only the first three bytes are compared, each for itself, and the tolerance is inclusive:
    // with 24, a wanted 224 accepts 200 and refuses 199. The fourth byte is ignored.
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - rgb[i]) > tolerance) return false;
    return true;
}

// Whether any pixel of row y from x0 to x1 is near the colour: a border somewhere along that stretch.
bool border_near(const kelvra_media::frame::Frame& f, std::uint32_t x0, std::uint32_t x1, std::uint32_t y,
                 std::array<int, 3> rgb) {
    // Both ends are included. Searching a stretch spares the tests the exact column of a thin
    // border, and the tolerance of 30 is wider than the default of `near`.
    for (std::uint32_t x = x0; x <= x1; ++x)
        if (near(f, x, y, rgb, 30)) return true;
    return false;
}

TEST(StudioProgram, AQuitScriptEndsItCleanlyNamingTheInputsAndWritesNoSettings) {
    auto r = start({.env = {"KELVRA_UI_SCRIPT=quit"}});
    ASSERT_TRUE(r);
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r->log();
    EXPECT_EQ(done.code, 0) << r->log();
    // Only the script's lines: a loaded machine may add a blocked-tick warning before them.
    std::vector<Line> lines;
    // The vector returned by program_lines lives until the loop ends and owns its texts, so its
    // elements can be moved out.
    for (auto& l : program_lines(r->log()))
        if (l.text.starts_with("script ")) lines.push_back(std::move(l));
    // Has to be an ASSERT: the checks below index lines[0] and lines[1].
    ASSERT_GE(lines.size(), 2u) << r->log();
    EXPECT_EQ(lines[0].text, "script step: quit") << r->log();
    // Pins the names and the order of the two inputs of a fresh start. The flag and the two
    // numbers of each may vary from run to run, so only their form is checked.
    EXPECT_TRUE(std::regex_match(
        lines[1].text,
        std::regex(R"(script done: inputs=\[\("Test pattern", (true|false), \([0-9.e-]+, [0-9.e-]+\)\), )"
                   R"(\("Colour", (true|false), \([0-9.e-]+, [0-9.e-]+\)\)\])")))
        << lines[1].text;
    // The first step must not run earlier than 3 seconds after the start, even when it is the only
    // one.
    EXPECT_GE(lines[0].read_at, 3.0) << r->log();
    // HOME was empty at the start, so a settings file found here could only have been written by
    // this run.
    EXPECT_FALSE(fs::exists(r->home() / ".config" / "kelvra" / "studio-settings.json"));
}

TEST(StudioProgram, ScriptStepsKeepTheirPausesAndUnknownStepsWarnOnce) {
    // The script holds the awkward cases: blanks around a name, which are trimmed, an empty step,
    // which is skipped without a log line, and "Cut" with a capital, which is unknown although
    // other tests use "cut" as a step.
    auto r = start({.env = {"KELVRA_UI_SCRIPT= side_buses ; ;Cut;wait4;side_alerts;wait0;side_scopes;bogus;quit"}});
    ASSERT_TRUE(r);
    const auto done = r->wait_exit(90s);
    EXPECT_EQ(done.code, 0) << r->log();
    std::vector<Line> steps;
    for (const auto& l : program_lines(r->log()))
        if (l.text.starts_with("script step: ")) steps.push_back(l);
    std::vector<std::string> names;
    // 13 is the length of "script step: ", the prefix that the loop above selected by.
    for (const auto& l : steps) names.push_back(l.text.substr(13));
    // Unknown steps are logged as steps like the others and do not stop the script. The comparison
    // must end the test on a mismatch, since the loop below reads `names` and `steps` with the
    // same index.
    ASSERT_EQ(names, (std::vector<std::string>{"side_buses", "Cut", "wait4", "side_alerts", "wait0", "side_scopes",
                                               "bogus", "quit"}))
        << r->log();
    EXPECT_GE(steps[0].read_at, 3.0);
    // The program's own clock: at least 2 s between steps, 4 s after wait4, the next tick after wait0.
    for (std::size_t i = 1; i < steps.size(); ++i) {
        // The gap belongs to the step before: names[i - 1] decides how long the pause had to be,
        // and names[i] only labels the failure.
        const double gap = steps[i].logged_at - steps[i - 1].logged_at;
        // The bounds are a millisecond short of 4 and 2 seconds because the stamps carry whole
        // milliseconds, and a difference of two such numbers can fall slightly below the real
        // pause.
        if (names[i - 1] == "wait4") EXPECT_GE(gap, 3.999) << names[i];
        else if (names[i - 1] == "wait0") EXPECT_LT(gap, 1.0) << names[i];
        else EXPECT_GE(gap, 1.999) << names[i];
    }
    const std::string log = r->log();
    EXPECT_EQ(kelvra::testing::count(log, "unknown script step Cut"), 1u) << log;
    EXPECT_EQ(kelvra::testing::count(log, "unknown script step bogus"), 1u) << log;
    // With one warning for each of the two names above, a total of two shows that no other step
    // was taken for unknown.
    EXPECT_EQ(kelvra::testing::count(log, "unknown script step"), 2u) << log;
}

TEST(StudioProgram, SigtermWhileIdleQuitsThroughTheConfirmedQuit) {
    // The script has no quit step, so the program stays up until the runner stops it.
    auto r = start({.env = {"KELVRA_UI_SCRIPT=side_buses"}});
    ASSERT_TRUE(r);
    // Stopping only after the first step has been logged makes sure that the signal meets a
    // running program and not one that is still starting.
    ASSERT_TRUE(r->wait_log("script step: side_buses", 60s)) << r->log();
    const auto done = r->stop(20s);
    // Exited with code 0 is the point here: a program ended by the signal itself would not have
    // returned an exit code of its own.
    EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited) << r->log();
    EXPECT_EQ(done.code, 0) << r->log();
    EXPECT_NE(r->log().find("stopping on a signal"), std::string::npos) << r->log();
}

// One window titled `title` and its size, under the private display.
void expect_window(Runner& r, const std::string& title, const std::string& size) {
    // xdotool reads the name as a regular expression, so callers escape the parentheses in
    // `title`. The anchors keep the main window's title from matching the output windows, whose
    // titles begin with the same words.
    auto ids = r.on_display({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    ASSERT_TRUE(ids) << ids.error().text();
    std::vector<std::string> found;
    std::istringstream in(*ids);
    for (std::string id; std::getline(in, id);)
        if (!id.empty()) found.push_back(id);
    // Exactly one window may carry the title, so a second copy fails as well as a missing one. As
    // in any void helper, a failed ASSERT leaves only this function and the calling test goes on.
    ASSERT_EQ(found.size(), 1u) << *ids;
    auto geometry = r.on_display({"xdotool", "getwindowgeometry", found[0]});
    ASSERT_TRUE(geometry) << geometry.error().text();
    EXPECT_NE(geometry->find("Geometry: " + size), std::string::npos) << *geometry;
}

// The parameter is a language code. An empty one means that no language file is written, so the
// program starts as it does for a new user.
class StudioOnADisplay : public ::testing::TestWithParam<std::string> {};

TEST_P(StudioOnADisplay, ShowsOneMainWindowAndQuitsByItsScript) {
    Runner::Options o{.display = Runner::Display::Xvfb,
                      .screen = {.width = 1600, .height = 1000},
                      .env = {"KELVRA_UI_SCRIPT=wait4;quit"}};
    if (!GetParam().empty()) o.files.push_back(Runner::language_file("kelvra-1", GetParam()));
    auto r = start(std::move(o));
    ASSERT_TRUE(r);
    auto window = r->wait_window(30s);
    ASSERT_TRUE(window) << window.error().text() << "\n" << r->log();
    // The window is examined during the 4 seconds of this pause. Once it is over the script quits
    // and the window is gone.
    ASSERT_TRUE(r->wait_log("script step: wait4", 30s)) << r->log();
    // In Arabic the word in the parentheses is translated, so any text is accepted there, while
    // "Kelvra" stays as it is.
    const std::string title = GetParam() == "ar" ? "Kelvra \\(.*\\)" : "Kelvra \\(Studio\\)";
    expect_window(*r, title, "1500x940");
    // For people to look at; it goes with the test's HOME.
    EXPECT_TRUE(r->screenshot(r->home() / "studio.png")) << r->log();
    EXPECT_TRUE(fs::file_size(r->home() / "studio.png") > 0);
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioOutputWindows, TheScriptOpensOneWindowOfEachKindAndTheProgramEndsCleanly) {
    // The program window is asked for twice on purpose. Since expect_window accepts just one
    // match, the second request must not open another window.
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .env = {"KELVRA_UI_SCRIPT=window_program;window_multiview;window_program;wait6;quit"}});
    ASSERT_TRUE(r);
    // wait6 is logged after all three window steps and holds the windows open for the checks that
    // follow.
    ASSERT_TRUE(r->wait_log("script step: wait6", 60s)) << r->log();
    const std::string program = "Kelvra \\(Studio\\) — Program", multiview = "Kelvra \\(Studio\\) — MultiView";
    expect_window(*r, program, "960x540");
    expect_window(*r, multiview, "960x540");
    EXPECT_TRUE(r->screenshot(r->home() / "windows.png"));

    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioCamera, TheScriptAddsTheFirstCameraWithItsMicrophoneAndPutsItOnAir) {
    // The plugin path lets GStreamer find the test's own device plugin, so the camera in the
    // script does not depend on the machine's hardware.
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .env = {"KELVRA_UI_SCRIPT=open_add;camera;wait3;first_device;preview_last;cut;wait3;quit",
                            std::string("GST_PLUGIN_PATH=") + KELVRA_FAKE_DEVICE_PLUGIN_DIR}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: cut", 90s)) << r->log();
    ASSERT_TRUE(r->wait_log("script step: wait3", 10s)) << r->log();
    std::this_thread::sleep_for(2s);
    // For people to look at: the camera's red picture in the program monitor.
    EXPECT_TRUE(r->screenshot(r->home() / "camera.png")) << r->log();
    keep(r->home() / "camera.png");
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
    // Stays empty when the script never reports its end, and the search below then fails and
    // prints the whole log.
    std::string inputs;
    for (const auto& l : program_lines(r->log()))
        if (l.text.starts_with("script done: inputs=")) inputs = l.text;
    // The camera must come third, after the two inputs of a fresh start, and the closing bracket
    // at the end rules out a fourth. Only the camera's flag is fixed to true; the other two may be
    // either.
    EXPECT_TRUE(std::regex_search(
        inputs, std::regex(R"(^script done: inputs=\[\("Test pattern", [a-z]+, \([^)]*\)\), \("Colour", [a-z]+, \([^)]*\)\), )"
                           R"(\("Studio Cam 4K Pro", true, \([^)]*\)\)\]$)")))
        << inputs << "\n" << r->log();
}

TEST(StudioTiles, TilesAndTheTakeColumnAsANewUserSeesThemAndTakesWithClicks) {
    const auto clip = kelvra::testing::temp_dir("stinger") / "wipe.mp4";
    // The stinger clip is made on the spot: 30 frames at 30 per second, so one second long. If
    // GStreamer cannot build it the test ends here, before the program is started.
    auto made = kelvra::process::run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                                      "video/x-raw,width=320,height=180,framerate=30/1", "!", "x264enc", "!", "mp4mux",
                                      "!", "filesink", "location=" + clip.string()},
                                     30s);
    ASSERT_TRUE(made && made->ok()) << (made ? made->output : made.error().text());
    // The settings fill the first of eight stinger slots and leave the other seven null.
    const std::string settings = R"({"video": {"width": 1280, "height": 720, "fps": 30}, "stingers": [{"path": ")" +
                                 clip.string() + R"(", "cut_point": 0.5}, null, null, null, null, null, null, null]})";
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .files = {Runner::settings_file("studio-settings.json", settings)},
                    .env = {"KELVRA_UI_SCRIPT=preview_last;cut;wait20;quit"}});
    ASSERT_TRUE(r);
    // The rest of the test, clicks and fade included, has to fit into the 20 seconds of this
    // pause, because the script quits after it.
    ASSERT_TRUE(r->wait_log("script step: wait20", 60s)) << r->log();
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(r->screenshot(r->home() / "tiles.png")) << r->log();
    keep(r->home() / "tiles.png");
    // The colour tile is on program and preview: its border is red, the test pattern's is not.
    auto first = pixels(r->home() / "tiles.png");
    ASSERT_TRUE(first);
    EXPECT_FALSE(border_near(*first, 6, 24, 640, {224, 48, 58}));
    // The green must be missing before the click, otherwise finding it afterwards would not prove
    // that the click did anything.
    EXPECT_FALSE(border_near(*first, 6, 24, 640, {34, 180, 90}));
    EXPECT_TRUE(border_near(*first, 250, 275, 640, {224, 48, 58}));
    // A click on the test pattern's picture puts it on preview (a green border) ...
    ASSERT_TRUE(r->click(130, 640));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "tiles-preview.png"));
    keep(r->home() / "tiles-preview.png");
    auto second = pixels(r->home() / "tiles-preview.png");
    ASSERT_TRUE(second);
    EXPECT_TRUE(border_near(*second, 6, 24, 640, {34, 180, 90}));
    // ... and Auto in the take column takes it: the program monitor shows its white first bar.
    ASSERT_TRUE(r->click(749, 365));
    // The fade takes 800 ms; a loaded machine may show it later.
    bool taken = false;
    // Up to 20 looks half a second apart give the fade at least 10 seconds, and the loop ends with
    // the first screenshot that shows the result.
    for (int i = 0; i < 20 && !taken; ++i) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(r->screenshot(r->home() / "tiles-auto.png"));
        auto third = pixels(r->home() / "tiles-auto.png");
        ASSERT_TRUE(third);
        // With a tolerance of 40 each of the three components has to be at least 215, so a bar
        // that is still fading in does not count until it is nearly white.
        taken = near(*third, 860, 200, {255, 255, 255}, 40);
    }
    // Kept after the loop, so the folder holds the last picture even when the take never showed.
    keep(r->home() / "tiles-auto.png");
    EXPECT_TRUE(taken);
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
}

TEST(StudioAddDialog, ANewUserAddsTheCameraThroughTheDialog) {
    // Each wait step holds one stage of the dialog on screen long enough for its screenshot: the
    // opened dialog, the camera page and the result of choosing the first device.
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .env = {"KELVRA_UI_SCRIPT=open_add;wait2;camera;wait3;first_device;wait4;quit",
                            std::string("GST_PLUGIN_PATH=") + KELVRA_FAKE_DEVICE_PLUGIN_DIR}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->wait_log("script step: wait2", 60s)) << r->log();
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(r->screenshot(r->home() / "add-dialog.png")) << r->log();
    keep(r->home() / "add-dialog.png");
    ASSERT_TRUE(r->wait_log("script step: wait3", 30s)) << r->log();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(r->screenshot(r->home() / "add-camera.png")) << r->log();
    keep(r->home() / "add-camera.png");
    ASSERT_TRUE(r->wait_log("script step: wait4", 30s)) << r->log();
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(r->screenshot(r->home() / "add-done.png")) << r->log();
    keep(r->home() / "add-done.png");
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
    // Looks only for the camera's name in the log. The exact list of inputs is checked by the
    // StudioCamera test.
    EXPECT_NE(r->log().find(R"(("Studio Cam 4K Pro", )"), std::string::npos) << r->log();
}

// Waits for the script step, lets the window draw it and keeps a screenshot of it.
void shot_after(Runner& r, const std::string& step, const std::string& png) {
    // The step must leave the window unchanged for more than the second slept below. The script's
    // usual pause of at least 2 seconds between steps allows for that.
    ASSERT_TRUE(r.wait_log("script step: " + step, 60s)) << r.log();
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(r.screenshot(r.home() / png)) << r.log();
    keep(r.home() / png);
}

TEST(StudioEditor, TheGeneralAndPictureTabsAsANewUserSeesThem) {
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .env = {"KELVRA_UI_SCRIPT=edit_first;wait2;tab_picture;wait3;close;quit"}});
    ASSERT_TRUE(r);
    shot_after(*r, "wait2", "editor-general.png");
    shot_after(*r, "wait3", "editor-picture.png");
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
    // The program must not have logged a slow UI step while the editor was opened and its tabs
    // drawn.
    EXPECT_EQ(r->log().find("UI step took"), std::string::npos) << r->log();
}

TEST(StudioEditor, TheSoundLayersAndTriggersTabsAndTheOpenActionList) {
    auto r = start({.display = Runner::Display::Xvfb,
                    .screen = {.width = 1600, .height = 1000},
                    .env = {"KELVRA_UI_SCRIPT=edit_first;tab_sound;wait2;tab_layers;wait2;tab_triggers;wait6;close;quit"}});
    ASSERT_TRUE(r);
    shot_after(*r, "tab_layers", "editor-sound.png");
    shot_after(*r, "tab_triggers", "editor-layers.png");
    shot_after(*r, "wait6", "editor-triggers.png");
    // The action list opened by a click shows the actions' labels over the dialog.
    auto before = pixels(r->home() / "editor-triggers.png");
    ASSERT_TRUE(before);
    // The click and both screenshots around it must happen within wait6, since the next step
    // closes the editor.
    ASSERT_TRUE(r->click(kActionListX, kActionListY));
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(r->screenshot(r->home() / "editor-actions.png"));
    keep(r->home() / "editor-actions.png");
    auto after = pixels(r->home() / "editor-actions.png");
    ASSERT_TRUE(after);
    std::size_t changed = 0;
    // Samples every fourth pixel from (480, 580) up to but not including (660, 780): 50 rows of
    // 45, so 2250 points. Each is compared with the same place before the click, so both
    // screenshots need the same size.
    for (std::uint32_t y = kActionListY + 20; y < std::min(after->height, kActionListY + 220u); y += 4)
        for (std::uint32_t x = kActionListX - 60; x < kActionListX + 120; x += 4)
            if (!near(*after, x, y, {before->data[(y * before->width + x) * 4], before->data[(y * before->width + x) * 4 + 1],
                                     before->data[(y * before->width + x) * 4 + 2]}, 8))
                ++changed;
    // More than 200 of the 2250 samples, about 9 percent, must differ, which is far more than a
    // changed border or highlight would give.
    EXPECT_GT(changed, 200u) << "the list drew over the dialog";
    const auto done = r->wait_exit(60s);
    EXPECT_EQ(done.code, 0) << r->log();
    EXPECT_EQ(r->log().find("UI step took"), std::string::npos) << r->log();
}

// GoogleTest needs a non-empty name for each parameter, so the empty language code is given
// "English".
INSTANTIATE_TEST_SUITE_P(Languages, StudioOnADisplay, ::testing::Values("", "ar"),
                         [](const auto& info) { return info.param.empty() ? std::string("English") : info.param; });

}  // namespace
