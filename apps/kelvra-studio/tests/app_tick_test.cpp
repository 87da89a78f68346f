// The tick on a real engine: notices, alerts, monitor pictures, output-window tiles, the failure banner
// and the output windows' bookkeeping.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/tiles.hpp"
#include "app_rig.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/ports.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using kelvra::testing::wait_until;
using testing::boot;
using testing::ManualClock;

// Each test starts from a freshly booted Studio and moves time by hand. It then calls the whole
// tick, or just check_alerts or refresh when one part is enough. Tests that publish their own
// monitor pictures first swap in an engine without a mixer thread.
class StudioTick : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        s = boot(clock);
        ASSERT_TRUE(s);
    }
    // A running recording counts as on air.
    void go_on_air() {
        const auto file = kelvra::testing::temp_dir("air") / "on-air.mkv";
        auto id = s->engine.start_output_with(engine::output::Record{file, engine::output::Container::Mkv},
                                              {.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 400},
                                              engine::feed::Program{}, 0);
        ASSERT_TRUE(id) << id.error().text();
        // The recording's id and the list of outputs are filled in here, so that check_alerts can
        // be called directly without a refresh before it.
        s->record_output = *id;
        s->outputs = s->engine.outputs();
    }
    // The kinds come in the order of the alert list, so comparing them checks the order as well.
    std::vector<std::string_view> kinds() const {
        std::vector<std::string_view> k;
        for (const auto& a : s->alerts) k.push_back(a.kind);
        return k;
    }
    ManualClock clock;
    std::unique_ptr<Studio> s;
};

// Each call gives a new frame object, even for the same size and fill. A width or height of 0 is
// allowed, for tests that need a picture without a size.
engine::FrameRef frame(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 7) {
    engine::Frame f;
    f.width = w;
    f.height = h;
    f.data.assign(engine::Frame::byte_len(w, h), fill);
    return std::make_shared<const engine::Frame>(std::move(f));
}

TEST_F(StudioTick, ANoticeLivesSixSecondsAndGoesOnTheFirstTickAfter) {
    s->notify("Copied");
    // At exactly six seconds the notice is still there; one nanosecond later it goes.
    clock.at += 6s;
    s->update(msg::Tick{});
    EXPECT_TRUE(s->notice);
    clock.at += 1ns;
    s->update(msg::Tick{});
    EXPECT_FALSE(s->notice);
}

TEST_F(StudioTick, SilenceIsRaisedOnlyOnAirAndOnlyAfterEightQuietSeconds) {
    s->check_alerts();  // off air: never
    // A silent minute off air raises nothing, because the checks count only while an output runs.
    clock.at += 60s;
    s->check_alerts();
    EXPECT_TRUE(s->alerts.empty());

    go_on_air();
    s->mix.master_levels = {0.5f, 0.2f};
    s->check_alerts();  // loud: the quiet time starts here
    EXPECT_TRUE(s->alerts.empty());
    // Both channels are now quiet. The eight seconds run from the last loud check, and exactly
    // eight is not yet silence.
    s->mix.master_levels = {0.003f, 0.001f};
    clock.at += 8s;
    s->check_alerts();
    EXPECT_TRUE(s->alerts.empty());
    clock.at += 1ns;
    s->check_alerts();
    EXPECT_EQ(kinds(), (std::vector<std::string_view>{"silence"}));
    EXPECT_EQ(s->alerts[0].text, "No sound on air for several seconds.");
}

TEST_F(StudioTick, LateFramesShowOnOneCheckPerGrowthAndAnAlertKeepsItsSince) {
    go_on_air();
    // The right channel is NaN, which must neither raise an alert by itself nor hide the clipping
    // on the left.
    s->mix.master_levels = {0.99f, std::numeric_limits<float>::quiet_NaN()};  // exactly 0.99 clips
    s->stats.dropped = 3;
    s->check_alerts();
    EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "late"}));
    const Instant first = clock.at;
    // The dropped count stays at 3, so "late" goes away on this check. "clip" still holds and
    // keeps the time at which it was first raised.
    clock.at += 500ms;
    s->check_alerts();  // the count did not grow
    EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip"}));
    EXPECT_EQ(s->alerts[0].since, first);
    // Growth from 3 to 4 brings "late" back. It had left the list in between, so it starts with a
    // new time.
    s->stats.dropped = 4;
    clock.at += 500ms;
    s->check_alerts();
    EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "late"}));
    EXPECT_EQ(s->alerts[0].since, first);
    EXPECT_EQ(s->alerts[1].since, clock.at);
}

TEST_F(StudioTick, TwoBrokenInputsGiveOneAlertNamingTheFirst) {
    // Both inputs are broken, yet the alert has one entry per kind. Its text names the input that
    // comes first in the list.
    s->inputs[0].error = "device gone";
    s->inputs[1].error = "file missing";
    s->check_alerts();
    ASSERT_EQ(kinds(), (std::vector<std::string_view>{"input"}));
    EXPECT_EQ(s->alerts[0].text, "Input \"Test pattern\" has a problem.");
}

TEST_F(StudioTick, AGrowingListShowsANoticeUnlessTheAlertsTabIsShown) {
    s->mix.ftb = true;
    go_on_air();
    s->check_alerts();
    ASSERT_TRUE(s->notice);
    // The notice repeats the new alert's text behind a warning sign.
    EXPECT_EQ(s->notice->text, "⚠ Fade to black is on while you are recording or live.");

    s->notice.reset();
    s->side_tab = SidePanel::Alerts;
    // Clipping makes the list grow from one to two, but with the alerts tab open the user already
    // sees it, so no notice appears. "clip" stands before "ftb" although it was raised later: the
    // order goes by kind, not by time.
    s->mix.master_levels = {1.0f, 1.0f};
    s->check_alerts();
    EXPECT_EQ(kinds(), (std::vector<std::string_view>{"clip", "ftb"}));
    EXPECT_FALSE(s->notice);
}

TEST_F(StudioTick, ThumbnailsAreMadeOnlyForANewSetAndForFramesThatChanged) {
    // Pictures set by hand: the engine runs no mixer thread that could replace them.
    s->engine = engine::Engine::new_({320, 180, 30}, {});
    // No set published below has this serial, so the first one is sure to count as new.
    s->monitor_serial = ~std::uint64_t{0};
    // The second frame is kept by name so that the very same object can be published again as an
    // unchanged picture.
    auto a = frame(224, 126, 1), b = frame(224, 126, 2);
    // The lock ends on return, before refresh reads the set. Each set gets a fresh preview frame,
    // so the preview's id must change whenever a set is taken in.
    auto publish = [&](std::uint64_t serial, std::map<std::uint64_t, engine::FrameRef> thumbs) {
        auto m = s->engine.shared()->monitors.lock();
        m->ticks = serial;
        m->thumbs = std::move(thumbs);
        m->preview = frame(64, 36);
    };
    publish(5, {{1, a}, {2, b}});
    s->refresh();
    ASSERT_EQ(s->thumbnails.size(), 2u);
    const auto id1 = s->thumbnails[1].id(), id2 = s->thumbnails[2].id();
    const auto preview = s->preview_image->id();

    publish(5, {{1, frame(224, 126)}, {2, b}});  // the same serial: nothing is looked at
    s->refresh();
    EXPECT_EQ(s->thumbnails[1].id(), id1);
    EXPECT_EQ(s->preview_image->id(), preview);

    publish(6, {{1, frame(224, 126, 3)}, {2, b}});  // a new set: only input 1's frame changed
    // Input 2 still has the same frame object, so its image and id are kept and nothing is made
    // again for it.
    s->refresh();
    EXPECT_NE(s->thumbnails[1].id(), id1);
    EXPECT_EQ(s->thumbnails[2].id(), id2);
    EXPECT_NE(s->preview_image->id(), preview);
    // No program frame was ever published here, so there is no program image either.
    EXPECT_FALSE(s->program_image);

    publish(7, {{1, frame(224, 126, 3)}});  // input 2 was removed
    s->refresh();
    // The images and the frames they were made from are held in two maps, and a removed input has
    // to leave both.
    EXPECT_FALSE(s->thumbnails.contains(2));
    EXPECT_FALSE(s->thumbnail_frames.contains(2));
}

TEST(OutputTiles, CutThePictureIntoTilesUnderTheLimitCoveringItOnce) {
    struct Case {
        std::uint32_t w, h, n;
    };
    // The last number is the count of tiles per side. A 1920x1080 picture cut in two gives tiles
    // of 960x540x4 = 2,073,600 bytes, and 3840x2160 cut in four gives the same size. 1280x720 is
    // 3,686,400 bytes in one piece and is cut too, while 640x480 with 1,228,800 stays whole.
    for (const Case c : {Case{1920, 1080, 2}, Case{3840, 2160, 4}, Case{1280, 720, 2}, Case{640, 480, 1}, Case{7680, 4320, 8},
                         Case{1921, 1081, 2}}) {
        EXPECT_EQ(tiles_per_side(c.w, c.h), c.n) << c.w << "x" << c.h;
        const auto cut = cut_tiles(frame(c.w, c.h));
        ASSERT_TRUE(cut);
        ASSERT_EQ(cut->tiles.size(), std::size_t{c.n} * c.n);
        EXPECT_FLOAT_EQ(cut->aspect, float(c.w) / float(c.h));
        // The tile areas are added up and compared with the whole picture. Together with the check
        // of the left edges this finds gaps and overlaps within a row.
        std::uint64_t covered = 0;
        float x_end = 0;
        for (std::size_t i = 0; i < cut->tiles.size(); ++i) {
            const auto& t = cut->tiles[i];
            const std::uint64_t tw = t.image.width(), th = t.image.height();
            // A size such as 1921x1081 cannot be cut into equal tiles, so the limit is checked
            // only where the division is even.
            if (c.w % c.n == 0 && c.h % c.n == 0) EXPECT_LE(tw * th * 4, kTileBytes);
            covered += tw * th;
            // The stride is that of the whole picture. For 1920 pixels it is 7680 bytes, although
            // a tile is only 960 pixels wide.
            EXPECT_EQ(t.image.stride(), c.w * 4);
            EXPECT_NEAR(t.rect[2], float(tw) / c.w, 1e-6);
            EXPECT_NEAR(t.rect[3], float(th) / c.h, 1e-6);
            // Rows first: each tile starts where the one to its left ended.
            if (i % c.n == 0) x_end = 0;
            EXPECT_NEAR(t.rect[0], x_end, 1e-6);
            x_end = t.rect[0] + t.rect[2];
        }
        EXPECT_EQ(covered, std::uint64_t{c.w} * c.h);
        // The last tile of the last row must end at the right edge, which is 1 in these relative
        // units.
        EXPECT_NEAR(x_end, 1.0f, 1e-6);
    }
    // A picture without width or height, or no picture at all, gives no tiles instead of a
    // division by zero.
    EXPECT_FALSE(cut_tiles(frame(0, 1080)));
    EXPECT_FALSE(cut_tiles(frame(1920, 0)));
    EXPECT_FALSE(cut_tiles(nullptr));
}

TEST_F(StudioTick, OutputWindowsTakeTheirPictureAndKeepItWhenAFrameHasNoSize) {
    s->engine = engine::Engine::new_({320, 180, 30}, {});
    // Serials the boot's refresh cannot have taken from the first engine, however slow the machine.
    s->monitor_serial = 0;
    s->update(msg::OpenWindow{OutWindow::Program});
    ASSERT_EQ(s->windows.size(), 1u);
    // The reference stays good because no window is opened or closed after this point. Before its
    // first picture the window assumes 16:9.
    auto& w = s->windows.begin()->second;
    EXPECT_FLOAT_EQ(w.aspect, 16.0f / 9.0f);
    {
        // The block gives the lock back before refresh needs it.
        auto m = s->engine.shared()->monitors.lock();
        m->ticks = 10;
        m->program_full = frame(1920, 1080);
    }
    s->refresh();
    EXPECT_EQ(w.tiles.size(), 4u);
    {
        auto m = s->engine.shared()->monitors.lock();
        m->ticks = 11;
        m->program_full = frame(640, 480);
    }
    s->refresh();
    EXPECT_EQ(w.tiles.size(), 1u);
    EXPECT_FLOAT_EQ(w.aspect, 4.0f / 3.0f);
    {
        auto m = s->engine.shared()->monitors.lock();
        // The new serial makes refresh look at this frame. It cannot be cut into tiles, so the
        // window keeps the last good tile and its 4:3 shape.
        m->ticks = 12;
        m->program_full = frame(0, 480);
    }
    s->refresh();
    EXPECT_EQ(w.tiles.size(), 1u);
    EXPECT_FLOAT_EQ(w.aspect, 4.0f / 3.0f);
}

TEST_F(StudioTick, AFailedOutputRaisesTheBannerUntilDismissedAndLeavesTheBookkeeping) {
    // Starting succeeds, because the failure comes later: with no server at the port, the
    // connection fails and the output's status turns to failed.
    auto start_failing = [&] {
        const auto port = kelvra::testing::free_port();
        auto id = s->engine.start_output_with(
            engine::output::Stream{fmt::format("rtmp://127.0.0.1:{}/live", port), "secret-key-1"},
            {.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 400}, engine::feed::Program{}, 0);
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has to
        // return an id.
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : 0;
    };
    // The list of outputs changes only on a refresh, so each try makes one. The 20 s are real time
    // and not the hand-moved clock.
    auto failed = [&](std::uint64_t id) {
        return wait_until([&] {
            s->refresh();
            return std::ranges::any_of(s->outputs, [&](const auto& o) {
                return o.id == id && std::holds_alternative<engine::output::Failed>(o.status);
            });
        }, 20s);
    };
    const auto first = start_failing();
    s->stream_outputs = {first};
    ASSERT_TRUE(failed(first));
    ASSERT_TRUE(s->error);
    EXPECT_TRUE(s->error->starts_with("Output stopped: ")) << *s->error;
    // The stream key must not reach the text on the screen.
    EXPECT_EQ(s->error->find("secret-key-1"), std::string::npos) << *s->error;
    EXPECT_EQ(s->error_output, first);
    EXPECT_TRUE(s->stream_outputs.empty());

    s->update(msg::DismissError{});
    EXPECT_FALSE(s->error);
    s->refresh();
    EXPECT_FALSE(s->error);  // the same failure does not come back
    // The dismissed output is remembered by its id, which keeps later refreshes from raising the
    // banner for it again.
    EXPECT_EQ(s->dismissed_failures, std::vector<std::uint64_t>{first});

    const auto second = start_failing();
    // The second output has an id of its own, so the earlier dismissal does not cover it and the
    // banner returns.
    ASSERT_TRUE(failed(second));
    EXPECT_TRUE(s->error);
    EXPECT_EQ(s->error_output, second);
}

TEST_F(StudioTick, OutputWindowsOpenOncePerKindAndFollowTheMultiviewFlag) {
    // A reference to the engine's own flag, so each check below reads its present value.
    const auto& wanted = s->engine.shared()->multiview_wanted;
    // The task is kept in a variable because the effects found in it are pointers into it.
    const auto first = s->update(msg::OpenWindow{OutWindow::Program});
    const auto opens = first.all<kelvra_ui::effect::OpenWindow>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]->settings.width, 960);
    EXPECT_EQ(opens[0]->settings.height, 540);
    // Output windows may close without a question, unlike the main window.
    EXPECT_TRUE(opens[0]->settings.exit_on_close_request);
    const auto program = opens[0]->id;
    EXPECT_FALSE(wanted);

    // A second request for the same kind brings the open window to the front instead of making
    // another.
    const auto again = s->update(msg::OpenWindow{OutWindow::Program});
    ASSERT_EQ(again.all<kelvra_ui::effect::FocusWindow>().size(), 1u);
    EXPECT_EQ(again.all<kelvra_ui::effect::FocusWindow>()[0]->id, program);
    EXPECT_TRUE(again.all<kelvra_ui::effect::OpenWindow>().empty());

    const auto mv = s->update(msg::OpenWindow{OutWindow::MultiView}).all<kelvra_ui::effect::OpenWindow>()[0]->id;
    EXPECT_TRUE(wanted);
    EXPECT_EQ(s->windows.size(), 2u);

    // Double clicks switch one output window to full screen and back; the main window has none.
    const auto full = s->update(msg::ToggleFullscreen{program}).all<kelvra_ui::effect::SetFullscreen>();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_TRUE(full[0]->fullscreen);
    EXPECT_FALSE(s->update(msg::ToggleFullscreen{program}).all<kelvra_ui::effect::SetFullscreen>()[0]->fullscreen);
    // The main window is not in the list of output windows, so the request gives an empty task.
    EXPECT_TRUE(s->update(msg::ToggleFullscreen{*s->main_window}).empty());

    // Closing an output window closes it and never ends the program.
    const auto close = s->update(msg::CloseRequested{program});
    ASSERT_EQ(close.all<kelvra_ui::effect::CloseWindow>().size(), 1u);
    EXPECT_TRUE(close.all<kelvra_ui::effect::Exit>().empty());
    EXPECT_TRUE(s->update(msg::WindowClosed{program}).empty());
    EXPECT_TRUE(wanted);  // the multiview window stays
    EXPECT_TRUE(s->update(msg::WindowClosed{mv}).empty());
    // The flag follows the multiview window alone: opening or closing the program window left it
    // as it was.
    EXPECT_FALSE(wanted);
    EXPECT_TRUE(s->windows.empty());
}

}  // namespace
}  // namespace kelvra_1
