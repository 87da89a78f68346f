// The canvas preview and the animation position as pure functions of the state and the clocks.

#include <cstring>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/title/presets.hpp"
#include "library/library.hpp"

namespace kelvra_5 {
namespace {

using testing::AppRig;
using kelvra_media::frame::Frame;

constexpr std::size_t kCountdownPreset = 9;

// What the preview must hold: the template drawn with `values` over the 16-pixel checkerboard.
Frame expected_preview(const App& app, const tmpl::FieldValues& values, std::uint32_t w, std::uint32_t h) {
    Frame board = library::checkerboard(w, h, 16);
    board.draw(title::render_timeline(app.template_, values, w, h, app.timeline()), {0, 0, 1, 1}, 1.0f);
    return board;
}

bool preview_is(const App& app, const Frame& f) {
    if (!app.preview) return false;
    const auto& p = *app.preview;
    return p.width() == f.width && p.height() == f.height && p.stride() == f.width * 4 &&
           std::memcmp(p.data(), f.data.data(), f.data.size()) == 0;
}

tmpl::Layer layer(tmpl::Anim in, bool visible = true) {
    tmpl::Layer l;
    l.name = "L";
    l.bounds = {100, 100, 400, 100};
    l.kind = tmpl::Rect{.color = {200, 20, 20, 255}};
    l.anim_in = in;
    l.visible = visible;
    return l;
}

TEST(TitlesRender, Checkerboard) {
    const Frame f = library::checkerboard(40, 20, 16);
    ASSERT_EQ(f.width, 40u);
    ASSERT_EQ(f.height, 20u);
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &f.data[(std::size_t{y} * f.width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> light{0x38, 0x3C, 0x46, 0xFF}, dark{0x2C, 0x30, 0x38, 0xFF};
    EXPECT_EQ(px(0, 0), light);
    EXPECT_EQ(px(15, 15), light);
    EXPECT_EQ(px(16, 0), dark);
    EXPECT_EQ(px(0, 16), dark);
    EXPECT_EQ(px(16, 16), light);
    EXPECT_EQ(px(39, 19), dark);  // a partial cell at the corner: columns 2, rows 1
    EXPECT_EQ(px(32, 0), light);
    EXPECT_TRUE(library::checkerboard(0, 5, 8).empty());
}

TEST(TitlesRender, PreviewSizeFollowsTheZoom) {
    AppRig r;
    struct Case {
        float zoom;
        std::uint32_t w, h;
    };
    for (const Case& c : {Case{1.0f, 960, 540}, Case{1.2f, 960, 540}, Case{0.25f, 960, 540}, Case{1.25f, 1920, 1080},
                          Case{8.0f, 1920, 1080}}) {
        r.send(msg::EditorView{5, 5, c.zoom});
        ASSERT_TRUE(r.app.preview);
        EXPECT_EQ(r.app.preview->width(), c.w) << c.zoom;
        EXPECT_EQ(r.app.preview->height(), c.h) << c.zoom;
        EXPECT_TRUE(preview_is(r.app, expected_preview(r.app, r.app.values, c.w, c.h))) << c.zoom;
    }
}

TEST(TitlesRender, TheLayerTabShowsDefaultsWithRunningClocksAndPlayOutShowsTheValues) {
    AppRig r;
    r.send(msg::LoadPreset{kCountdownPreset});
    tmpl::ClockState running;
    running.running_since = r.wall - 65'000;
    running.duration = 120'000;
    r.app.values["Title"] = "Back in a minute";
    r.app.values["Countdown"] = running.to_value();

    r.send(msg::ShowTab{0});
    tmpl::FieldValues design = r.app.template_.default_values();
    design["Countdown"] = running.to_value();
    EXPECT_TRUE(preview_is(r.app, expected_preview(r.app, design, 960, 540)));
    // The kept clock shows: with a stopped clock the picture differs.
    tmpl::FieldValues stopped = r.app.template_.default_values();
    stopped["Countdown"] = tmpl::ClockState{}.to_value();
    EXPECT_FALSE(preview_is(r.app, expected_preview(r.app, stopped, 960, 540)));

    r.send(msg::ShowTab{1});
    EXPECT_TRUE(preview_is(r.app, expected_preview(r.app, r.app.values, 960, 540)));
    EXPECT_FALSE(preview_is(r.app, expected_preview(r.app, design, 960, 540)));

    // While a take is held the values show on every tab.
    r.send(msg::ShowTab{0});
    r.send(msg::Take{});
    EXPECT_TRUE(preview_is(r.app, expected_preview(r.app, r.app.values, 960, 540)));
}

TEST(TitlesRender, TimelinePositions) {
    AppRig r;
    r.app.template_.layers = {layer({tmpl::AnimKind::Fade, 0.5f, 0.25f})};
    title::TimelineState tl = r.app.timeline();
    EXPECT_FALSE(tl.in);
    EXPECT_FALSE(tl.out);
    EXPECT_EQ(tl.now_ms, r.wall);

    // Out preview: the entrance ended a second before the exit starts.
    r.send(msg::PreviewOut{});
    r.advance(0.3);
    tl = r.app.timeline();
    ASSERT_TRUE(tl.in && tl.out);
    EXPECT_NEAR(*tl.in, 0.75f + 1.0f + 0.3f, 1e-4);
    EXPECT_NEAR(*tl.out, 0.3f, 1e-4);

    // A layer without a movement counts its delay only; hidden layers count nothing.
    r.app.template_.layers = {layer({tmpl::AnimKind::None, 2.0f, 0.5f}), layer({tmpl::AnimKind::Fade, 9, 9}, false)};
    EXPECT_NEAR(*r.app.timeline().in, 0.5f + 1.0f + 0.3f, 1e-4);
    r.app.template_.layers = {layer({tmpl::AnimKind::Fade, 9, 9}, false)};
    EXPECT_NEAR(*r.app.timeline().in, 1.0f + 0.3f, 1e-4);

    // In preview.
    r.send(msg::PreviewIn{});
    r.advance(0.2);
    tl = r.app.timeline();
    EXPECT_NEAR(*tl.in, 0.2f, 1e-4);
    EXPECT_FALSE(tl.out);

    // A take wins over any preview.
    r.send(msg::Take{});
    r.advance(2.5);
    tl = r.app.timeline();
    EXPECT_NEAR(*tl.in, 2.5f, 1e-4);
    EXPECT_FALSE(tl.out);
    r.send(msg::Take{});
    r.advance(0.4);
    tl = r.app.timeline();
    EXPECT_NEAR(*tl.in, 2.9f, 1e-4);
    EXPECT_NEAR(*tl.out, 0.4f, 1e-4);

    // An instant that lies ahead of the clock counts as 0.
    r.app.taken_at = r.now + std::chrono::seconds(5);
    r.app.taken_off_at.reset();
    EXPECT_EQ(*r.app.timeline().in, 0.0f);
}

TEST(TitlesRender, ThePreviewMovesWithTheTake) {
    AppRig r;
    r.send(msg::Take{});
    r.advance(0.2);
    r.send(msg::Tick{});
    const auto early = r.app.preview->id();
    const Frame mid = expected_preview(r.app, r.app.values, 960, 540);
    EXPECT_TRUE(preview_is(r.app, mid));
    r.advance(5);
    r.send(msg::Tick{});
    EXPECT_NE(r.app.preview->id(), early);  // every render is a new picture
    EXPECT_FALSE(preview_is(r.app, mid));   // the entrance moved on
}

}  // namespace
}  // namespace kelvra_5
