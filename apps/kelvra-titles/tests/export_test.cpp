// PNG stills and animation frames written to real folders, and the layer clipboard.

#include <fstream>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "export_sequence/export_sequence.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra_5 {
namespace {

namespace fs = std::filesystem;
using testing::AppRig;

// Checks how a template becomes picture files and how a layer travels through the clipboard. The
// counting, timeline and folder-name checks call export_sequence directly; the others send
// messages to an AppRig, run the job a message returns, send its result back and then look at the
// app's state and the files on disk. Written pictures are decoded and compared with a fresh
// render, so they must match the renderer pixel for pixel. The layers for the frame checks come
// from this one rectangle, varied only in its animations and visibility.
tmpl::Layer box(tmpl::Anim in, tmpl::Anim out, bool visible = true) {
    return tmpl::Layer{.name = "Box",
                       .bounds = {100, 900, 400, 100},
                       .kind = tmpl::Rect{.color = {200, 40, 40, 255}},
                       .visible = visible,
                       .anim_in = in,
                       .anim_out = out};
}
// The 0.5 is a duration, which kind None does not count. With a delay of 0 as well, a box using
// this on both sides exports the bare 30 + 3 = 33 frames.
const tmpl::Anim kNone{tmpl::AnimKind::None, 0.5f, 0};

// directory_iterator gives entries in no set order, so the names are sorted before they are
// compared. Sub-folders are listed by name but not entered.
std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

TEST(TitlesExport, FrameCountsFollowTheVisibleLayersAnimations) {
    struct Case {
        const char* what;
        std::vector<tmpl::Layer> layers;
        std::uint64_t in, out;
    };
    const tmpl::Anim fade_in{tmpl::AnimKind::Fade, 0.5f, 0.25f}, fade_out{tmpl::AnimKind::Fade, 0.5f, 0};
    // An animation counts its delay plus its duration at 30 frames a second; the in part adds one
    // second of hold, the out part three frames. One fade: (0.25 + 0.5 + 1) * 30 = 52.5 gives 53,
    // and 0.5 * 30 + 3 = 18. Kind None with delays 0.5 and 1: 1.5 * 30 = 45 and 30 + 3 = 33. In
    // the last row only the out delay of 0.2 is finite, which gives 6 + 3 = 9.
    const Case cases[] = {
        {"one fade", {box(fade_in, fade_out)}, 53, 18},
        {"empty", {}, 30, 3},
        {"only hidden", {box(fade_in, fade_out, false)}, 30, 3},
        {"hidden ones count nothing", {box(kNone, kNone), box({tmpl::AnimKind::Fade, 9, 9}, fade_out, false)}, 30, 3},
        {"kind None counts its delay only", {box({tmpl::AnimKind::None, 2, 0.5f}, {tmpl::AnimKind::None, 7, 1})}, 45, 33},
        {"negative times count 0", {box({tmpl::AnimKind::Fade, -2, -1}, {tmpl::AnimKind::Fade, -1, -1})}, 30, 3},
        {"not finite counts as absent", {box({tmpl::AnimKind::Fade, INFINITY, NAN}, {tmpl::AnimKind::Fade, NAN, 0.2f})}, 30, 9},
    };
    for (const Case& c : cases) {
        const auto n = export_sequence::count(tmpl::Template{.name = "t", .layers = c.layers});
        EXPECT_EQ(n.in, c.in) << c.what;
        EXPECT_EQ(n.out, c.out) << c.what;
    }
}

TEST(TitlesExport, TheAnimationIsWrittenFrameByFrameWithItsTimeline) {
    const tmpl::Template t{.name = "Fade", .layers = {box({tmpl::AnimKind::Fade, 0.5f, 0.25f}, {tmpl::AnimKind::Fade, 0.5f, 0})}};
    const fs::path dir = kelvra::testing::temp_dir("frames");
    const auto written = export_sequence::run(dir, t, {}, 1'700'000'000'000);
    ASSERT_TRUE(written) << written.error();
    // The same fades as the "one fade" row above: 53 frames up to the end of the hold and 18 after
    // it.
    EXPECT_EQ(*written, 71u);
    const auto names = files(dir);
    ASSERT_EQ(names.size(), 71u);
    // Leading zeros make the order by name the order in time, so the two ends of the sorted list
    // show that numbering runs from 1 to 71.
    EXPECT_EQ(names.front(), "frame_00001.png");
    EXPECT_EQ(names.back(), "frame_00071.png");

    // An undecodable file yields an empty Frame, so the failure is recorded without reading a
    // value that is not there.
    auto frame = [&](int number) {
        auto f = kelvra_media::picture::decode_picture(dir / fmt::format("frame_{:05}.png", number));
        EXPECT_TRUE(f) << number;
        return f ? *f : kelvra_media::frame::Frame{};
    };
    // Positions are in seconds: file number n shows the time (n - 1) / 30, and out stays unset
    // until the hold is over. now_ms repeats the start time handed to run.
    auto rendered = [&](float in, std::optional<float> out) {
        title::TimelineState tl;
        tl.in = in;
        tl.out = out;
        tl.now_ms = 1'700'000'000'000;
        return title::render_timeline(t, {}, 1920, 1080, tl);
    };
    const auto first = frame(1);
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    EXPECT_EQ(first.data, rendered(0, std::nullopt).data);
    // Frame 53 is the last of the hold; 54 is the first with an out position.
    EXPECT_EQ(frame(53).data, rendered(52 / 30.0f, std::nullopt).data);
    // The out position counts from 0.25 + 0.5 + 1 = 1.75 s, which is not a frame boundary. Frame
    // 53 at 1.733 s lies before it; frame 54 at 1.767 s is already 0.017 s into the fade. Counting
    // from the first out frame instead would shift each later picture.
    EXPECT_EQ(frame(54).data, rendered(53 / 30.0f, 53 / 30.0f - 1.75f).data);
    // The out-animation then fades the box away.
    EXPECT_NE(frame(60).data, frame(53).data);
    // 59 / 30 - 1.75 is about 0.217 s into a fade of 0.5 s, so the box is only partly gone.
    EXPECT_EQ(frame(60).data, rendered(59 / 30.0f, 59 / 30.0f - 1.75f).data);
}

TEST(TitlesExport, AnExportRunsOnAJobIntoTheTemplatesSubFolder) {
    AppRig r;
    const fs::path dir = kelvra::testing::temp_dir("export");
    r.app.template_ = tmpl::Template{.name = "Show: open?", .layers = {box(kNone, kNone)}};
    kelvra_ui::Task task = r.send(msg::ExportSequence{});
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->mode, kelvra_ui::FileDialogMode::PickFolder);
    EXPECT_EQ(dialogs[0]->title, "Export animation (PNG frames)");

    // Sending the message sets the flag and the notice at once; the frames are written when
    // run_job runs the returned task, and its result must be sent back before the flag clears.
    task = r.send(msg::ExportSequenceTo{dir});
    EXPECT_TRUE(r.app.exporting);
    EXPECT_EQ(r.app.notice->text, "Exporting the animation\u2026");
    // Edits while the job runs do not reach it.
    r.send(msg::Rename{"Other"});
    r.app.template_.layers.clear();
    r.send(AppRig::run_job(task));
    EXPECT_FALSE(r.app.exporting);
    EXPECT_EQ(r.app.notice->text, "Exported 33 frames");
    // The colon and the question mark each become an underscore. The name is the one from before
    // the rename, so the job works from what it was given at the start.
    EXPECT_EQ(files(dir), std::vector<std::string>{"Show_ open_"});
    EXPECT_EQ(files(dir / "Show_ open_").size(), 33u);

    // Again into the same folder: the same sub-folder, equal numbers replaced, later ones left.
    fs::copy_file(dir / "Show_ open_" / "frame_00001.png", dir / "Show_ open_" / "frame_00099.png");
    r.app.template_ = tmpl::Template{.name = "Show: open?", .layers = {}};
    r.send(AppRig::run_job(r.send(msg::ExportSequenceTo{dir})));
    // The layerless template also has 30 + 3 = 33 frames, which replace the old ones; with the
    // untouched frame_00099.png that makes 34 files.
    EXPECT_EQ(files(dir / "Show_ open_").size(), 34u);

    // A folder that cannot be made: the OS's words, and the button comes back.
    std::ofstream(dir / "plain") << "x";
    // The target is a regular file, so no sub-folder can be made below it. A failed job has to
    // report back too, or exporting would stay set.
    r.send(AppRig::run_job(r.send(msg::ExportSequenceTo{dir / "plain"})));
    EXPECT_FALSE(r.app.exporting);
    EXPECT_EQ(r.app.notice->text, "Not a directory");
}

TEST(TitlesExport, NamesOfDotsAndEndlessAnimationsAreRefused) {
    // Names of only dots or blanks would mean the picked folder itself, its parent or nothing
    // usable, so they become "title". A slash is replaced to keep the export in one sub-folder,
    // while a leading dot before other characters stays.
    for (const char* name : {"..", ".", "", "  ", "..."}) EXPECT_EQ(export_sequence::folder_name(name), "title") << name;
    EXPECT_EQ(export_sequence::folder_name("a/b"), "a_b");
    EXPECT_EQ(export_sequence::folder_name(".hidden"), ".hidden");

    // Only the parent exists at this point, so the missing folder after run shows that the refusal
    // comes before anything is created.
    const fs::path dir = kelvra::testing::temp_dir("endless") / "frames";
    // 1e30 is finite, so it is not dropped as INFINITY is, yet 3e31 frames do not fit a 64-bit
    // integer.
    const tmpl::Template t{.name = "x", .layers = {box({tmpl::AnimKind::Fade, 1e30f, 0}, kNone)}};
    const auto r = export_sequence::run(dir, t, {}, 0);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("18000"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(dir));
    // (610 + 1) * 30 + 3 = 18333 frames, a little over the 18000 named in the first error, which
    // is ten minutes at 30 frames a second.
    const tmpl::Template eleven{.name = "x", .layers = {box({tmpl::AnimKind::Fade, 610, 0}, kNone)}};
    const auto r2 = export_sequence::run(dir, eleven, {}, 0);
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().find("18333"), std::string::npos) << r2.error();
}

TEST(TitlesExport, AStillIsAFullSizePngOnlyForAPngPath) {
    AppRig r;
    const fs::path dir = kelvra::testing::temp_dir("still");
    // Known values for the end of the test, which shows that exporting a still is not a save:
    // neither may change.
    r.app.path = "/shows/a.kvtitle";
    r.app.dirty = false;
    kelvra_ui::Task task = r.send(msg::ExportPng{});
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->file_name, "Lower third.png");
    EXPECT_EQ(dialogs[0]->filters, (std::vector<kelvra_ui::FileFilter>{{"PNG", {"png"}}}));

    r.send(msg::ExportPngTo{dir / "x.PNG"});
    EXPECT_EQ(r.app.notice->text, "Saved to " + (dir / "x.PNG").string());
    const auto still = kelvra_media::picture::decode_picture(dir / "x.PNG");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 1920u);
    EXPECT_EQ(still->height, 1080u);
    // PNG is lossless, so the decoded pixels can be compared exactly.
    EXPECT_EQ(still->data, title::render(r.app.template_, r.app.values, 1920, 1080).data);

    r.send(msg::ExportPngTo{dir / "x"});
    EXPECT_EQ(r.app.notice->text, "unsupported image format");
    EXPECT_FALSE(fs::exists(dir / "x"));
    r.send(msg::ExportPngTo{dir / "x.jpg"});
    EXPECT_FALSE(fs::exists(dir / "x.jpg"));
    EXPECT_FALSE(r.app.dirty);
    EXPECT_EQ(r.app.path, "/shows/a.kvtitle");
}

TEST(TitlesClipboard, CopyPasteAndDuplicate) {
    AppRig r;
    r.app.template_.layers = {tmpl::Layer{.name = "Name", .bounds = {100, 900, 300, 60}, .kind = tmpl::Rect{.color = {1, 2, 3, 255}}}};
    // Emptied so that the later count of 3 is exactly two pastes and one duplicate.
    r.app.undo.clear();
    // Nothing selected: nothing happens.
    EXPECT_TRUE(r.send(msg::Copy{}).empty());
    r.send(msg::Duplicate{});
    EXPECT_EQ(r.app.template_.layers.size(), 1u);
    EXPECT_FALSE(r.app.clipboard);

    r.send(msg::Select{0});
    kelvra_ui::Task copy = r.send(msg::Copy{});
    auto writes = copy.all<kelvra_ui::effect::WriteClipboard>();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(tmpl::layer_from_json(writes[0]->text).value(), r.app.template_.layers[0]);
    EXPECT_EQ(r.app.notice->text, "Copied");

    // Unrelated text pastes the internal copy; every paste starts again from the copied layer.
    r.app.right_tab = 1;
    r.send(msg::PasteText{"shopping list"});
    r.send(msg::PasteText{std::nullopt});
    ASSERT_EQ(r.app.template_.layers.size(), 3u);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(r.app.template_.layers[i].name, "Name copy");
        // Each paste moves the copied layer by 20 both ways, from 100, 900 to 120, 920; the second
        // does not step on to 140.
        EXPECT_EQ(r.app.template_.layers[i].bounds, (tmpl::Box2{120, 920, 300, 60}));
    }
    EXPECT_EQ(r.app.selected, 2u);
    EXPECT_EQ(r.app.right_tab, 0);
    EXPECT_EQ(r.app.hex.at(edit::ColorTarget::Fill), "#010203");
    // Duplicate starts from the selected layer, here the last paste and not the original, hence
    // the second "copy" in the name and 120 + 20 = 140.
    r.send(msg::Duplicate{});
    EXPECT_EQ(r.app.template_.layers[3].name, "Name copy copy");
    EXPECT_EQ(r.app.template_.layers[3].bounds, (tmpl::Box2{140, 940, 300, 60}));
    EXPECT_EQ(r.app.undo.size(), 3u);
    r.send(msg::Key{kelvra_ui::KeyEvent{.character = "z", .modifiers = {.control = true}}});
    EXPECT_EQ(r.app.template_.layers.size(), 3u);

    // A layer object taken by hand from a template file pastes without any Copy in this program.
    AppRig fresh;
    fresh.send(msg::PasteText{std::string("\n  ") +
                              R"({"name": "Hand", "bounds": {"x": 1, "y": 2, "w": 3, "h": 4},
                                  "kind": {"Text": {"field": "f", "text": "hi", "size": 20, "bold": false,
                                  "color": [1, 2, 3, 4], "align": "Start", "shadow": false}}})" + "\n"});
    EXPECT_EQ(fresh.app.template_.layers.back().name, "Hand copy");
    EXPECT_EQ(fresh.app.template_.layers.back().bounds, (tmpl::Box2{21, 22, 3, 4}));
    // Pasting a text layer also gives its field a value, taken from the layer's text.
    EXPECT_EQ(fresh.app.values.at("f"), "hi");
    // Not a layer, and no copy: nothing.
    const auto count = fresh.app.template_.layers.size();
    // Without bounds the object does not read as a layer, and the paste before it left no internal
    // copy to fall back on.
    fresh.send(msg::PasteText{R"({"name": "no bounds"})"});
    EXPECT_EQ(fresh.app.template_.layers.size(), count);
}

}  // namespace
}  // namespace kelvra_5
