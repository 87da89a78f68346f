// The program picture on a stepped clock: placement, timed transitions and the T-bar, overlay slots
// with their fades, fade to black, and the preview.
#include <gtest/gtest.h>

#include "mixer_rig.hpp"

using namespace mixrig;

namespace {

// Composes pictures on a hand-moved clock and compares their exact bytes. Tests put solid or
// column-numbered pictures on program and preview, trigger something on the engine, step whole
// frame periods, then read the mix state and the last composed frames. Transition tests first set
// the clock to the start the engine recorded, so a number of steps stands for an exact progress.
// Overlay and black fades are counted in ticks from the moment they are switched.
constexpr Px kRed{200, 40, 40, 255};
constexpr Px kBlue{40, 40, 200, 255};
constexpr Px kGreen{30, 190, 60, 255};
constexpr Px kBlack{0, 0, 0, 255};

// (a * (256 - w) + b * w) >> 8 per byte, the dissolve at weight w / 256.
Px mixed(Px a, Px b, std::uint32_t w) {
    Px out{};
    // The two weights add up to 256, so a byte equal in both pictures survives unchanged, alpha
    // 255 included; w must not exceed 256. At w = 247 the red byte from kRed to kBlue is (200 * 9
    // + 40 * 247) >> 8 = 11680 >> 8 = 45.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((a[i] * (256 - w) + b[i] * w) >> 8);
    return out;
}

TEST(MixerProgram, BlackWithoutAProgramOrWithoutItsPicture) {
    Rig r;
    r.tick();
    EXPECT_EQ(px(r.program(), 10, 10), kBlack);
    EXPECT_EQ(px(r.preview(), 10, 10), kBlack) << "no preview yet";

    // An input whose runtime never delivered a picture.
    auto a = r.add("A");
    r.engine.runtime(a)->frame.put(nullptr);
    r.on_air(a);
    r.step();
    EXPECT_EQ(r.mix().program, a);
    EXPECT_EQ(px(r.program(), 199, 99), kBlack);
}

TEST(MixerProgram, AProgramOfTheCanvasSizeIsPlacedAsItIsAndOthersAreStretchedOverBlack) {
    Rig r;
    // Canvas-sized with transparent pixels: they stay transparent.
    Frame half = solid(200, 100, kRed);
    // Byte 3 is the first alpha and 8 bytes are two pixels, so on this even width the even columns
    // become transparent while their colour bytes stay red. Blending over black would change them,
    // and the whole-frame comparison below would notice.
    for (std::size_t i = 3; i < half.data.size(); i += 8) half.data[i] = 0;
    auto a = r.add("A", half);
    r.on_air(a);
    r.step();
    EXPECT_EQ(r.program(), half);

    // A smaller picture fills the canvas, and its transparency shows black beneath.
    Frame small = solid(20, 10, Px{10, 20, 30, 0});
    // Only source pixel (0, 0) is opaque. Scaled by 200 / 20 = 10 it covers canvas pixels 0 to 9
    // both ways, so (9, 9) still shows it and (10, 10), taken from source pixel (1, 1), is already
    // black. A smoothing scaler would fail here.
    small.data[0] = 90;
    small.data[3] = 255;  // the top-left pixel is opaque
    r.put(a, small);
    r.step();
    EXPECT_EQ(r.program().width, 200u);
    EXPECT_EQ(px(r.program(), 0, 0), (Px{90, 20, 30, 255}));
    EXPECT_EQ(px(r.program(), 9, 9), (Px{90, 20, 30, 255}));
    EXPECT_EQ(px(r.program(), 10, 10), kBlack);
    EXPECT_EQ(px(r.program(), 199, 99), kBlack);
}

TEST(MixerTransition, AOneSecondFadeTakesOnTheTickWhereOneSecondHasElapsed) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(200, 100, kBlue));
    r.on_air(a, b);
    r.engine.transition(TransitionKind::Fade, 1000ms);
    // Ties the rig's clock to the start the engine recorded; n steps from here are then n periods
    // into the fade.
    r.now = r.mix().transition->start;

    r.step(29);
    ASSERT_EQ(r.mix().program, a) << "29 ticks are 0.967 s";
    ASSERT_TRUE(r.mix().transition);
    // p = 29/30: weight truncate(0.9667 * 256) = 247.
    EXPECT_EQ(px(r.program(), 100, 50), mixed(kRed, kBlue, 247));
    EXPECT_EQ(px(r.preview(), 100, 50), kBlue);

    r.step();
    auto m = r.mix();
    EXPECT_EQ(m.program, b);
    EXPECT_EQ(m.preview, a);
    EXPECT_EQ(m.transition, std::nullopt);
    EXPECT_EQ(px(r.program(), 100, 50), kBlue);
    EXPECT_EQ(px(r.preview(), 100, 50), kRed);
}

TEST(MixerTransition, AFewMillisecondsTakeOnTheNextTick) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(200, 100, kBlue));
    r.on_air(a, b);
    r.engine.transition(TransitionKind::Wipe, 3ms);
    r.now = r.mix().transition->start;
    r.step();
    EXPECT_EQ(r.mix().program, b);
    EXPECT_EQ(px(r.program(), 0, 0), kBlue);
}

// Every kind at p = 0.5 from a picture whose columns carry their number in red to one whose columns
// carry it in green, on a 200 x 100 canvas.
TEST(MixerTransition, GeometryOfEveryKindHalfWay) {
    const Frame from = columns(200, 100, 0);
    const Frame to = columns(200, 100, 1);
    auto red = [](std::uint32_t x) { return Px{static_cast<std::uint8_t>(x), 0, 0, 255}; };
    auto green = [](std::uint32_t x) { return Px{0, static_cast<std::uint8_t>(x), 0, 255}; };

    struct Case {
        TransitionKind kind;
        // What column x of row 50 shows.
        std::function<Px(std::uint32_t)> row;
    };
    const Case cases[] = {
        // Half of each: weight truncate(0.5 * 256) = 128.
        {TransitionKind::Fade, [&](std::uint32_t x) { return mixed(red(x), green(x), 128); }},
        {TransitionKind::Wipe, [&](std::uint32_t x) { return x < 100 ? green(x) : red(x); }},
        // The right half of the old picture on the left, the left half of the new one on the right.
        {TransitionKind::Slide, [&](std::uint32_t x) { return x < 100 ? red(x + 100) : green(x - 100); }},
        // The new picture 60 % wide at the centre (columns 40 to 159, its own columns stretched by
        // 1 / 0.6), at opacity 0.5 (alpha 127 over 255).
        {TransitionKind::Zoom,
         [&](std::uint32_t x) {
             if (x < 40 || x >= 160) return red(x);
             Px n = green((x - 40) * 200 / 120), o = red(x), out{};
             // Column 100 shows new column 60 * 200 / 120 = 100: green is 100 * 127 / 255 = 49 and
             // red 100 * 128 / 255 = 50, both truncated.
             for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>((n[i] * 127 + o[i] * 128) / 255);
             out[3] = 255;
             return out;
         }},
        // The middle half of the columns from the new picture.
        {TransitionKind::BarnDoor, [&](std::uint32_t x) { return x >= 50 && x < 150 ? green(x) : red(x); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.kind)));
        Rig r;
        auto a = r.add("A", from);
        auto b = r.add("B", to);
        r.on_air(a, b);
        r.engine.transition(c.kind, 1000ms);
        // One period short of the middle, because step() moves the clock before it ticks; the
        // frame is then composed at exactly 500 ms.
        r.now = r.mix().transition->start + 500ms - r.period();
        r.step();
        const Frame& p = r.program();
        // Counts all mismatching columns but reports only the first three, so a broken kind does
        // not flood the log.
        int wrong = 0;
        for (std::uint32_t x = 0; x < 200; ++x)
            if (px(p, x, 50) != c.row(x) && ++wrong < 4) ADD_FAILURE() << "column " << x;
        EXPECT_EQ(wrong, 0);
        // Row 50 alone cannot show the height: 0.6 * 100 = 60 rows, starting at (100 - 60) / 2 =
        // 20.
        if (c.kind == TransitionKind::Zoom) {
            // Rows 20 to 79 hold the new picture.
            EXPECT_EQ(px(p, 100, 19), red(100));
            EXPECT_NE(px(p, 100, 20), red(100));
            EXPECT_NE(px(p, 100, 79), red(100));
            EXPECT_EQ(px(p, 100, 80), red(100));
        }
        if (c.kind == TransitionKind::Slide) {
            EXPECT_EQ(px(p, 0, 0), red(100)) << "every row slides";
        }
    }
}

// The open middle is columns 50 to 149. Blue at (149, 99), on the last row, needs the 20 x 10
// picture scaled to the canvas before the middle is taken from it.
TEST(MixerTransition, BarnDoorFitsASmallerNewPictureToTheCanvasFirst) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(20, 10, kBlue));
    r.on_air(a, b);
    r.engine.transition(TransitionKind::BarnDoor, 1000ms);
    r.now = r.mix().transition->start + 500ms - r.period();
    r.step();
    EXPECT_EQ(px(r.program(), 49, 50), kRed);
    EXPECT_EQ(px(r.program(), 50, 50), kBlue);
    EXPECT_EQ(px(r.program(), 149, 99), kBlue);
    EXPECT_EQ(px(r.program(), 150, 50), kRed);
}

TEST(MixerTransition, AFileLeavingProgramIsPausedUnlessAnActiveOverlayShowsIt) {
    auto clip = rig::temp_dir("fade") / "clip.mkv";
    rig::make_clip(clip, 2.0);
    for (bool on_overlay : {false, true}) {
        SCOPED_TRACE(on_overlay ? "on an overlay" : "off air");
        Rig r;
        auto file = r.engine.add_input(rig::file("File", clip, true));
        auto b = r.add("B", solid(200, 100, kBlue));
        r.on_air(file, b);
        auto runtime = r.engine.runtime(file);
        ASSERT_TRUE(rig::reaches(*runtime, GST_STATE_PLAYING));
        if (on_overlay) {
            r.engine.toggle_overlay(3, file);
            r.step();
        }

        r.engine.transition(TransitionKind::Fade, 1000ms);
        r.now = r.mix().transition->start;
        r.step(30);
        ASSERT_EQ(r.mix().program, b);
        // Program and overlay share one runtime, so pausing it would freeze the picture on the
        // overlay as well.
        EXPECT_EQ(rig::state_of(*runtime), on_overlay ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    }
}

TEST(MixerTbar, AQuarterWayBarIsAQuarterDissolveTowardThePreview) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(200, 100, kBlue));
    r.on_air(a, b);
    r.engine.set_tbar(0.25f);
    r.step();
    EXPECT_EQ(px(r.program(), 7, 7), mixed(kRed, kBlue, 64));
    EXPECT_EQ(r.mix().program, a) << "the bar only blends";
    EXPECT_EQ(px(r.preview(), 7, 7), kBlue);
}

TEST(MixerOverlay, SwitchedOffItFadesOutInHalfASecondAndLosesItsInputAndSwitchedOnAgainItResumes) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto c = r.add("C", solid(200, 100, kGreen));
    r.on_air(a);
    r.engine.toggle_overlay(2, c);

    // A fade of half a second is 15 ticks at 30 fps, and the first tick after switching on already
    // counts as one of them.
    r.step();
    EXPECT_FLOAT_EQ(r.mix().overlays[2].opacity, 1.0f / 15);
    r.step(14);
    ASSERT_FLOAT_EQ(r.mix().overlays[2].opacity, 1.0f) << "half a second at 30 fps";
    EXPECT_EQ(px(r.program(), 5, 5), kGreen);

    r.engine.toggle_overlay(2, c);  // off
    r.step(6);
    const float fading = r.mix().overlays[2].opacity;
    EXPECT_NEAR(fading, 9.0f / 15, 1e-5);
    EXPECT_EQ(r.mix().overlays[2].input, c) << "still assigned while it fades";
    // Drawn at its current opacity.
    const auto alpha = static_cast<std::uint32_t>(fading * 255.0f);
    // Worked out from the opacity actually reached, since truncating about 0.6 * 255 may give 152
    // or 153 depending on float rounding. With 153 the red byte is (30 * 153 + 200 * 102) / 255 =
    // 98.
    Px want{};
    for (int i = 0; i < 3; ++i) want[i] = static_cast<std::uint8_t>((kGreen[i] * alpha + kRed[i] * (255 - alpha)) / 255);
    want[3] = 255;
    EXPECT_EQ(px(r.program(), 5, 5), want);

    r.engine.toggle_overlay(2, c);  // on again, from where it stands
    r.step();
    EXPECT_NEAR(r.mix().overlays[2].opacity, fading + 1.0f / 15, 1e-5);
    // 9/15 plus seven steps would be 16/15, so the value has to be capped, which is why the next
    // line can compare with exactly 1.
    r.step(6);
    EXPECT_EQ(r.mix().overlays[2].opacity, 1.0f);

    r.engine.overlay_off(2);
    r.step(14);
    EXPECT_EQ(r.mix().overlays[2].input, c);
    // Half a second, give or take the rounding of 2/30 in 32 bits.
    r.step(2);
    EXPECT_EQ(r.mix().overlays[2].input, std::nullopt) << "gone once faded out";
    EXPECT_EQ(r.mix().overlays[2].opacity, 0.0f);
    EXPECT_EQ(px(r.program(), 5, 5), kRed);
}

TEST(MixerOverlay, TopRightCoversItsRectangleOnA1080pCanvas) {
    Rig r(VideoSettings{1920, 1080, 30});
    auto a = r.add("A", solid(1920, 1080, kRed));
    auto c = r.add("C", solid(1920, 1080, kGreen));
    r.config(c, [](InputConfig& cfg) { cfg.overlay_position = OverlayPosition::TopRight; });
    r.on_air(a);
    r.engine.toggle_overlay(0, c);
    r.step(15);

    const Frame& p = r.program();
    // The box starts inside out so that the first green pixel sets all four sides; x1 and y1 are
    // one past the last green column and row.
    std::uint32_t x0 = 1920, y0 = 1080, x1 = 0, y1 = 0;
    std::size_t green = 0;
    for (std::uint32_t y = 0; y < 1080; ++y)
        for (std::uint32_t x = 0; x < 1920; ++x) {
            Px v = px(p, x, y);
            if (v == kGreen) {
                ++green;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            } else {
                // Pure red everywhere else rules out a blended edge; ASSERT leaves at the first
                // wrong pixel.
                ASSERT_EQ(v, kRed) << x << "," << y;
            }
        }
    EXPECT_EQ(x0, 1248u);
    EXPECT_EQ(y0, 32u);
    EXPECT_EQ(x1 - x0, 614u);
    EXPECT_EQ(y1 - y0, 346u);
    // A count equal to the box area shows that the rectangle is filled without holes.
    EXPECT_EQ(green, 614u * 346u);
}

TEST(MixerOverlay, LaterSlotsCoverEarlierOnesAndAnOverlayWithoutAPictureIsSkipped) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(200, 100, kBlue));
    auto c = r.add("C", solid(200, 100, kGreen));
    auto empty = r.add("Empty");
    r.engine.runtime(empty)->frame.put(nullptr);
    r.on_air(a);
    r.engine.toggle_overlay(5, b);
    // Slot 1 is switched on after slot 5, so blue on top shows that the slot number decides and
    // not the order of switching on.
    r.engine.toggle_overlay(1, c);
    r.engine.toggle_overlay(7, empty);
    r.engine.toggle_overlay(6, 999);  // no such input
    r.step(15);
    // Slots 6 and 7 lie above blue; had either been drawn as black, this pixel would show it.
    EXPECT_EQ(px(r.program(), 100, 50), kBlue);
}

TEST(MixerFadeToBlack, ReachesBlackInHalfASecondKeepingAlphaAndFadesBack) {
    Rig r;
    Frame picture = solid(200, 100, Px{200, 100, 50, 128});
    auto a = r.add("A", picture);
    r.on_air(a);
    r.engine.toggle_ftb();

    r.step(14);
    Px almost = px(r.program(), 3, 3);
    EXPECT_GT(almost[0], 0) << "not yet black after 14 ticks";
    EXPECT_LT(almost[0], 200);
    r.step();
    EXPECT_FLOAT_EQ(r.mix().ftb_level, 1.0f);
    EXPECT_EQ(px(r.program(), 3, 3), (Px{0, 0, 0, 128}));
    EXPECT_EQ(px(r.preview(), 3, 3), (Px{200, 100, 50, 128})) << "the preview never fades";

    r.engine.toggle_ftb();
    r.step(14);
    EXPECT_NE(r.program(), picture);
    // Two steps cover the last 1/15 and any float remainder; the level stops at exactly 0 and the
    // picture returns byte for byte.
    r.step(2);
    EXPECT_EQ(r.mix().ftb_level, 0.0f);
    EXPECT_EQ(r.program(), picture);
}

TEST(MixerPreview, ShowsThePreviewInputWithoutOverlaysOrFade) {
    Rig r;
    auto a = r.add("A", solid(200, 100, kRed));
    auto b = r.add("B", solid(20, 10, kBlue));
    auto c = r.add("C", solid(200, 100, kGreen));
    r.on_air(a, b);
    r.engine.toggle_overlay(0, c);
    r.step(15);
    EXPECT_EQ(px(r.program(), 0, 0), kGreen);
    // The preview is the input's own picture, not placed on the canvas.
    EXPECT_EQ(r.preview(), solid(20, 10, kBlue));
}

}  // namespace
