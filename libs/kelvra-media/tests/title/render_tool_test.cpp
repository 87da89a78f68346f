// kelvra-title-render, run as a person would: its PNG holds exactly what the renderer draws.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using namespace kelvra_media::title;
using kelvra_media::picture::decode_picture;
namespace tmpl = kelvra_media::tmpl;
namespace fs = std::filesystem;

// Runs the tool with a limit of 60 seconds and captures its output, which the tests print on
// failure or check for a message. The arguments are taken by value, so putting the program in
// front leaves the caller's list alone.
kelvra::process::Finished run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), KELVRA_TITLE_RENDER);
    auto r = kelvra::process::run(args, std::chrono::seconds(60), {kelvra::process::Output::Capture});
    EXPECT_TRUE(r) << r.error().text();
    // The check above does not return, so a run that gave no result still gets here. It must not
    // be dereferenced; callers receive exit code -1 and no output instead.
    return r ? *r : kelvra::process::Finished{kelvra::process::Outcome::Exited, -1, {}};
}

TEST(RenderTool, WritesAPresetMidAnimationAsAnRgbaPng) {
    const fs::path out = kelvra::testing::test_home() / "out.png";
    // The tool counts presets from 1, so preset:1 is presets()[0] in the comparison at the end.
    const auto done = run_tool({"preset:1", "--size", "1920x1080", "--in", "0.25", out.string()});
    ASSERT_TRUE(done.ok()) << done.output;
    const std::string bytes = kelvra::files::read_all(out).value();
    // The PNG signature takes 8 bytes and the header chunk 25, 33 in all. This has to hold before
    // bytes 24 and 25 are read.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(bytes[24], 8);  // bit depth
    EXPECT_EQ(bytes[25], 6);  // colour type: RGBA
    auto picture = decode_picture(out);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1920u);
    EXPECT_EQ(picture->height, 1080u);
    EXPECT_EQ(*picture, render_timeline(presets()[0].tmpl, {}, 1920, 1080, {0.25f, std::nullopt, 0}));
}

TEST(RenderTool, ReadsTemplateFilesWithValuesAndTakeOffTimes) {
    const fs::path dir = kelvra::testing::test_home();
    tmpl::Template t = presets()[6].tmpl;  // the clock, fading out
    t.layers.push_back(text_layer("Name", "Name", "Nobody", {100, 100, 800, 100}, 60, true, {255, 255, 0, 255},
                                  tmpl::Align::Start));
    ASSERT_TRUE(t.save(dir / "mine.kvtitle"));
    // The preset's clock shows the time of day, so --now is fixed to let the expected picture be
    // drawn for the same moment.
    const auto done = run_tool({(dir / "mine.kvtitle").string(), "--size", "640x360", "--out", "0.1", "--now",
                                "1797515130250", "--value", "Name=Ana = Lima", (dir / "mine.png").string()});
    ASSERT_TRUE(done.ok()) << done.output;
    // The argument "Name=Ana = Lima" is split at its first equals sign only; the second one
    // belongs to the value.
    const tmpl::FieldValues values{{"Name", "Ana = Lima"}};
    EXPECT_EQ(decode_picture(dir / "mine.png").value(),
              render_timeline(t, values, 640, 360, {std::nullopt, 0.1f, 1797515130250}));
}

TEST(RenderTool, RefusesWhatItCannotDraw) {
    const fs::path dir = kelvra::testing::test_home();
    // Presets run from 1 to 10, so 0 and 11 lie just outside. The last case leaves out the output
    // path.
    const std::vector<std::vector<std::string>> bad = {
        {"preset:11", (dir / "refused.png").string()},
        {"preset:0", (dir / "refused.png").string()},
        {"preset:x", (dir / "refused.png").string()},
        {"preset:1", "--size", "0x10", (dir / "refused.png").string()},
        {"preset:1", "--size", "20000x10", (dir / "refused.png").string()},
        {"preset:1", "--size", "1920", (dir / "refused.png").string()},
        {"preset:1", "--value", "novalue", (dir / "refused.png").string()},
        {(dir / "missing.kvtitle").string(), (dir / "refused.png").string()},
        {"preset:1"},
    };
    for (const auto& args : bad) {
        const auto done = run_tool(args);
        EXPECT_FALSE(done.ok()) << args[0];
        EXPECT_FALSE(done.output.empty()) << args[0];
    }
    // The cases that name an output share this one path, so a single check after the loop shows
    // that none of them left a file behind.
    EXPECT_FALSE(fs::exists(dir / "refused.png"));
}

}  // namespace
