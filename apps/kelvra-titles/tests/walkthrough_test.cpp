// kelvra-titles tried as a new user would: the built program under a private X server with a fresh
// HOME, driven with real clicks and keys. Where each control lies is asked of titles-harness, which lays
// out the same window offscreen. Screenshots go to $KELVRA_SCREENSHOTS when it is set, for people to
// look at, and otherwise into the test's own HOME.

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/runner.hpp"
#include "kelvra/testing/wait.hpp"
#include "walk_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace tmpl = kelvra_media::tmpl;
using namespace std::chrono_literals;
using namespace kelvra_5::walk;
using kelvra::testing::Runner;

class TitlesWalkthrough : public ::testing::TestWithParam<const char*> {};

TEST_P(TitlesWalkthrough, APresetTakenOnAirWithClicks) {
    const std::string lang = GetParam();
    std::vector<std::string> steps;
    if (!lang.empty()) steps.push_back("language:" + lang);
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
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const fs::path dir = shots();
    const std::string tag = lang.empty() ? "en" : lang;
    if (lang.empty()) EXPECT_EQ(window_name(r, *id), "Kelvra (Radodo) \u2014 Lower third");
    const Box o = origin(r, *id);
    const Box take = at["take"];
    const int px = o.x + take.x + 10, py = o.y + take.cy();
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return bluish(pixel(r, dir / ("titles-" + tag + "-start.png"), px, py)); }, 10s, 300ms));

    ASSERT_TRUE(r.click(o.x + take.cx(), o.y + take.cy()));
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return reddish(pixel(r, dir / ("titles-" + tag + "-on-air.png"), px, py)); }, 10s, 300ms))
        << "the take button did not turn into the take-off button";

    const Box preset = at["titles.preset.score"];
    ASSERT_TRUE(r.click(o.x + preset.cx(), o.y + preset.cy()));
    EXPECT_TRUE(kelvra::testing::wait_until([&] { return window_name(r, *id).ends_with("Score bug \u2022"); }, 10s, 300ms))
        << window_name(r, *id);
    ASSERT_TRUE(r.screenshot(dir / ("titles-" + tag + "-score-bug.png")));
    const auto done = r.stop(10s);
    EXPECT_EQ(done.code, 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(Languages, TitlesWalkthrough, ::testing::Values("", "ar"),
                         [](const auto& info) { return std::string(info.param[0] ? "Arabic" : "English"); });

TEST(TitlesWalkthroughLayers, LayersAddedNudgedDeletedAndBroughtBackWithTheKeyboard) {
    auto at = layout({"where:add-text", "where:add-shape", "where:add-ticker", "where:add-clock", "where:template-name",
                      "where:tab-library", "library", "where:library-save"});
    for (const char* key : {"add-text", "add-shape", "add-ticker", "add-clock", "template-name", "tab-library", "library-save"})
        ASSERT_TRUE(at.contains(key)) << key;

    const fs::path documents = kelvra::testing::temp_dir("documents");
    auto run = Runner::start({.program = KELVRA_TITLES_PROGRAM,
                              .display = Runner::Display::Xvfb,
                              .screen = {.width = 1600, .height = 1000},
                              .env = {"LANG=C", "XDG_DOCUMENTS_DIR=" + documents.string()}});
    ASSERT_TRUE(run) << run.error().text();
    Runner& r = **run;
    auto id = r.wait_window(20s);
    ASSERT_TRUE(id) << id.error().text() << r.log();
    const Box o = origin(r, *id);
    const fs::path dir = shots();
    auto click = [&](const char* key) {
        ASSERT_TRUE(r.click(o.x + at[key].cx(), o.y + at[key].cy())) << key;
        std::this_thread::sleep_for(300ms);
    };
    auto keys = [&](std::vector<std::string> k) {
        ASSERT_TRUE(r.key(k));
        std::this_thread::sleep_for(300ms);
    };

    click("add-text");
    keys({"shift+Right", "shift+Right", "shift+Down"});
    click("add-shape");
    click("add-ticker");
    click("add-clock");
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-added.png"));
    keys({"Delete"});
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-deleted.png"));
    keys({"ctrl+z"});
    // Delete inside the name field edits the name and leaves the layers alone.
    click("template-name");
    keys({"Home", "Delete"});
    ASSERT_TRUE(r.screenshot(dir / "titles-layers-restored.png"));
    click("tab-library");
    click("library-save");

    const fs::path saved = documents / "kelvra Radodo" / "ower third.kvtitle";
    ASSERT_TRUE(kelvra::testing::wait_until([&] { return fs::exists(saved); }, 10s)) << r.log();
    auto t = tmpl::Template::load(saved);
    ASSERT_TRUE(t) << t.error().text();
    std::vector<std::string> names;
    for (const auto& l : t->layers) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Accent", "Name", "Role", "Text 5", "Shape 6", "Ticker 7", "Clock 8"}));
    EXPECT_EQ(t->layers[4].bounds, (tmpl::Box2{680, 490, 600, 100}));
    const auto done = r.stop(10s);
    EXPECT_EQ(done.code, 0) << r.log();
}

}  // namespace
