// kelvra-titles tried as a new user would: the built program under a private X server with a fresh
// HOME, driven with real clicks and keys. Where each control lies is asked of titles-harness, which lays
// out the same window offscreen. Screenshots go to $KELVRA_SCREENSHOTS when it is set, for people to
// look at, and otherwise into the test's own HOME.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/servers.hpp"
#include "kelvra/testing/wait.hpp"
#include "walk_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace tmpl = kelvra_media::tmpl;
using namespace std::chrono_literals;
using namespace kelvra_5::walk;
using kelvra::testing::Runner;

// The parameter is a language code that steers two things in step: the harness lays its window out
// in that language and the program gets a matching language file. An empty code leaves out both,
// so the run uses the texts built into the program.
class TitlesWalkthrough : public ::testing::TestWithParam<const char*> {};

TEST_P(TitlesWalkthrough, APresetTakenOnAirWithClicks) {
    const std::string lang = GetParam();
    std::vector<std::string> steps;
    if (!lang.empty()) steps.push_back("language:" + lang);
    // The language step has to stand before the where steps, because the harness reports a
    // control's place as it is after the steps already taken. Asked the other way round, the boxes
    // would belong to the layout in the default language.
    steps.insert(steps.end(), {"where:take", "where:titles.preset.score"});
    auto at = layout(steps);
    ASSERT_TRUE(at.contains("take") && at.contains("titles.preset.score"));

    Runner::Options opts{.program = KELVRA_TITLES_PROGRAM,
                         .display = Runner::Display::Xvfb,
                         .screen = {.width = 1600, .height = 1000},
                         .env = {"LANG=C"}};
    if (!lang.empty()) opts.files.push_back(Runner::language_file("kelvra-5", lang));
    auto run = Runner::start(opts);
    ASSERT_TRUE(run) << run.error().text();
    // A reference into what run holds, so run has to stay in scope until the last use of r.
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const fs::path dir = shots();
    // Both parameter runs may write into the same screenshot folder, so the tag keeps their
    // pictures apart, for example titles-en-start.png and titles-ar-start.png.
    const std::string tag = lang.empty() ? "en" : lang;
    // The full title is compared just in the run without a language. The later title check uses
    // ends_with, so it holds whatever the language does to the front part.
    if (lang.empty()) {
        EXPECT_EQ(window_name(r, *id), "Kelvra (Radodo) \u2014 Lower third");
    }
    // The window's corner is read once and added to the harness's boxes, which are relative to the
    // window. The sums below hold as long as the window doesn't move.
    const Box o = origin(r, *id);
    const Box take = at["take"];
    // The sampled point is 10 pixels in from the button's left edge at mid-height, well away from
    // its centre. For a box at x 100, y 50, 80 x 30 in a window at (0, 0) that is (110, 65).
    const int px = o.x + take.x + 10, py = o.y + take.cy();
    // A window can be found before it has painted, so the colour is polled instead of read once.
    // Each try takes a new screenshot under the same name, and the file left behind shows the
    // state that ended the wait.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return bluish(pixel(r, dir / ("titles-" + tag + "-start.png"), px, py)); }, 10s, 300ms));

    ASSERT_TRUE(r.click(o.x + take.cx(), o.y + take.cy()));
    // The same point is sampled as before the click, so going from blue to red shows that this
    // very button changed.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return reddish(pixel(r, dir / ("titles-" + tag + "-on-air.png"), px, py)); }, 10s, 300ms))
        << "the take button did not turn into the take-off button";

    const Box preset = at["titles.preset.score"];
    ASSERT_TRUE(r.click(o.x + preset.cx(), o.y + preset.cy()));
    // A preset not yet saved shows its name followed by a bullet. The library test relies on the
    // other form, where a saved title ends with the file's name and has no bullet.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return window_name(r, *id).ends_with("Score bug \u2022"); }, 10s, 300ms))
        << window_name(r, *id);
    ASSERT_TRUE(r.screenshot(dir / ("titles-" + tag + "-score-bug.png")));
    // The exit code is part of the check: a program that goes down badly while closing fails the
    // test even though the clicks worked.
    const auto done = r.stop(10s);
    EXPECT_EQ(done.code, 0) << r.log();
}

// The test's name comes from the first character of the parameter: a terminating zero, so an empty
// string, gives English and anything else gives Arabic. GoogleTest needs unique names within a
// suite, so a further language needs its own case here.
INSTANTIATE_TEST_SUITE_P(Languages, TitlesWalkthrough, ::testing::Values("", "ar"),
                         [](const auto& info) { return std::string(info.param[0] ? "Arabic" : "English"); });

TEST(TitlesWalkthroughLayers, LayersAddedNudgedDeletedAndBroughtBackWithTheKeyboard) {
    // The library step comes late because it changes the panel shown. The add buttons, the name
    // field and the tab are measured before it, and the save button after it, when that button is
    // on view.
    auto at = layout({"where:add-text", "where:add-shape", "where:add-ticker", "where:add-clock", "where:template-name",
                      "where:tab-library", "library", "where:library-save"});
    for (const char* key : {"add-text", "add-shape", "add-ticker", "add-clock", "template-name", "tab-library", "library-save"})
        ASSERT_TRUE(at.contains(key)) << key;

    const fs::path documents = kelvra::testing::temp_dir("documents");
    Started s;
    // A failed ASSERT inside start_titles returns from that helper alone. This wrapper ends the
    // test as well, before an unset runner is dereferenced on the next line.
    ASSERT_NO_FATAL_FAILURE(start_titles(s, documents));
    Runner& r = *s.runner;
    const Box o = s.origin;
    const fs::path dir = shots();
    // The keys passed here must have been checked with contains above: at[key] would quietly
    // insert a zero box for an unknown key, and the click would land on the window's corner. The
    // ASSERT leaves just the lambda, so the test carries on with the failure recorded.
    auto click = [&](const char* key) {
        ASSERT_TRUE(r.click(o.x + at[key].cx(), o.y + at[key].cy())) << key;
        std::this_thread::sleep_for(300ms);
    };
    // Keys go to whatever has the keyboard, so what a call does depends on the click before it.
    // The pause lets the program handle them before the next click or screenshot.
    auto keys = [&](std::vector<std::string> k) {
        ASSERT_TRUE(r.key(k));
        std::this_thread::sleep_for(300ms);
    };

    click("add-text");
    // The nudges have to come before the next layer is added, since they act on the layer selected
    // at that moment. The saved bounds of layer 4 show at the end whether they reached the text.
    keys({"shift+Right", "shift+Right", "shift+Down"});
    click("add-shape");
    click("add-ticker");
    click("add-clock");
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-added.png"));
    // This deletion and the Ctrl+Z below must cancel out, as the saved file is expected to hold
    // the full eight layers.
    keys({"Delete"});
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-deleted.png"));
    keys({"ctrl+z"});
    // Delete inside the name field edits the name and leaves the layers alone.
    click("template-name");
    // Home puts the caret before the first letter and Delete removes it, so "Lower third" becomes
    // "ower third". The saved file takes its name from this field, which is how the edit is proved
    // further down.
    keys({"Home", "Delete"});
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-restored.png"));
    click("tab-library");
    click("library-save");

    // The path is made of the documents folder handed to the program, its library subfolder, and
    // the template's name with the extension.
    const fs::path saved = documents / "kelvra Radodo" / "ower third.kvtitle";
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return fs::exists(saved); }, 10s)) << r.log();
    auto t = tmpl::Template::load(saved);
    ASSERT_TRUE(t) << t.error().text();
    std::vector<std::string> names;
    for (const auto& l : t->layers) names.push_back(l.name);
    // The starting template has four layers, so the added ones are numbered from 5 in the order of
    // the clicks. The full list also proves that Delete in the name field removed no layer and
    // that undo brought the deleted one back in its old place.
    EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Accent", "Name", "Role", "Text 5", "Shape 6", "Ticker 7", "Clock 8"}));
    // Index 4 is the text, the first layer added. Its position includes the three nudges.
    EXPECT_EQ(t->layers[4].bounds, (tmpl::Box2{680, 490, 600, 100}));
    const auto done = r.stop(10s);
    EXPECT_EQ(done.code, 0) << r.log();
}

TEST(TitlesWalkthroughClipboard, ALayerCopiedInOneProgramPastesInAnother) {
    // One layout serves both programs, since both open the same starting template at the same
    // window size.
    auto at = layout({"where:layer-2", "where:layer-list", "where:tab-library", "library", "where:library-save"});
    for (const char* key : {"layer-2", "layer-list", "tab-library", "library-save"}) ASSERT_TRUE(at.contains(key)) << key;

    auto run = Runner::start({.program = KELVRA_TITLES_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .env = {"LANG=C"}});
    ASSERT_TRUE(run) << run.error().text();
    Runner& first = **run;
    auto id = first.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << first.log();
    const Box o = origin(first, *id);
    // The click selects the row, which gives Ctrl+C a layer to copy.
    ASSERT_TRUE(first.click(o.x + at["layer-2"].cx(), o.y + at["layer-2"].cy()));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(first.key({"ctrl+c"}));
    std::string copied;
    // The program puts the layer on the clipboard some time after the key arrives, so the text is
    // polled. A failed read counts as empty and is tried again, and copied keeps the last text
    // read for the checks below.
    ASSERT_TRUE(kelvra::testing::wait_until([&] {
        auto c = first.clipboard();
        copied = c ? *c : std::string();
        return !copied.empty();
    }, 10s, 200ms));
    // The clipboard text is parsed back into a layer. That proves its format, and its bounds
    // become the base for the place expected of the pasted copy.
    auto layer = tmpl::layer_from_json(copied);
    ASSERT_TRUE(layer) << copied;
    EXPECT_EQ(layer->name, "Name");

    // The second program, on the same display, has copied nothing itself.
    const fs::path documents = kelvra::testing::temp_dir("documents");
    // The second program borrows the first one's X server, so first has to outlive it. The first
    // must also keep running until the paste is done: under X a selection's content is handed out
    // by the program that owns it, so stopping it early would leave nothing to paste.
    auto run2 = Runner::start({.program = KELVRA_TITLES_PROGRAM,
                               .display = Runner::Display::Xvfb,
                               .env = {"LANG=C", "XDG_DOCUMENTS_DIR=" + documents.string()},
                               .share_display = &first});
    ASSERT_TRUE(run2) << run2.error().text();
    Runner& second = **run2;
    auto id2 = second.wait_window(20s);
    ASSERT_TRUE(id2) << id2.error().text() << second.log();
    // The second window has a place of its own on the shared screen, so its corner is asked
    // separately and the first one's is not reused.
    const Box o2 = origin(second, *id2);
    // A click on the empty part of its layer list gives it the keyboard without selecting anything.
    const Box list = at["layer-list"];
    // The point is 20 pixels above the list's lower edge, below the rows of a four-layer template.
    // For a list at y 300 and 400 high that is y 680.
    ASSERT_TRUE(second.click(o2.x + list.cx(), o2.y + list.y + list.h - 20));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(second.key({"ctrl+v"}));
    std::this_thread::sleep_for(500ms);
    const fs::path dir = shots();
    ASSERT_TRUE(second.screenshot(dir / "titles-pasted-in-second.png"));
    ASSERT_TRUE(second.click(o2.x + at["tab-library"].cx(), o2.y + at["tab-library"].cy()));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(second.click(o2.x + at["library-save"].cx(), o2.y + at["library-save"].cy()));

    const fs::path saved = documents / "kelvra Radodo" / "Lower third.kvtitle";
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return fs::exists(saved); }, 10s)) << second.log();
    auto t = tmpl::Template::load(saved);
    ASSERT_TRUE(t) << t.error().text();
    // Four layers from the starting template plus the pasted one. The ASSERT also guards the index
    // 4 used below.
    ASSERT_EQ(t->layers.size(), 5u);
    EXPECT_EQ(t->layers[4].name, "Name copy");
    // The copy is shifted by 20 in both directions and keeps its size, so a layer at (100, 200,
    // 300 x 50) is expected at (120, 220, 300 x 50).
    EXPECT_EQ(t->layers[4].bounds, (tmpl::Box2{layer->bounds.x + 20, layer->bounds.y + 20, layer->bounds.w, layer->bounds.h}));
    // The second program is stopped first because the display it draws on belongs to the first.
    EXPECT_EQ(second.stop(10s).code, 0) << second.log();
    EXPECT_EQ(first.stop(10s).code, 0) << first.log();
}

// The harness itself on a private display: the export dialog answered with a fresh folder, the window
// while the frames are written and after.
TEST(TitlesWalkthroughExport, APresetExportedAsAnAnimation) {
    // The server is started directly because the harness is run as a plain process here, without a
    // Runner. It lives until the end of the test, past the harness's run.
    auto x = kelvra::testing::XServer::start({.width = 1600, .height = 1000});
    ASSERT_TRUE(x) << x.error().text();
    const fs::path dir = shots();
    const fs::path out = kelvra::testing::temp_dir("export");
    // The steps run in the order given. The dialog gets a wait before it is answered, the short
    // wait after the answer lets the first shot fall while frames are being written, and the
    // exported step holds back the last shot until the export is over.
    const std::vector<std::string> argv{KELVRA_TITLES_HARNESS,
                                        "preset:1",
                                        "export-sequence",
                                        "wait:300",
                                        "answer:" + out.string(),
                                        "wait:30",
                                        "shot:" + (dir / "titles-export-running.png").string(),
                                        "exported:120000",
                                        "wait:200",
                                        "shot:" + (dir / "titles-export-done.png").string()};
    // Unlike layout, which runs the harness offscreen, this run uses Qt's xcb platform so that the
    // window is drawn on the private server. The 180 seconds cover the whole list of steps.
    auto done = kelvra::process::run(argv, 180s, {.output = kelvra::process::Output::Capture,
                                                  .env = {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb"}});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(done->ok()) << done->output;

    std::vector<fs::path> frames;
    // The search is recursive, so the frames are found whether they lie in the chosen folder or in
    // one created below it.
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.path().extension() == ".png") frames.push_back(e.path());
    // Directory iteration gives no set order. The zero-padded numbers make path order equal frame
    // order: frame_00002 sorts before frame_00010.
    std::ranges::sort(frames);
    // This must hold before front, back and the middle index are used, as they are undefined on an
    // empty vector.
    ASSERT_GT(frames.size(), 30u);
    EXPECT_EQ(frames.front().filename(), "frame_00001.png");
    // First, middle and last stand for the sequence: with 90 frames these are indexes 0, 45 and
    // 89.
    for (const fs::path& f : {frames.front(), frames[frames.size() / 2], frames.back()}) {
        auto pic = kelvra::testing::frame_at(f);
        ASSERT_TRUE(pic) << f;
        EXPECT_EQ(pic->width, 1920u);
        EXPECT_EQ(pic->height, 1080u);
        // Without overwrite_existing, a second run into the same screenshot folder would throw on
        // the copies left by the first.
        fs::copy_file(f, dir / ("titles-export-" + f.filename().string()), fs::copy_options::overwrite_existing);
    }
}

// Where a reference point of the 1920x1080 picture lies on the screen, for the editor's box at zoom 1
// without pan: the picture fitted and centred.
struct Picture {
    // x0 and y0 are the screen position of the picture's top-left corner, and scale is the number
    // of screen pixels per reference unit. Adding 0.5 before the cast rounds to the nearest pixel
    // for positions that aren't negative.
    double x0 = 0, y0 = 0, scale = 1;
    int x(double rx) const { return static_cast<int>(x0 + rx * scale + 0.5); }
    int y(double ry) const { return static_cast<int>(y0 + ry * scale + 0.5); }
};

// The smaller ratio makes the picture fit both ways, and half of the space left over goes on
// either side. An editor of 1200 x 800 at (300, 100) in a window at (0, 0) gives the scale 0.625,
// a picture 675 high and the corner (300, 162.5), so reference point (960, 540) lands on pixel
// (900, 500).
Picture picture_of(const Box& window, const Box& editor) {
    const double s = std::min(editor.w / 1920.0, editor.h / 1080.0);
    return {window.x + editor.x + (editor.w - 1920.0 * s) / 2, window.y + editor.y + (editor.h - 1080.0 * s) / 2, s};
}

TEST(TitlesWalkthroughCanvas, DraggedToTheCentreGuideResizedZoomedPannedAndUndone) {
    auto at = layout({"where:editor", "where:tab-library", "library", "where:library-save"});
    ASSERT_TRUE(at.contains("editor") && at.contains("library-save") && at.contains("tab-library"));
    const fs::path documents = kelvra::testing::temp_dir("documents");
    Started s;
    ASSERT_NO_FATAL_FAILURE(start_titles(s, documents));
    Runner& r = *s.runner;
    const Box o = s.origin;
    // This mapping is right until the view is zoomed. After that, the test moves the cursor by
    // plain screen pixels from a known point.
    const Picture pic = picture_of(o, at["editor"]);
    const fs::path dir = shots();
    auto xdo = [&](std::vector<std::string> args) { kelvra_5::walk::xdo(r, std::move(args)); };
    auto move_to = [&](int x, int y) { xdo({"mousemove", std::to_string(x), std::to_string(y)}); };
    const fs::path saved = documents / "kelvra Radodo" / "Lower third.kvtitle";
    // The old file is removed first, so that finding it again proves a new save. The pause after
    // it appears gives the writing time to finish before loading. A timeout or a failed load gives
    // nullopt. EXPECT is used because GoogleTest's ASSERT can't stand in a function that returns a
    // value.
    auto save = [&]() -> std::optional<tmpl::Template> {
        fs::remove(saved);
        EXPECT_TRUE(r.click(o.x + at["tab-library"].cx(), o.y + at["tab-library"].cy()));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(r.click(o.x + at["library-save"].cx(), o.y + at["library-save"].cy()));
        if (!kelvra::testing::wait_until([&] { return fs::exists(saved); }, 10s)) return std::nullopt;
        std::this_thread::sleep_for(200ms);
        auto t = tmpl::Template::load(saved);
        if (!t) return std::nullopt;
        return *t;
    };

    // The bar (130, 820, 900 x 150), grabbed below the texts on it and dragged right in small steps
    // until its centre is a few pixels short of the picture's centre, where it snaps.
    move_to(pic.x(580), pic.y(962));
    xdo({"mousedown", "1"});
    // Ten steps of 37.5 move the cursor by 375 to x 955. Unsnapped, the bar would have its left
    // edge at 505 and its centre at 955, 5 short of 960; the guide has to supply the rest.
    for (int i = 1; i <= 10; ++i) move_to(pic.x(580 + 37.5 * i), pic.y(962));
    // Taken with the button still down, while the drag and its guide are active.
    ASSERT_TRUE(r.screenshot(dir / "titles-canvas-centre-guide.png"));
    xdo({"mouseup", "1"});

    // The bottom-right corner dragged in with Shift: the proportions stay.
    move_to(pic.x(510 + 900), pic.y(970));
    // Shift goes down before the button and up after it, so it is held for the whole drag.
    xdo({"keydown", "shift"});
    xdo({"mousedown", "1"});
    // The cursor ends 180 to the left and 60 up. Followed freely, that would give 720 x 90, a
    // ratio of 8, so the ratio of 6 checked below can come just from Shift keeping 900 to 150.
    for (int i = 1; i <= 6; ++i) move_to(pic.x(1410 - 30 * i), pic.y(970 - 10 * i));
    xdo({"mouseup", "1"});
    xdo({"keyup", "shift"});
    ASSERT_TRUE(r.screenshot(dir / "titles-canvas-resized.png"));

    // Ctrl+wheel zooms about the cursor; a right drag pans.
    move_to(pic.x(960), pic.y(540));
    xdo({"keydown", "ctrl"});
    // X reports a wheel turn up as button 4, so these are two notches.
    xdo({"click", "4"});
    xdo({"click", "4"});
    xdo({"keyup", "ctrl"});
    ASSERT_TRUE(r.screenshot(dir / "titles-canvas-zoomed.png"));
    xdo({"mousedown", "3"});
    // The offsets are added outside pic.x and pic.y, in screen pixels, and end 100 right and 50
    // down of the start.
    for (int i = 1; i <= 5; ++i) move_to(pic.x(960) + 20 * i, pic.y(540) + 10 * i);
    xdo({"mouseup", "3"});
    ASSERT_TRUE(r.screenshot(dir / "titles-canvas-panned.png"));

    // Saved after zooming and panning, so the bounds checked below also show that changing the
    // view left the template's coordinates alone.
    auto moved = save();
    ASSERT_TRUE(moved) << r.log();
    ASSERT_EQ(moved->layers.size(), 4u);
    const tmpl::Box2 bar = moved->layers[0].bounds;
    // Caught by the centre guide (x 510 centres 900 on 960); the corner drag keeps the left edge.
    EXPECT_EQ(bar.x, 510.0f) << "the centre guide did not catch the bar";
    EXPECT_EQ(bar.y, 820.0f);
    EXPECT_LT(bar.w, 900.0f);
    EXPECT_NEAR(bar.w / bar.h, 6.0f, 0.05f);

    // Two steps back: the resize, then the whole drag.
    ASSERT_TRUE(r.key({"ctrl+z", "ctrl+z"}));
    std::this_thread::sleep_for(300ms);
    auto restored = save();
    ASSERT_TRUE(restored) << r.log();
    EXPECT_EQ(restored->layers[0].bounds, (tmpl::Box2{130, 820, 900, 150}));
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

TEST(TitlesWalkthroughInspector, EachKindInspectedASliderDraggedAColourTypedAClockSet) {
    // Lower third: 0 Bar (shape), 2 Name (text); News ticker: 2 Ticker; Clock: 1 Clock.
    auto lower = layout({"where:layer-0", "where:layer-2", "where:tab-library", "where:tab-layers", "select:2", "where:size",
                         "where:hex-Fill", "library", "where:library-save"});
    auto ticker = layout({"preset:5", "where:layer-2", "where:titles.preset.ticker"});
    auto clock = layout({"preset:6", "where:layer-1", "where:titles.preset.clock", "select:1", "where:mode"});
    for (const char* key : {"layer-0", "layer-2", "size", "hex-Fill", "library-save", "tab-layers", "tab-library"})
        ASSERT_TRUE(lower.contains(key)) << key;
    ASSERT_TRUE(ticker.contains("layer-2") && ticker.contains("titles.preset.ticker"));
    ASSERT_TRUE(clock.contains("layer-1") && clock.contains("mode") && clock.contains("titles.preset.clock"));

    const fs::path documents = kelvra::testing::temp_dir("documents");
    Started s;
    ASSERT_NO_FATAL_FAILURE(start_titles(s, documents));
    Runner& r = *s.runner;
    const Box o = s.origin;
    const fs::path dir = shots();
    // Takes a box instead of a key, since the boxes here come from several layouts, one for each
    // template shown.
    auto click = [&](const Box& b) {
        ASSERT_TRUE(r.click(o.x + b.cx(), o.y + b.cy()));
        std::this_thread::sleep_for(300ms);
    };
    auto xdo = [&](std::vector<std::string> args) { kelvra_5::walk::xdo(r, std::move(args)); };
    // Saved into the library through its tab, then back to the layer list.
    auto save = [&](const fs::path& file) -> std::optional<tmpl::Template> {
        fs::remove(file);
        click(lower["tab-library"]);
        click(lower["library-save"]);
        const bool written = kelvra::testing::wait_until([&] { return fs::exists(file); }, 10s);
        std::this_thread::sleep_for(200ms);
        click(lower["tab-layers"]);
        if (!written) return std::nullopt;
        auto t = tmpl::Template::load(file);
        return t ? std::optional(*t) : std::nullopt;
    };
    const fs::path library = documents / "kelvra Radodo";

    click(lower["layer-0"]);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-shape.png"));
    click(lower["layer-2"]);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-text.png"));

    // The size slider (12 .. 220, the text at 58) dragged right in many small moves.
    const Box size = lower["size"];
    const int sy = o.y + size.y + size.h - 8;
    // The slider's range is 208 wide, so the value 58 lies (58 - 12) / 208, about 0.22, along it:
    // 57 pixels in for a box 260 wide. The press has to land there for the drag to start from the
    // current value.
    const int sx = o.x + size.x + static_cast<int>((58.0 - 12.0) / 208.0 * size.w);
    xdo({"mousemove", std::to_string(sx), std::to_string(sy)});
    xdo({"mousedown", "1"});
    // Twelve moves of 6 pixels add up to 72. On a box 260 wide that is about 58 units, taking the
    // size to around 115; the check below asks for just more than 70, as the exact result depends
    // on the slider's width.
    for (int i = 1; i <= 12; ++i) xdo({"mousemove", std::to_string(sx + 6 * i), std::to_string(sy)});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-size-dragged.png"));
    click(lower["hex-Fill"]);
    // Selecting the old text makes the typed colour replace it. No Return follows, so the field
    // has to take the value without one.
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type("#ff8800"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-colour.png"));

    auto edited = save(library / "Lower third.kvtitle");
    ASSERT_TRUE(edited) << r.log();
    // The reference points into edited, which must stay alive while it is used. std::get throws if
    // the layer is not a text.
    const auto& name = std::get<tmpl::Text>(edited->layers[2].kind);
    EXPECT_GT(name.size, 70.0f);
    // The hex pair 88 is 136, and a colour typed without alpha comes out fully opaque.
    EXPECT_EQ(name.color, (tmpl::Color{255, 136, 0, 255}));

    // Ctrl+Z takes back the colour, then the whole drag in one step.
    click(lower["layer-2"]);
    ASSERT_TRUE(r.key({"ctrl+z", "ctrl+z"}));
    std::this_thread::sleep_for(300ms);
    auto undone = save(library / "Lower third.kvtitle");
    ASSERT_TRUE(undone) << r.log();
    // If the small moves had been recorded one by one, the second undo would have left the size
    // above 58.
    EXPECT_EQ(std::get<tmpl::Text>(undone->layers[2].kind).size, 58.0f);

    click(ticker["titles.preset.ticker"]);
    click(ticker["layer-2"]);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-ticker.png"));

    // The clock switched to a count-down of 2:30.
    click(clock["titles.preset.clock"]);
    click(clock["layer-1"]);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-clock.png"));
    click(clock["mode"]);
    // Down goes to the entry after the current one and Return takes it. This has to match the
    // clock-mode step in the layout below, or the length boxes would be looked for in the wrong
    // place.
    ASSERT_TRUE(r.key({"Down", "Return"}));
    std::this_thread::sleep_for(300ms);
    auto minutes = layout({"preset:6", "select:1", "clock-mode:1", "where:length-minutes", "where:length-seconds"});
    ASSERT_TRUE(minutes.contains("length-minutes")) << "no length boxes in the layout";
    // The length row appears only for a count-down, so its place is asked with the mode set as here.
    click(minutes["length-minutes"]);
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type("2"));
    click(minutes["length-seconds"]);
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type("30"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-countdown.png"));
    auto counted = save(library / "Clock.kvtitle");
    ASSERT_TRUE(counted) << r.log();
    const auto& c = std::get<tmpl::Clock>(counted->layers[1].kind);
    EXPECT_EQ(c.mode, tmpl::ClockMode::CountDown);
    // Two minutes and 30 seconds, 2 * 60 + 30, stored as seconds.
    EXPECT_EQ(c.duration, 150.0f);
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

TEST(TitlesWalkthroughInspector, AnImageLayerAddedFromAPictureShownInspectedAndFaded) {
    // The space in the name makes the path a test of its own: it has to survive being typed into
    // the dialog and stored in the template.
    const fs::path png = kelvra::testing::temp_dir("pictures") / "red square.png";
    ASSERT_TRUE(kelvra_media::picture::write_png(png, kelvra_media::frame::Frame::solid(64, 64, 0xff0000ffu)));
    // The image inspector's controls exist only once the layer does, so the harness adds one the same way.
    auto at = layout({"where:add-image", "where:editor", "where:tab-library", "where:tab-layers", "add-image",
                      "answer:" + png.string(), "where:image-opacity", "where:change-image", "library",
                      "where:library-save"});
    for (const char* key : {"add-image", "editor", "tab-library", "tab-layers", "image-opacity", "change-image", "library-save"})
        ASSERT_TRUE(at.contains(key)) << key;

    const fs::path documents = kelvra::testing::temp_dir("documents");
    Started s;
    ASSERT_NO_FATAL_FAILURE(start_titles(s, documents));
    Runner& r = *s.runner;
    const Box o = s.origin;
    const fs::path dir = shots();
    auto click = [&](const char* key) {
        ASSERT_TRUE(r.click(o.x + at[key].cx(), o.y + at[key].cy())) << key;
        std::this_thread::sleep_for(300ms);
    };

    // The picture dialog answered by typing the file's path.
    click("add-image");
    std::string dialog;
    // The dialog is recognised as a visible window of the same process whose id differs from the
    // main window's. A search without success counts as not open yet and is repeated.
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] {
            auto found = r.on_display({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(r.pid())});
            if (!found) return false;
            std::istringstream lines(*found);
            for (std::string w; std::getline(lines, w);)
                if (!w.empty() && w != s.window) dialog = w;
            return !dialog.empty();
        },
        10s, 200ms));
    // With --sync the command returns once the dialog has the keyboard. Without it, the keys below
    // could go to the main window.
    ASSERT_TRUE(r.on_display({"xdotool", "windowfocus", "--sync", dialog}));
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type(png.string()));
    ASSERT_TRUE(r.key({"Return"}));

    // A new image layer sits at the top right of the picture (1600, 40, 280 x 160): red at its centre.
    const Picture pic = picture_of(o, at["editor"]);
    // The middle of the box is sampled because a square picture in a box of 280 x 160 may leave
    // its sides uncovered.
    EXPECT_TRUE(kelvra::testing::wait_until(
        [&] { return reddish(pixel(r, dir / "titles-image-added.png", pic.x(1740), pic.y(120))); }, 10s, 300ms))
        << "the picture is not on the canvas" << r.log();
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-image.png"));

    // The opacity slider (0 .. 1, at 1) dragged from its right end to about the middle.
    const Box fade = at["image-opacity"];
    const int fy = o.y + fade.y + fade.h - 8;
    // The press is 6 pixels inside the right end, where the handle sits at full opacity.
    const int from = o.x + fade.x + fade.w - 6, to = o.x + fade.x + fade.w / 2;
    kelvra_5::walk::xdo(r, {"mousemove", std::to_string(from), std::to_string(fy)});
    kelvra_5::walk::xdo(r, {"mousedown", "1"});
    // Multiplying before dividing makes the last move land exactly on the target. From 1494 to
    // 1400 the tenth step gives 1400, while steps of -94 / 10, cut to -9, would stop at 1404.
    for (int i = 1; i <= 10; ++i)
        kelvra_5::walk::xdo(r, {"mousemove", std::to_string(from + (to - from) * i / 10), std::to_string(fy)});
    kelvra_5::walk::xdo(r, {"mouseup", "1"});
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(r.screenshot(dir / "titles-inspector-image-faded.png"));

    const fs::path saved = documents / "kelvra Radodo" / "Lower third.kvtitle";
    click("tab-library");
    click("library-save");
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return fs::exists(saved); }, 10s)) << r.log();
    std::this_thread::sleep_for(200ms);
    auto t = tmpl::Template::load(saved);
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(t->layers.size(), 5u);
    // get_if gives a null pointer for another kind of layer, so the ASSERT reports it with a
    // message where std::get would throw.
    const auto* image = std::get_if<tmpl::Image>(&t->layers[4].kind);
    ASSERT_NE(image, nullptr) << "the added layer is not an image";
    EXPECT_EQ(image->path.filename(), "red square.png");
    // The range is wide because the middle of the box matches an opacity of 0.5 just roughly.
    EXPECT_GT(image->opacity, 0.2f);
    EXPECT_LT(image->opacity, 0.8f);
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

TEST(TitlesWalkthroughLibrary, TwoPresetsSavedOneOpenedAndAnEmptyFolderPicked) {
    // The preset buttons are measured before the library step but clicked with the library open,
    // so the test relies on them keeping their places when the tab changes.
    auto at = layout({"where:tab-library", "where:titles.preset.breaking", "where:titles.preset.lower_third",
                      "where:titles.preset.score", "library", "where:library-save", "where:library-folder",
                      "where:library-items"});
    for (const char* key : {"tab-library", "titles.preset.breaking", "titles.preset.lower_third", "titles.preset.score",
                            "library-save", "library-folder", "library-items"})
        ASSERT_TRUE(at.contains(key)) << key;
    const fs::path documents = kelvra::testing::temp_dir("documents");
    const fs::path empty = kelvra::testing::temp_dir("empty-library");
    Started s;
    ASSERT_NO_FATAL_FAILURE(start_titles(s, documents));
    Runner& r = *s.runner;
    const std::string& id = s.window;
    const Box o = s.origin;
    const fs::path dir = shots();
    auto click = [&](const char* key) {
        ASSERT_TRUE(r.click(o.x + at[key].cx(), o.y + at[key].cy())) << key;
        std::this_thread::sleep_for(400ms);
    };

    const fs::path library = documents / "kelvra Radodo";
    // The tab is opened once and stays open, so the save button remains in reach while the presets
    // change.
    click("tab-library");
    click("titles.preset.breaking");
    click("library-save");
    click("titles.preset.lower_third");
    click("library-save");
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] { return fs::exists(library / "Breaking news.kvtitle") && fs::exists(library / "Lower third.kvtitle"); }, 10s))
        << r.log();
    // Once saved, the title shows the file's name, which tells that the editor is now bound to
    // that file.
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return window_name(r, id).ends_with("Lower third.kvtitle"); }, 10s))
        << window_name(r, id);
    std::this_thread::sleep_for(1500ms);  // the rescan draws the thumbnails
    ASSERT_TRUE(r.screenshot(dir / "titles-library-two.png"));

    // The first item (names sorted) opens and binds the editor.
    const Box items = at["library-items"];
    // 50 pixels below the list's top falls on the first item. "Breaking news" sorts before "Lower
    // third", though the latter was saved last, so the title has to change.
    ASSERT_TRUE(r.click(o.x + items.cx(), o.y + items.y + 50));
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return window_name(r, id).ends_with("Breaking news.kvtitle"); }, 10s))
        << window_name(r, id);
    ASSERT_TRUE(r.screenshot(dir / "titles-library-opened.png"));

    // The folder dialog does not hold the window: a preset is clicked while it is open.
    click("library-folder");
    std::string dialog;
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] {
            auto found = r.on_display({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(r.pid())});
            if (!found) return false;
            std::istringstream lines(*found);
            for (std::string w; std::getline(lines, w);)
                if (!w.empty() && w != id) dialog = w;
            return !dialog.empty();
        },
        10s, 200ms));
    ASSERT_TRUE(r.screenshot(dir / "titles-library-folder-dialog.png"));
    click("titles.preset.score");
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return window_name(r, id).ends_with("Score bug \u2022"); }, 10s))
        << window_name(r, id);

    // The dialog answered by typing the empty folder's path.
    ASSERT_TRUE(r.on_display({"xdotool", "windowfocus", "--sync", dialog}));
    ASSERT_TRUE(r.key({"ctrl+a"}));
    ASSERT_TRUE(r.type(empty.string()));
    ASSERT_TRUE(r.key({"Return"}));
    const fs::path settings = r.home() / ".config" / "kelvra" / "titles.json";
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return fs::exists(settings); }, 10s)) << r.log();
    // The file can exist before it is fully written, so the pause precedes reading it. It also
    // gives the library view time to show the empty folder.
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(r.screenshot(dir / "titles-library-empty-folder.png"));
    std::ifstream in(settings, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file is compared, so a further setting, another indent or a final newline would
    // fail here. The path is put in unescaped, which works as long as the temporary folder's path
    // has no quotes or backslashes.
    EXPECT_EQ(text, "{\n  \"library\": \"" + empty.string() + "\"\n}");
    EXPECT_EQ(r.stop(10s).code, 0) << r.log();
}

}  // namespace
