// What leaves the replay window: the channel outputs from the footer, stills, the export dialogs and
// the clipboard, on the real App and engine.

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::app {
namespace {

using namespace kelvra_ui;
using kelvra::testing::wait_until;
using testing::kSmall;
using testing::Rig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives null in three cases: no message at all, a message that isn't the app's own `Message`, or a
// different alternative than `M`. A single null check in a test covers them all.
template <class M>
const M* as(const std::optional<Msg>& m) {
    if (!m) return nullptr;
    const auto* message = m->as<Message>();
    return message ? std::get_if<M>(message) : nullptr;
}

// Answers a save dialog the task opened, as the operator would.
std::optional<Message> answer(const Task& task, std::vector<std::string> paths) {
    // Calls the dialog's callback directly, so no window opens; empty `paths` plays the part of a
    // cancel. Zero dialogs and several both give nullopt. The message is only returned, and has no
    // effect until the caller hands it to `update`.
    const auto dialogs = task.all<effect::FileDialog>();
    if (dialogs.size() != 1) return std::nullopt;
    const Msg m = dialogs[0]->on_result(std::move(paths));
    return *m.as<Message>();
}

TEST(ReplayOutputs, TheAddressTheStudioReads) {
    struct Case {
        std::string output;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"srt://:9200?mode=listener", "srt://127.0.0.1:9200"},
        {"srt://:9300", "srt://127.0.0.1:9300"},
        {"srt://:", "srt://127.0.0.1:"},
        {"/srv/replay/a.mp4", std::nullopt},
        {"srt://10.0.0.5:9200?mode=caller", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(studio_address(c.output), c.want) << c.output;
}

TEST(ReplayOutputs, TheFooterGroupsFollowTheChannelCount) {
    Rig one(R"({"settings": {"width": 320, "height": 180}, "two_channels": false, "output_url": "/srv/a.mp4"})", false);
    Element footer = view::footer(one.app);
    EXPECT_NE(find_key(footer, "output-A"), nullptr);
    EXPECT_EQ(find_key(footer, "output-B"), nullptr);
    EXPECT_NE(find_text(footer, "Output"), nullptr);
    // The output is a file path, which has no studio address, so there is nothing to copy.
    EXPECT_EQ(find_key(footer, "output-copy-A"), nullptr);

    Rig two(kSmall, false);
    footer = view::footer(two.app);
    EXPECT_NE(find_text(footer, "Output A"), nullptr);
    EXPECT_NE(find_text(footer, "Output B"), nullptr);
    EXPECT_EQ(texts(*find_key(footer, "output-toggle-B")), std::vector<std::string>{"Start output"});
    const Element* copy = find_key(footer, "output-copy-B");
    ASSERT_NE(copy, nullptr);
    const auto* m = as<msg::Copy>(press(*copy));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text, "srt://127.0.0.1:9201");
    // `update` hands the clipboard write back as an effect in the task, which lets the test read
    // the text there.
    const Task task = two.app.update(*m);
    ASSERT_EQ(task.all<effect::WriteClipboard>().size(), 1u);
    EXPECT_EQ(task.all<effect::WriteClipboard>()[0]->text, "srt://127.0.0.1:9201");
    EXPECT_EQ(two.app.notice->text, "Copied");

    // Typing changes the address in memory only.
    const auto* typed = as<msg::OutputUrl>(type_text(*find_input(footer, "output-url-A"), "srt://:9555"));
    ASSERT_NE(typed, nullptr);
    two.app.update(*typed);
    EXPECT_EQ(two.app.saved.output_url, "srt://:9555");
    // Checking at once would prove little, because a wrongly queued write might not have reached
    // the file yet.
    std::this_thread::sleep_for(300ms);  // past the settings writer's gathering time
    EXPECT_EQ(load(two.file).output_url, "   ");  // as the file had it
}

TEST(ReplayOutputs, AnOutputThatCannotStartSaysWhyAndLeavesTheSlotEmpty) {
    // Two ways to fail: a file in a directory that doesn't exist, and an address of blanks only.
    for (const std::string address : {"/nonexistent/dir/x.mp4", "   "}) {
        Rig rig(R"({"settings": {"width": 320, "height": 180}})", false);
        App& app = rig.app;
        app.update(msg::OutputUrl{0, address});
        app.update(msg::ToggleOutput{0});
        ASSERT_TRUE(app.notice) << address;
        EXPECT_TRUE(app.notice->text.starts_with("Output problem: ")) << app.notice->text;
        EXPECT_EQ(app.output_ids[0], std::nullopt);
        EXPECT_EQ(texts(*find_key(view::footer(app), "output-toggle-A")), std::vector<std::string>{"Start output"});
        // The address was saved all the same.
        ASSERT_TRUE(app.writer->flush());
        // Typing alone leaves the file as it was, so it is the toggle that saves, even when the
        // start fails. The blank address must come back as the same three spaces, untrimmed.
        EXPECT_EQ(load(rig.file).output_url, address);
    }
}

TEST(ReplayOutputs, ARecordingStartsShowsItsStatusAndStops) {
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [["P", "TestPattern"]]})");
    App& app = rig.app;
    const fs::path out = rig.file.parent_path() / "a.mp4";
    // The blanks around the path must be dropped on start, since the size check at the end looks
    // for the file under the bare path.
    app.update(msg::OutputUrl{0, "  " + out.string() + " "});
    app.update(msg::ToggleOutput{0});
    ASSERT_TRUE(app.output_ids[0]) << (app.notice ? app.notice->text : "");
    // The footer is built anew on each poll because an element tree shows the app only as it was
    // when built.
    EXPECT_TRUE(wait_until([&] {
        const Element* s = find_key(view::footer(app), "output-status-A");
        return s && texts(*s) == std::vector<std::string>{"\u25cf Sending"};
    }, 10s));
    EXPECT_EQ(texts(*find_key(view::footer(app), "output-toggle-A")), std::vector<std::string>{"Stop output"});
    EXPECT_EQ(find_key(view::footer(app), "output-toggle-A")->as<Button>()->style, ButtonStyle::Danger);
    std::this_thread::sleep_for(1s);
    app.update(msg::ToggleOutput{0});
    // The slot empties within the update, but the engine may take longer to let the output go. The
    // file is measured only after that wait.
    EXPECT_EQ(app.output_ids[0], std::nullopt);
    EXPECT_TRUE(wait_until([&] { return app.engine.outputs().empty(); }, 10s));
    EXPECT_GT(fs::file_size(out), 0u);
}

TEST(ReplayOutputs, StillsAndTheirDialog) {
    Rig rig(R"({"settings": {"width": 320, "height": 180}, "cameras": [["P", "TestPattern"]]})");
    App& app = rig.app;
    // Asking for a still only opens the save dialog; the picture is written once a path comes
    // back.
    const Task task = app.update(msg::Still{});
    const auto dialogs = task.all<effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->mode, FileDialogMode::SaveFile);
    // The digits vary from run to run, so only the shape is checked. `regex_match` must cover the
    // whole name, so extra text or a missing extension fails.
    EXPECT_TRUE(std::regex_match(dialogs[0]->file_name, std::regex(R"(kelvra-replay-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")))
        << dialogs[0]->file_name;
    ASSERT_EQ(dialogs[0]->filters.size(), 1u);
    EXPECT_EQ(dialogs[0]->filters[0], (FileFilter{"PNG", {"png"}}));
    // Cancelled: nothing.
    auto cancelled = answer(task, {});
    ASSERT_TRUE(cancelled);
    app.update(*cancelled);
    EXPECT_FALSE(app.notice);

    const fs::path png = rig.file.parent_path() / "still.png";
    // Channel A's program frame is null until the first one is published, and a still needs a
    // picture to save.
    ASSERT_TRUE(wait_until([&] { return (*app.engine.shared()->program.lock())[0] != nullptr; }, 10s));
    // Answers the same task a second time, now with a path, so the callback must survive more than
    // one call.
    app.update(*answer(task, {png.string()}));
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->text, "Saved to " + png.string());
    // The notice is set within the update, while the file may land later, hence the polling.
    EXPECT_TRUE(wait_until([&] { return fs::exists(png) && fs::file_size(png) > 0; }, 10s));
}

TEST(ReplayOutputs, TheReelExportsTheSelectionElseTheListElseSaysThereIsNothing) {
    Rig rig(kSmall, false);
    App& app = rig.app;
    EXPECT_TRUE(app.update(msg::ExportReel{}).empty());
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->text, "No moments to play.");

    // Files a bare event without angles, enough for choosing what to export. The library lock ends
    // with the lambda, before the next `update` runs.
    auto add = [&](std::uint64_t start) {
        auto library = app.engine.shared()->library.lock();
        events::Event e;
        e.id = library->next_id();
        e.start = start;
        e.frames = 10;
        const auto id = e.id;
        library->list(library->active)->events.push_back(std::move(e));
        return id;
    };
    // Declarators initialise left to right, so `a` is filed before `b` and the list order checked
    // below is certain.
    const auto a = add(0), b = add(20);
    Task task = app.update(msg::ExportReel{});
    // Even a cancelled dialog yields a message with the chosen event ids, so the choice can be
    // checked without running an export.
    auto reel = answer(task, {});
    ASSERT_TRUE(reel);
    const auto* to = std::get_if<msg::ExportReelTo>(&*reel);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->events, (std::vector<std::uint64_t>{a, b}));
    EXPECT_EQ(to->path, std::nullopt);
    EXPECT_TRUE(std::regex_match(task.all<effect::FileDialog>()[0]->file_name,
                                 std::regex(R"(kelvra-highlights-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")));
    app.update(*reel);  // no path: nothing starts
    EXPECT_TRUE(app.engine.exports().empty());

    // With `b` selected, the export must carry `b` alone although the list still holds both
    // events.
    app.selected = {b};
    task = app.update(msg::ExportReel{});
    EXPECT_EQ(std::get<msg::ExportReelTo>(*answer(task, {})).events, std::vector<std::uint64_t>{b});
}

}  // namespace
}  // namespace kelvra_3::app
