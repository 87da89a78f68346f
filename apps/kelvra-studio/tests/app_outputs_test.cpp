// Recording, streaming and the extra outputs: the settings and names they are started with, the toggles
// on a real engine, the kept output settings, and the bottom bar that shows them.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/outputs.hpp"
#include "app/views.hpp"
#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/ui/inspect.hpp"
#include "remote/remote.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {
namespace {

namespace fs = std::filesystem;
namespace output = kelvra_media::output;
using namespace std::chrono_literals;
using engine::SourceKind;
using outputs::Use;
using testing::boot;
using testing::ManualClock;

// ---- pure rules

TEST(OutputSettingsFor, EachUseGetsItsBitrateDelayAndTheCanvas) {
    // Recording raises the configured bitrate to at least 8000, so 4500 becomes 8000 and 12000
    // stays. Extra outputs are capped at 3000, so 12000 becomes 3000 and 1000 stays. A stream
    // takes the configured value as it is, and it alone gets the delay.
    struct Case {
        std::uint32_t kbps;
        Use use;
        std::uint32_t want_kbps;
        std::uint32_t want_delay;
    };
    const Case cases[] = {
        {4500, Use::Recording, 8000, 0}, {4500, Use::Stream, 4500, 7}, {4500, Use::Extra, 3000, 0},
        {12000, Use::Recording, 12000, 0}, {12000, Use::Stream, 12000, 7}, {12000, Use::Extra, 3000, 0},
        {1000, Use::Extra, 1000, 0},
    };
    for (const auto& c : cases) {
        settings::AppSettings s;
        s.bitrate_kbps = c.kbps;
        s.stream_delay_secs = 7;
        s.encoder = output::Encoder::System;
        // The canvas is passed in separately from the settings, and the odd size of 640 by 360 at
        // 25 shows below that width, height and rate are taken from it.
        const auto o = outputs::settings_for(c.use, s, {640, 360, 25});
        EXPECT_EQ(o.bitrate_kbps, c.want_kbps) << c.kbps << " " << int(c.use);
        EXPECT_EQ(o.delay_secs, c.want_delay) << int(c.use);
        EXPECT_EQ(o.encoder, output::Encoder::System);
        EXPECT_EQ(std::tuple(o.width, o.height, o.fps), std::tuple(640u, 360u, 25u));
    }
}

TEST(RecordingNames, ProgramAndInputFilesWithSafeNames) {
    EXPECT_EQ(outputs::record_name("2024-03-09_17-05-42", output::Container::Mkv), "kelvra-2024-03-09_17-05-42.mkv");
    EXPECT_EQ(outputs::record_name("2024-03-09_17-05-42", output::Container::Mp4), "kelvra-2024-03-09_17-05-42.mp4");
    EXPECT_EQ(outputs::input_record_name("2024-03-09_17-05-42", "Cam 1"), "kelvra-2024-03-09_17-05-42-Cam_1.mp4");
    // Letters and digits of any script and the hyphen are kept, and each other character becomes
    // one underscore, so "] " in the second row gives two in a row. Slashes, backslashes and
    // colons go the same way, which keeps a name from turning into a path.
    const std::pair<std::string, std::string> safe[] = {
        {"Cam 1", "Cam_1"},       {"[Main] cam.2", "_Main__cam_2"}, {"Café-Straße", "Café-Straße"},
        {"카메라 ٣", "카메라_٣"}, {"a/b\\c:d", "a_b_c_d"},          {"", ""},
    };
    for (const auto& [in, want] : safe) EXPECT_EQ(outputs::safe_name(in), want) << in;
    // The time is the current one, so only the shape can be checked: date and time joined by an
    // underscore, with hyphens where a clock would have colons.
    EXPECT_TRUE(std::regex_match(outputs::timestamp(std::chrono::system_clock::now()),
                                 std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
}

TEST(RecordingNames, AClashGetsTheNextFreeSuffixBeforeTheExtension) {
    const fs::path dir = kelvra::testing::temp_dir("clash");
    // The set carries the names already handed out. The two calls below pass the same path while
    // no file is created, so only this set can make the second one return the -2 name.
    std::set<fs::path> used;
    EXPECT_EQ(outputs::unused_path(dir / "kelvra-a.mp4", used), dir / "kelvra-a.mp4");
    // Used in this start, then on disk: -2, then -3.
    EXPECT_EQ(outputs::unused_path(dir / "kelvra-a.mp4", used), dir / "kelvra-a-2.mp4");
    std::ofstream(dir / "kelvra-b.mkv") << "x";
    std::ofstream(dir / "kelvra-b-2.mkv") << "x";
    // An empty set means that the suffix for kelvra-b can come only from the disk: the plain name
    // and -2 both exist there, so -3 is the first free one.
    std::set<fs::path> fresh;
    EXPECT_EQ(outputs::unused_path(dir / "kelvra-b.mkv", fresh), dir / "kelvra-b-3.mkv");
    // A dangling link is not written through.
    fs::create_symlink(dir / "nowhere", dir / "kelvra-c.mp4");
    // The link's target does not exist, so an existence check that follows links would call the
    // name free. The link itself has to count as taken, otherwise the recording would be created
    // at the place it points to.
    EXPECT_EQ(outputs::unused_path(dir / "kelvra-c.mp4", fresh), dir / "kelvra-c-2.mp4");
}

TEST(StreamHost, TheServerNameAlone) {
    // The scheme is optional and ends at the first "://", and the host then runs to the next
    // colon, slash or the end. In the fifth row the second "://" therefore lies beyond the host,
    // and an address with nothing before the port gives an empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"rtmp://live.example.com:1935/app/x", "live.example.com"},
        {"srt://127.0.0.1:9000?mode=caller", "127.0.0.1"},
        {"live.example.com/app", "live.example.com"},
        {"rtmp://:1935/app", ""},
        {"rtmps://a.example.com://b.example.com/x", "a.example.com"},
        {"rtmp://", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(outputs::stream_host(url), host) << url;
}

// ---- the bottom bar as a view

class BottomBar : public ::testing::Test {
protected:
    // The booted engine is replaced by a fresh small one and the inputs and mix are emptied, so
    // the bar shows just what a test puts into the studio's fields by hand. A failed boot ends the
    // setup before the null studio is used.
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = boot(clock);
        ASSERT_TRUE(s);
        s->engine = engine::Engine::new_({320, 180, 30}, {});
        s->inputs.clear();
        s->mix = {};
    }
    // The language choice outlives the fixture, so it is set back here, where it also happens if
    // an assertion ended the test while Arabic was chosen.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }
    kelvra_ui::Element bar() const { return bottom_bar(*s); }
    // The tree is held in a local because the found area points into it; searching a temporary
    // would leave a dangling pointer. A bar without a status area counts as having no texts.
    std::vector<std::string> status() const {
        const auto root = bar();
        const auto* area = kelvra_ui::find_key(root, "status");
        return area ? kelvra_ui::texts(*area) : std::vector<std::string>{};
    }
    static engine::OutputInfo out(std::uint64_t id, output::OutputTarget target, output::OutputStatus status,
                                  std::chrono::seconds elapsed) {
        return engine::OutputInfo{.feed = engine::feed::Program{}, .status = std::move(status),
                                  .target = std::move(target), .elapsed = elapsed, .id = id};
    }
    // This input is audible in every respect the warning looks at, apart from the volume the
    // caller picks, so a test can spoil one property at a time.
    engine::InputInfo sound(std::uint64_t id, float volume) {
        engine::InputInfo in;
        in.id = id;
        in.config = engine::InputConfig::new_("Mic", SourceKind::Microphone{"m"});
        in.config.volume = volume;
        in.has_audio = true;
        return in;
    }

    // Members are destroyed in reverse order, so the clock has to stay above the studio that is
    // booted with it.
    ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(BottomBar, ChipsShowStateLabelAndRunningTime) {
    struct Case {
        output::OutputTarget target;
        output::OutputStatus status;
        std::chrono::seconds elapsed;
        std::optional<std::string> text;
        kelvra_ui::Color color;
    };
    // Hours are not wrapped at a day nor cut to two digits: 3725s is 1 h 2 min 5 s, and 360000s is
    // exactly 100 hours. Starting and stopping share the hollow mark and orange, a failure gets
    // the warning sign, and a stopped output has no chip. An address without a host leaves two
    // spaces after LIVE.
    const Case cases[] = {
        {output::Record{"/x.mp4"}, output::Running{}, 3725s, "● REC 01:02:05", view::kRed},
        {output::Record{"/x.mp4"}, output::Running{}, 360000s, "● REC 100:00:00", view::kRed},
        {output::Stream{"rtmp://live.example.com:1935/app", "k"}, output::Starting{}, 0s, "◌ LIVE live.example.com 00:00:00",
         view::kOrange},
        {output::Stream{"rtmp://:1935/app", "k"}, output::Running{}, 1s, "● LIVE  00:00:01", view::kRed},
        {output::Hls{"/d"}, output::Stopping{}, 61s, "◌ LiveLAN 00:01:01", view::kOrange},
        {output::VirtualCamera{"/dev/video10"}, output::Failed{"gone"}, 2s, "⚠ Virtual camera 00:00:02", view::kOrange},
        {output::Ndi{"Kelvra"}, output::Running{}, 0s, "● NDI Kelvra 00:00:00", view::kRed},
        {output::Record{"/x.mp4"}, output::Stopped{}, 9s, std::nullopt, view::kRed},
    };
    for (const auto& c : cases) {
        const auto chip = output_chip(out(1, c.target, c.status, c.elapsed));
        // Presence is compared before the text because reading an empty optional would be
        // undefined. The stopped row ends at the next line, so its colour is never looked at.
        ASSERT_EQ(chip.has_value(), c.text.has_value()) << (c.text ? *c.text : "stopped");
        if (!chip) continue;
        EXPECT_EQ(chip->text, *c.text);
        EXPECT_EQ(chip->color, c.color) << *c.text;
    }
    // The same rule seen through the whole bar: the stopped recording is listed first, yet only
    // the running output leaves a text in the status area.
    s->outputs = {out(4, output::Record{"/x.mp4"}, output::Stopped{}, 3s), out(5, output::Hls{"/d"}, output::Running{}, 3s)};
    EXPECT_EQ(status(), std::vector<std::string>{"● LiveLAN 00:00:03"});
}

TEST_F(BottomBar, ButtonsFollowWhatRunsAndSendTheirMessages) {
    auto root = bar();
    // A key may sit on a tooltip wrapped around the button, so the wrapper is opened first. The
    // lambda reads root by reference and so follows the rebuilt tree further down, but a pointer
    // it returned earlier must not be kept across that rebuild.
    auto button = [&](std::string_view key) -> const kelvra_ui::Button* {
        const auto* e = kelvra_ui::find_key(root, key);
        if (!e) return nullptr;
        if (auto* tip = e->as<kelvra_ui::Tooltip>()) e = tip->content.get();
        return e->as<kelvra_ui::Button>();
    };
    for (auto key : {"livelan", "virtual-camera", "ndi", "vavivorozud", "record", "stream"}) {
        ASSERT_TRUE(button(key)) << key;
        EXPECT_FALSE(button(key)->color) << key;
    }
    EXPECT_TRUE(status().empty());
    EXPECT_TRUE(kelvra_ui::find_text(root, "Record"));
    EXPECT_TRUE(kelvra_ui::find_text(root, "Go live"));
    // Pressing only yields a message and changes nothing in the studio, so the presses can be
    // compared one after another against the same tree.
    EXPECT_EQ(kelvra_ui::press(*kelvra_ui::find_key(root, "bar-add-input")), kelvra_ui::Msg(Message{msg::OpenAddInput{}}));
    EXPECT_EQ(kelvra_ui::press(*button("ndi")), kelvra_ui::Msg(Message{msg::ToggleExtra{Extra::Ndi}}));
    EXPECT_EQ(kelvra_ui::press(*button("stream-settings")), kelvra_ui::Msg(Message{msg::OpenStream{}}));

    // Only the remembered output ids are set and the engine runs nothing, which shows that the
    // colours and labels follow these fields and not the engine's list.
    s->record_output = 3;
    s->stream_outputs = {4};
    s->extra_outputs[Extra::VirtualCamera] = 5;
    s->notify("Copied");
    root = bar();
    EXPECT_EQ(button("record")->color, view::kRed);
    EXPECT_EQ(button("stream")->color, view::kRed);
    EXPECT_EQ(button("virtual-camera")->color, view::kRed);
    EXPECT_FALSE(button("livelan")->color);
    EXPECT_TRUE(kelvra_ui::find_text(root, "● Stop recording"));
    EXPECT_TRUE(kelvra_ui::find_text(root, "◉ End stream"));
    // The notice is expected as the last text of the status area, after whatever else is shown
    // there.
    EXPECT_EQ(status().back(), "Copied");
}

TEST_F(BottomBar, TheSilentProgramWarningFollowsWhatReachesTheMaster) {
    struct Case {
        const char* what;
        std::function<void(Studio&)> set;
        bool warned;
    };
    const std::uint64_t mic = 7;
    // Each row changes the baseline built in the loop, a microphone at volume 0.5 while recording,
    // so its name states the one condition under test. A volume of 0.01 already counts as silence,
    // and 0b10 clears the lowest bus bit, which stands for the master. Without a recording or
    // stream there is no warning.
    const Case cases[] = {
        {"off air", [](Studio& s) { s.record_output.reset(); }, false},
        {"no inputs", [](Studio& s) { s.inputs.clear(); }, true},
        {"heard", [](Studio&) {}, false},
        {"streaming only", [](Studio& s) { s.record_output.reset(); s.stream_outputs = {9}; }, false},
        {"muted input", [](Studio& s) { s.inputs[0].config.muted = true; }, true},
        {"volume 0.01", [](Studio& s) { s.inputs[0].config.volume = 0.01f; }, true},
        {"no sound yet", [](Studio& s) { s.inputs[0].has_audio = false; }, true},
        {"master bus off", [](Studio& s) { s.inputs[0].config.buses = 0b10; }, true},
        {"master muted", [](Studio& s) { s.mix.master_mute = true; }, true},
        {"master at 0.01", [](Studio& s) { s.mix.master_volume = 0.01f; }, true},
        {"follows video, off program", [](Studio& s) { s.inputs[0].config.audio_follows_video = true; }, true},
        {"follows video, on program", [mic](Studio& s) {
             // An input that follows video is heard only while its picture is on air, either as
             // the program or on an overlay that is switched on. Merely being assigned to an idle
             // overlay, as in the last row, is not enough.
             s.inputs[0].config.audio_follows_video = true;
             s.mix.program = mic;
         }, false},
        {"follows video, on an active overlay", [mic](Studio& s) {
             s.inputs[0].config.audio_follows_video = true;
             s.mix.overlays[5] = {mic, true};
         }, false},
        {"follows video, on an idle overlay", [mic](Studio& s) {
             s.inputs[0].config.audio_follows_video = true;
             s.mix.overlays[5] = {mic, false};
         }, true},
    };
    for (const auto& c : cases) {
        // Everything a row may have changed is put back before its own change is applied;
        // otherwise a muted master from one row would make the later ones silent too.
        s->inputs = {sound(mic, 0.5f)};
        s->mix = {};
        s->record_output = 1;
        s->stream_outputs.clear();
        c.set(*s);
        // The rule and its display are checked apart, so a failure tells whether the decision or
        // the bar is wrong. In the bar the warning has to be the first status text.
        EXPECT_EQ(silent_program(*s), c.warned) << c.what;
        const auto shown = status();
        const bool in_bar = !shown.empty() && shown.front().starts_with("⚠ No sound on air");
        EXPECT_EQ(in_bar, c.warned) << c.what;
    }
}

TEST_F(BottomBar, MirrorsForRightToLeftLanguages) {
    // The keys are copied as strings because the child pointers die with the tree when the lambda
    // returns, and the two orders are compared after that.
    auto order = [&] {
        const auto root = bar();
        const auto* container = kelvra_ui::find_key(root, "bottom-bar")->as<kelvra_ui::Container>();
        std::vector<std::string> keys;
        for (const auto* child : kelvra_ui::children_of(*container->content)) keys.push_back(child->key);
        return keys;
    };
    const auto ltr = order();
    ASSERT_EQ(ltr.size(), 9u);
    EXPECT_EQ(ltr.front(), "bar-add-input");
    EXPECT_EQ(ltr.back(), "stream");
    kelvra_i18n::choose(kAppId, "ar");
    // The bar is built anew after the language change, since the direction is settled while
    // building. Reversing the result must give the left-to-right order exactly, so a single child
    // left in its old place fails the test.
    auto rtl = order();
    std::reverse(rtl.begin(), rtl.end());
    EXPECT_EQ(rtl, ltr);
}

// ---- the toggles on a real engine

class OutputCommands : public ::testing::Test {
protected:
    // Both recording folders are pointed at a temporary one after booting, so the real engine in
    // these tests writes its files there.
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = boot(clock);
        ASSERT_TRUE(s);
        dir = kelvra::testing::temp_dir("outputs");
        s->settings.record_folder = dir;
        s->settings.vavivorozud_folder = dir;
    }
    std::string notice() const { return s->notice ? s->notice->text : ""; }
    // Saved settings go through a writer that may still hold a change, so it is flushed before the
    // file is read; without that the text could be from before the last edit.
    std::string saved_file() {
        s->settings_writer->flush();
        std::ifstream in(*settings::settings_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The engine's inputs are changed through a copied configuration, and the refresh afterwards
    // brings the studio's own state in line with the engine before a test sends its next message.
    void flag_all_inputs() {
        for (const auto& in : s->engine.inputs()) {
            auto c = in.config;
            c.vavivorozud = true;
            s->engine.update_input(in.id, c);
        }
        s->refresh();
    }

    ManualClock clock;
    std::unique_ptr<Studio> s;
    fs::path dir;
};

TEST_F(OutputCommands, RecordStartsAFileInTheFolderAndPressedAgainStopsIt) {
    s->settings.container = output::Container::Mkv;
    s->update(msg::ToggleRecord{});
    ASSERT_TRUE(s->record_output) << notice();
    // The list is copied, so rec below stays valid after the output has stopped and its path can
    // still be compared with the second recording's.
    const auto listed = s->engine.outputs();
    ASSERT_EQ(listed.size(), 1u);
    const auto* rec = std::get_if<output::Record>(&listed[0].target);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->path.parent_path(), dir);
    EXPECT_EQ(rec->container, output::Container::Mkv);
    EXPECT_TRUE(std::regex_match(rec->path.filename().string(),
                                 std::regex(R"(kelvra-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mkv)")));
    EXPECT_EQ(notice(), "Recording to " + rec->path.string());

    s->update(msg::ToggleRecord{});
    EXPECT_FALSE(s->record_output);
    EXPECT_EQ(notice(), "Recording saved");
    // A second start in the same second writes another file.
    s->update(msg::ToggleRecord{});
    ASSERT_TRUE(s->record_output);
    const auto again = s->engine.outputs();
    // The newest output is taken from the end of the list, which also works if the stopped one is
    // still in it.
    EXPECT_NE(std::get<output::Record>(again.back().target).path, rec->path);
    s->update(msg::ToggleRecord{});
}

TEST_F(OutputCommands, StreamsNeedAnEnabledDestinationAndOneFailureLeavesTheOthersRunning) {
    // With no destination enabled the toggle starts nothing: it opens the stream dialog, where one
    // can be turned on, and says why.
    s->update(msg::ToggleStream{});
    EXPECT_TRUE(s->dialog && std::holds_alternative<dialog::Stream>(*s->dialog));
    EXPECT_EQ(notice(), "Turn on at least one destination first.");
    EXPECT_TRUE(s->stream_outputs.empty());
    EXPECT_TRUE(s->engine.outputs().empty());

    // SRT runs over UDP, so the free port has to be looked up for that transport; a port free for
    // TCP could still be taken here.
    const auto port = kelvra::testing::free_port(kelvra::testing::Transport::Udp);
    s->settings.destinations[0] = {.enabled = true, .platform = settings::Platform::Srt,
                                   .url = fmt::format("  srt://127.0.0.1:{}?mode=listener \t", port), .key = ""};
    // An http address is not one this platform can stream to, so this destination fails at once,
    // while the first one, listening on a local port, starts.
    s->settings.destinations[1] = {.enabled = true, .platform = settings::Platform::CustomRtmp,
                                   .url = "http://x", .key = " key "};
    s->update(msg::ToggleStream{});
    // Only the id of the stream that started is remembered. The failure still shows as a notice,
    // and the dialog opened by the earlier attempt is closed.
    ASSERT_EQ(s->stream_outputs.size(), 1u) << notice();
    EXPECT_FALSE(s->dialog);
    EXPECT_TRUE(notice().starts_with("Output stopped: ")) << notice();
    const auto listed = s->engine.outputs();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::get<output::Stream>(listed[0].target).url, fmt::format("srt://127.0.0.1:{}?mode=listener", port));
    // Only the start was trimmed.
    EXPECT_EQ(s->settings.destinations[1].key, " key ");
    // A single remembered stream is enough for the toggle to mean stop, even though the other
    // enabled destination never ran.
    s->update(msg::ToggleStream{});
    EXPECT_TRUE(s->stream_outputs.empty());
}

TEST_F(OutputCommands, SeparateRecordingsTryAgainAfterEveryStartFailed) {
    // No input is flagged yet, so nothing can start and the notice says where to choose them.
    s->update(msg::ToggleVavivOrozud{});
    EXPECT_EQ(notice(), "Choose the inputs to record in their settings (⚙ → Record this input separately).");
    flag_all_inputs();
    std::ofstream(dir / "not-a-folder") << "x";
    // A plain file stands where the folder should be, so every recording fails to open its path.
    s->settings.vavivorozud_folder = dir / "not-a-folder";
    s->update(msg::ToggleVavivOrozud{});
    // The remembered list must stay empty after a total failure. If it held anything, the next
    // press would be taken as a stop and the retry below would start nothing.
    EXPECT_TRUE(s->vavivorozud_outputs.empty());
    EXPECT_TRUE(notice().starts_with("Output stopped: ")) << notice();

    s->settings.vavivorozud_folder = dir;
    s->update(msg::ToggleVavivOrozud{});
    ASSERT_EQ(s->vavivorozud_outputs.size(), 2u) << notice();
    std::vector<std::string> names;
    for (const auto& o : s->engine.outputs()) names.push_back(std::get<output::Record>(o.target).path.filename());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].ends_with("-Test_pattern.mp4")) << names[0];
    EXPECT_TRUE(names[1].ends_with("-Colour.mp4")) << names[1];
    // The prefix "kelvra-" has 7 characters and the time stamp 19, so the first 26 cover both.
    // Taking the time once for all inputs keeps files of one start together by name.
    EXPECT_EQ(names[0].substr(0, 26), names[1].substr(0, 26));  // one time stamp
    s->update(msg::ToggleVavivOrozud{});
    EXPECT_TRUE(s->vavivorozud_outputs.empty());
    EXPECT_EQ(notice(), "Recording saved");
}

TEST_F(OutputCommands, DestinationEditsAreSavedAndAPlatformChangeKeepsKeyAndFlag) {
    // The platform is changed last, so that it meets a key and a flag already set. It replaces the
    // address with the new platform's opening part and leaves the key's spaces alone.
    s->update(msg::DestinationChanged{2, destination_field::Key{" secret "}});
    s->update(msg::DestinationChanged{2, destination_field::Enabled{true}});
    s->update(msg::DestinationChanged{2, destination_field::Platform{settings::Platform::Srt}});
    const auto& d = s->settings.destinations[2];
    EXPECT_EQ(d.platform, settings::Platform::Srt);
    EXPECT_EQ(d.url, "srt://");
    EXPECT_EQ(d.key, " secret ");
    EXPECT_TRUE(d.enabled);
    s->settings_writer->flush();
    // Loading reads the file afresh, so this checks what was written and not just the settings in
    // memory.
    EXPECT_EQ(settings::AppSettings::load().destinations[2], d);

    const std::string before = saved_file();
    const auto writes = s->settings_writer->writes();
    // The index equals the number of destinations and is thus one past the last. The edit must be
    // ignored, and the write count is compared too because a rewrite of the same content would not
    // show in the file.
    s->update(msg::DestinationChanged{s->settings.destinations.size(), destination_field::Url{"rtmp://x"}});
    EXPECT_EQ(saved_file(), before);
    EXPECT_EQ(s->settings_writer->writes(), writes);
}

TEST_F(OutputCommands, FolderAndContainerAreSavedAndCopiedIntoAnOpenDraft) {
    // An empty choice is what a cancelled folder dialog sends, and it leaves both folders as they
    // were.
    s->update(msg::RecordFolderPicked{std::nullopt});
    EXPECT_EQ(s->settings.record_folder, dir);
    EXPECT_EQ(s->settings.vavivorozud_folder, dir);

    s->update(msg::OpenSettings{});
    ASSERT_TRUE(s->dialog && std::holds_alternative<dialog::Settings>(*s->dialog));
    // This is a reference into the open dialog, so the checks below see changes made to that same
    // draft. It is valid only while the dialog stays open.
    const auto& draft = *std::get<dialog::Settings>(*s->dialog).draft;
    s->update(msg::SetContainer{output::Container::Mkv});
    s->update(msg::RecordFolderPicked{dir / "shows"});
    // The draft has to follow these immediate changes, as applying an outdated draft later would
    // put the old container and folders back. One picked folder sets both recording folders.
    EXPECT_EQ(draft.container, output::Container::Mkv);
    EXPECT_EQ(draft.record_folder, dir / "shows");
    EXPECT_EQ(draft.vavivorozud_folder, dir / "shows");
    s->settings_writer->flush();
    const auto loaded = settings::AppSettings::load();
    EXPECT_EQ(loaded.container, output::Container::Mkv);
    EXPECT_EQ(loaded.vavivorozud_folder, dir / "shows");
}

TEST_F(OutputCommands, LiveLanRemovesALinkInItsPlaceWithoutFollowingIt) {
    const auto folder = remote::livelan_dir();
    ASSERT_TRUE(folder) << folder.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(folder->parent_path().c_str(), &st), 0);
    // The mask drops the file type bits from the mode. What remains must be 0700, which gives the
    // owner full access and everyone else none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const fs::path target = kelvra::testing::temp_dir("livelan-target");
    std::ofstream(target / "keep.ts") << "precious";
    fs::remove_all(*folder);
    // The output folder is swapped for a link to a directory with a file in it. Clearing old
    // segments through the link would delete that file, so its survival below shows that only the
    // link was removed.
    fs::create_symlink(target, *folder);

    s->update(msg::ToggleExtra{Extra::LiveLan});
    ASSERT_TRUE(s->extra_outputs.contains(Extra::LiveLan)) << notice();
    EXPECT_TRUE(fs::exists(target / "keep.ts"));
    EXPECT_FALSE(fs::is_symlink(*folder));
    EXPECT_TRUE(fs::is_directory(*folder));
    const auto listed = s->engine.outputs();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::get<output::Hls>(listed[0].target).dir, *folder);

    s->update(msg::ToggleExtra{Extra::LiveLan});
    EXPECT_FALSE(s->extra_outputs.contains(Extra::LiveLan));
    // The other two cannot run here: each says why, and nothing is remembered.
    s->settings.virtual_camera = (dir / "no-device").string();
    // The device path lies in the temporary folder and does not exist, so the start fails whether
    // or not the machine has a virtual camera.
    s->update(msg::ToggleExtra{Extra::VirtualCamera});
    EXPECT_FALSE(s->extra_outputs.contains(Extra::VirtualCamera));
    EXPECT_TRUE(notice().starts_with("Output stopped: ")) << notice();
    // Both failures begin with the same words, so the first notice is cleared; otherwise it could
    // satisfy the check for the second.
    s->notice.reset();
    s->update(msg::ToggleExtra{Extra::Ndi});
    EXPECT_FALSE(s->extra_outputs.contains(Extra::Ndi));
    EXPECT_TRUE(notice().starts_with("Output stopped: ")) << notice();
}

}  // namespace
}  // namespace kelvra_1
