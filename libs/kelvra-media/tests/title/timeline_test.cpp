// Timeline rendering, observed in the rendered pixels: progress, delays, easing and the effects.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::title;
using kelvra_media::picture::write_png;
namespace tmpl = kelvra_media::tmpl;
using tmpl::AnimKind;
using title_test::alpha_at;
using title_test::Bounds;
using title_test::drawn_bounds;

constexpr std::uint32_t W = 1920, H = 1080;
const tmpl::Color kWhite{255, 255, 255, 255};

// An opaque white 200x100 block at (400, 300); at 1920x1080 reference pixels are output pixels.
tmpl::Layer block(tmpl::Anim in = {}, tmpl::Anim out = {}, tmpl::Color color = kWhite) {
    tmpl::Rect r;
    r.color = color;
    tmpl::Layer l{"Block", {400, 300, 200, 100}, r};
    l.anim_in = in;
    l.anim_out = out;
    return l;
}

// The order of the list is the drawing order: later layers cover earlier ones.
tmpl::Template of(std::vector<tmpl::Layer> layers) {
    tmpl::Template t;
    t.name = "Test";
    t.layers = std::move(layers);
    return t;
}

TimelineState at_in(float in) { return {in, std::nullopt, 0}; }
// The in time is left out unless a test wants both, to show that the out-animation then decides
// alone.
TimelineState at_out(float out, std::optional<float> in = std::nullopt) { return {in, out, 0}; }

// Alpha at the block's centre, or -1 when nothing at all was drawn.
int centre_alpha(const tmpl::Layer& layer, const TimelineState& when) {
    const Frame f = render_timeline(of({layer}), {}, W, H, when);
    // Keeps two results apart: -1 means the whole frame is empty, while 0 means something was
    // drawn but not at the centre.
    if (!drawn_bounds(f)) return -1;
    // The box starts at (400, 300) and measures 200x100, so its centre is (500, 350).
    return alpha_at(f, 500, 350);
}

TEST(Timeline, ProgressDelaysAndEasingInTheDrawnAlpha) {
    struct Case {
        const char* what;
        // Each Anim is kind, duration, delay. Fade {0.5, 0.25} at 0.5 s gives p = (0.5 - 0.25) /
        // 0.5 = 0.5, eased to 1 - (1 - 0.5)^3 = 0.875. On the way out p falls from 1 to 0 instead,
        // so the same numbers meet at the half-way point.
        tmpl::Anim in, out;
        TimelineState when;
        int alpha;  // -1: not drawn
    };
    const tmpl::Anim none{};
    const Case cases[] = {
        // Fade 0.5 s at 0.25 s: p = 0.5, eased 0.875, drawn at round(0.875 * 255) = 223.
        {"fade half way", {AnimKind::Fade, 0.5f, 0}, none, at_in(0.25f), 223},
        {"fade before its delay", {AnimKind::Fade, 0.5f, 0.25f}, none, at_in(0.125f), -1},
        {"fade at the end of its delay", {AnimKind::Fade, 0.5f, 0.25f}, none, at_in(0.25f), -1},
        {"fade after its delay", {AnimKind::Fade, 0.5f, 0.25f}, none, at_in(0.5f), 223},
        {"fade done", {AnimKind::Fade, 0.5f, 0.25f}, none, at_in(1.0f), 255},
        {"negative delay counts as 0", {AnimKind::Fade, 0.5f, -1.0f}, none, at_in(0.25f), 223},
        {"none waits for its delay", {AnimKind::None, 0.5f, 1.0f}, none, at_in(0.99f), -1},
        {"none after its delay", {AnimKind::None, 0.5f, 1.0f}, none, at_in(1.0f), 255},
        {"no duration acts like none", {AnimKind::SlideLeft, 0.0f, 0}, none, at_in(0.0f), 255},
        {"still: plain", {AnimKind::Fade, 0.5f, 3.0f}, none, TimelineState{}, 255},
        // Out: runs backwards.
        {"out before its delay", none, {AnimKind::Fade, 0.5f, 0.25f}, at_out(0.125f), 255},
        {"out half way", none, {AnimKind::Fade, 0.5f, 0.25f}, at_out(0.5f), 223},
        {"out done", none, {AnimKind::Fade, 0.5f, 0.25f}, at_out(0.75f), -1},
        {"out none before its delay", none, {AnimKind::None, 0.5f, 0.25f}, at_out(0.2f), 255},
        {"out none after its delay", none, {AnimKind::None, 0.5f, 0.25f}, at_out(0.25f), -1},
        // With both times only the out-animation acts.
        {"in still delayed, out not started", {AnimKind::Fade, 0.5f, 5.0f}, {AnimKind::None, 0.5f, 1.0f},
         at_out(0.5f, 0.1f), 255},
        {"in still delayed, out over", {AnimKind::Fade, 0.5f, 5.0f}, {AnimKind::None, 0.5f, 1.0f}, at_out(1.5f, 0.1f),
         -1},
        {"in long done, out half way", {}, {AnimKind::Fade, 1.0f, 0}, at_out(0.5f, 100.0f), 223},
    };
    // A fade at exactly its delay has p = 0 and draws nothing, while None switches at that very
    // moment: in at 1.0 s with delay 1.0, out at 0.25 s with delay 0.25.
    for (const Case& c : cases) EXPECT_EQ(centre_alpha(block(c.in, c.out), c.when), c.alpha) << c.what;
}

TEST(Timeline, SlidesMoveTheLayerFromBeyondTheirEdge) {
    // Duration 1 at 0.5 s: eased 0.875, so an eighth of the way is left.
    struct Case {
        AnimKind kind;
        // Right and bottom are one past the last drawn pixel: 325 + 200 = 525. That is why left
        // and top can be sampled below as a pixel inside the block.
        Bounds expected;
    };
    // A slide covers the distance that takes the box just past its edge. For SlideLeft that is 400
    // + 200 = 600 px; an eighth of it is 75, so the block stands at 400 - 75 = 325.
    const Case cases[] = {
        {AnimKind::SlideLeft, {325, 300, 525, 400}},    // dx = -(400 + 200) / 8
        {AnimKind::SlideRight, {590, 300, 790, 400}},   // dx = (1920 - 400) / 8
        {AnimKind::SlideTop, {400, 250, 600, 350}},     // dy = -(300 + 100) / 8
        {AnimKind::SlideBottom, {400, 398, 600, 498}},  // dy = (1080 - 300) / 8 = 97.5, rounded
    };
    for (const Case& c : cases) {
        const Frame in = render_timeline(of({block({c.kind, 1.0f, 0})}), {}, W, H, at_in(0.5f));
        auto b = drawn_bounds(in);
        ASSERT_TRUE(b);
        EXPECT_EQ(*b, c.expected) << tmpl::name(c.kind);
        // A slide only moves the layer: its corner pixel is already at full alpha half way
        // through.
        EXPECT_EQ(alpha_at(in, c.expected.left, c.expected.top), 255);
        // Leaving at the same progress puts it at the same place.
        const Frame out = render_timeline(of({block({}, {c.kind, 1.0f, 0})}), {}, W, H, at_out(0.5f));
        // In and out meet at 0.5 s because the duration is 1 and there is no delay: p is 0.5 in
        // both directions. At other times they would differ.
        EXPECT_EQ(out, in) << tmpl::name(c.kind);
    }
    // Eased to nothing: SlideLeft's box ends on column 0 and nothing is seen.
    EXPECT_EQ(centre_alpha(block({AnimKind::SlideLeft, 1.0f, 0}), at_in(1e-7f)), -1);
}

TEST(Timeline, ScaleGrowsAboutTheBoxCentreWhileFadingIn) {
    // p = 0.25: eased 0.578125, alpha min(2p, 1) = 0.5.
    const Frame f = render_timeline(of({block({AnimKind::Scale, 1.0f, 0})}), {}, W, H, at_in(0.25f));
    auto b = drawn_bounds(f);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 116);  // round(200 x 0.578125)
    EXPECT_EQ(b->height(), 58);  // round(100 x 0.578125)
    // The scaled box is 115.625 x 57.8125 about (500, 350). Its edges fall at 442.19 and 557.81
    // across, 321.09 and 378.91 down, and each is rounded to the nearest pixel.
    EXPECT_EQ(*b, (Bounds{442, 321, 558, 379}));
    // 0.5 x 255 = 127.5, rounded up. The alpha follows p before easing; the eased 0.578125,
    // doubled and capped at 1, would give 255.
    EXPECT_EQ(alpha_at(f, 500, 350), 128);
    // Out: shrinks back the same way.
    EXPECT_EQ(render_timeline(of({block({}, {AnimKind::Scale, 1.0f, 0})}), {}, W, H, at_out(0.75f)), f);
}

TEST(Timeline, WipesRevealAFractionOfTheSpriteNotOfTheBox) {
    // A short word centred in a wide box: its sprite is much narrower than the box.
    tmpl::Layer word = text_layer("Word", "", "Kelvra", {200, 200, 1400, 300}, 80, true, kWhite, tmpl::Align::Center);
    // Drawn still, the sprite gives the position and size from which the kept area is worked out
    // below.
    auto sprite = layer_sprite(word, {}, {}, W, H);
    ASSERT_TRUE(sprite);
    const float sw = static_cast<float>(sprite->frame->width), sh = static_cast<float>(sprite->frame->height);
    // Half the box's width. If the sprite nearly filled its box, a fraction of the one could not
    // be told from a fraction of the other.
    ASSERT_LT(sw, 700.0f);
    const Frame plain = render_timeline(of({word}), {}, W, H, {});

    struct Case {
        AnimKind kind;
        // Left and top wipes keep the first 0.578125 of the sprite; right and bottom wipes keep
        // the same share at the far end, starting at 1 - 0.578125 = 0.421875.
        float l, t, r, b;  // fractions of the sprite kept at p = 0.25 (eased 0.578125)
    };
    const Case cases[] = {
        {AnimKind::WipeLeft, 0, 0, 0.578125f, 1},
        {AnimKind::WipeRight, 0.421875f, 0, 1, 1},
        {AnimKind::WipeTop, 0, 0, 1, 0.578125f},
        {AnimKind::WipeBottom, 0, 0.421875f, 1, 1},
    };
    for (const Case& c : cases) {
        word.anim_in = {c.kind, 1.0f, 0};
        const Frame wiped = render_timeline(of({word}), {}, W, H, at_in(0.25f));
        // Cut edges are rounded to whole pixels. For a sprite 400 px wide at x = 700, WipeLeft
        // ends at 700 + 231.25, so columns 700 to 930 stay.
        const long left = std::lround(sprite->x + c.l * sw), right = std::lround(sprite->x + c.r * sw);
        const long top = std::lround(sprite->y + c.t * sh), bottom = std::lround(sprite->y + c.b * sh);
        std::size_t hidden = 0;
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                const std::size_t i = (std::size_t{y} * W + x) * 4;
                const bool inside = long(x) >= left && long(x) < right && long(y) >= top && long(y) < bottom;
                // Kept pixels must match the still drawing exactly and the rest must be zero in
                // all four channels, so a wipe neither moves, scales nor fades the sprite.
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(wiped.data[i + ch], inside ? plain.data[i + ch] : 0)
                        << tmpl::name(c.kind) << " at " << x << "," << y;
                // Counts pixels that the still drawing shows and the wipe removed. Without this a
                // wipe that cut away only blank margin would pass.
                if (!inside && plain.data[i + 3] != 0) ++hidden;
            }
        EXPECT_GT(hidden, 0u) << tmpl::name(c.kind) << " hid nothing";
    }
}

TEST(Timeline, LayersDrawInOrderAndHiddenOnesNever) {
    tmpl::Layer red = block({}, {}, {255, 0, 0, 255});
    tmpl::Layer blue = block({}, {}, {0, 0, 255, 255});
    // Blue now spans columns 500 to 699 and red 400 to 599. Column 550 lies in both and shows
    // which one is on top; column 650 belongs to blue alone.
    blue.bounds.x += 100;
    const Frame f = render_timeline(of({red, blue}), {}, W, H, {});
    const std::uint8_t* p = &f.data[(std::size_t{350} * W + 550) * 4];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 255);
    blue.visible = false;
    const Frame g = render_timeline(of({red, blue}), {}, W, H, {});
    const std::uint8_t* q = &g.data[(std::size_t{350} * W + 550) * 4];
    // With blue hidden, red shows through where the two overlapped, and blue's own part is empty.
    EXPECT_EQ(q[0], 255);
    EXPECT_EQ(alpha_at(g, 650, 350), 0);
}

TEST(Timeline, ImageOpacityScalesTheLayerAlpha) {
    const auto path = kelvra::testing::test_home() / "white.png";
    // The picture is opaque white, so the alpha measured below comes from the opacity and the
    // animation alone.
    ASSERT_TRUE(write_png(path, Frame::solid(8, 8, 0xffffffff)));
    tmpl::Image k;
    k.path = path;
    k.opacity = 0.5f;
    tmpl::Layer img{"Picture", {400, 300, 200, 100}, k};
    // 0.5 x 255 = 127.5, rounded up.
    EXPECT_EQ(centre_alpha(img, {}), 128);
    img.anim_in = {AnimKind::Fade, 0.5f, 0};
    EXPECT_EQ(centre_alpha(img, at_in(0.25f)), 112);  // round(0.875 x 0.5 x 255)
    // An opacity above 1 acts as 1.
    std::get<tmpl::Image>(img.kind).opacity = 7.0f;
    EXPECT_EQ(centre_alpha(img, {}), 255);
}

TEST(Render, DrawsEveryVisibleLayerPlain) {
    tmpl::Template t = presets()[0].tmpl;  // every layer delayed or animated on the way in
    const Frame still = render(t, {}, 1920, 1080);
    EXPECT_EQ(still.width, 1920u);
    EXPECT_EQ(still.height, 1080u);
    // render gives the same frame as a timeline without in or out time, so delays and animations
    // play no part in it.
    EXPECT_EQ(still, render_timeline(t, {}, 1920, 1080, {}));
    // At the take nothing of it shows yet; drawn still, every layer is there at full strength.
    EXPECT_FALSE(drawn_bounds(render_timeline(t, {}, 1920, 1080, at_in(0.0f))));
    EXPECT_EQ(alpha_at(still, 1000, 930), 225);  // the bar's own alpha
    EXPECT_EQ(alpha_at(still, 118, 900), 255);  // the accent
    // Size follows the request; an empty template is transparent.
    const Frame small = render(t, {}, 480, 270);
    EXPECT_EQ(small.width, 480u);
    EXPECT_EQ(small.height, 270u);
    EXPECT_EQ(render(of({}), {}, 64, 32), Frame::new_(64, 32));
}

TEST(Render, ThreadsRenderingTheSameTemplatesAtOnceAgree) {
    // Cold caches: threads miss the same keys together, build, and insert over each other.
    const auto path = kelvra::testing::test_home() / "shared.png";
    ASSERT_TRUE(write_png(path, title_test::pattern(64, 64)));
    tmpl::Template t = presets()[7].tmpl;
    // The added picture brings image loading into the shared work, beside the scoreboard's texts
    // and clock.
    t.layers.push_back(tmpl::Layer{"Picture", {900, 100, 300, 300}, tmpl::Image{path, 0.8f, ""}});
    std::vector<tmpl::Template> templates{t, presets()[5].tmpl, presets()[9].tmpl};
    // A fixed now makes the clocks read the same in each thread and in the later reference frames.
    const TimelineState when{0.6f, std::nullopt, 1797515130250};
    std::vector<Frame> expected;
    // Sized before the threads start: each one appends only to its own got[i] and the outer vector
    // never reallocates, so no lock is needed.
    std::vector<std::vector<Frame>> got(6);
    {
        // The threads are joined when this vector goes out of scope at the end of the block, so
        // got is complete before it is read below.
        std::vector<std::jthread> threads;
        // i is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them.
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round)
                    for (const auto& tt : templates) got[i].push_back(render_timeline(tt, {}, 640, 360, when));
            });
    }
    // Drawn after the threads on purpose: drawing these first would fill the caches, and the
    // threads would no longer compete to build the same entries.
    for (const auto& tt : templates) expected.push_back(render_timeline(tt, {}, 640, 360, when));
    for (const auto& frames : got) {
        ASSERT_EQ(frames.size(), 3 * templates.size());
        // Each round appends one frame per template in order, so with three templates frame 4 is
        // the second template in the second round: 4 % 3 = 1.
        for (std::size_t j = 0; j < frames.size(); ++j) EXPECT_EQ(frames[j], expected[j % templates.size()]);
    }
}

}  // namespace
