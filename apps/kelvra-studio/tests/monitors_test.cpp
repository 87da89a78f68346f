// What each tick publishes: monitor and thumbnail sizes, the thumbnail cadence, the multiview layout
// and the Live / Off / End events, on a stepped clock.
#include <gtest/gtest.h>

#include "engine/monitors.hpp"
#include "mixer_rig.hpp"

using namespace mixrig;

namespace {

// Borders are compared with exact equality, so these must match byte for byte what the mixer
// paints.
constexpr Px kRed{224, 48, 58, 255};    // program border
constexpr Px kGreen{34, 180, 90, 255};  // preview border

// Taking empties the queue, so a call returns what was raised since the one before it. The tests
// compare whole lists, which catches extra events and a wrong order as well as absent ones.
std::vector<EngineEvent> events(Rig& r) { return r.engine.take_events(); }

TEST(MonitorFit, SizesKeepTheCanvasShapeAndAreEven) {
    struct Case {
        std::uint32_t w, h;
        PictureSize monitor, thumb;
    };
    // The numbers follow from rounding the height down to even, then deriving the width from that
    // height and rounding it down to even too. For 720x576 at 224: 224 * 576 / 720 = 179.2 gives
    // 178, and 178 * 720 / 576 = 222.5 gives 222, so the width can end below the one asked for.
    const Case cases[] = {
        {1280, 720, {640, 360}, {224, 126}},  {1920, 1080, {640, 360}, {224, 126}},
        {720, 576, {640, 512}, {222, 178}},   {1080, 1920, {638, 1136}, {222, 398}},
        {720, 480, {638, 426}, {222, 148}},   {8000, 10, {2, 2}, {2, 2}},  // no whole row fits: the smallest picture
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit(640, c.w, c.h), c.monitor) << c.w << "x" << c.h;
        EXPECT_EQ(fit(224, c.w, c.h), c.thumb) << c.w << "x" << c.h;
    }
}

TEST(Monitors, EveryTickPublishesScaledMonitorsAndTheFullProgramWithoutAMultiview) {
    Rig r(VideoSettings{1280, 720, 30});
    auto a = r.add("A", solid(1280, 720, {200, 40, 40, 255}));
    r.on_air(a);
    r.step();
    // The state is copied out and the lock let go at the end of this statement, so `m` keeps the
    // first tick's values and the later step can publish.
    auto m = *r.shared().monitors.lock();
    EXPECT_EQ(m.ticks, 1u);
    ASSERT_TRUE(m.program && m.preview);
    EXPECT_EQ(std::pair(m.program->width, m.program->height), std::pair(640u, 360u));
    EXPECT_EQ(px(*m.program, 320, 180), (Px{200, 40, 40, 255}));
    EXPECT_EQ(m.program_full.get(), r.mixer.last().program.get()) << "shared, not copied";
    EXPECT_EQ(m.multiview, nullptr);
    r.step(2);
    EXPECT_EQ(r.shared().monitors.lock()->ticks, 3u);
}

TEST(Monitors, ThumbnailsAreRebuiltEveryFourthTickAndOnlyForInputsWithAPicture) {
    Rig r;
    auto a = r.add("A", solid(200, 100, {10, 20, 30, 255}));
    auto blank = r.add("B");
    // With a null picture B must be left out of the map rather than get an empty thumbnail, hence
    // the size of 1 below.
    r.engine.runtime(blank)->frame.put(nullptr);
    r.step();  // tick 0
    auto thumbs = r.shared().monitors.lock()->thumbs;
    ASSERT_EQ(thumbs.size(), 1u);
    ASSERT_TRUE(thumbs.contains(a));
    // 224 * 100 / 200 = 112: a picture narrower than the thumbnail is scaled up to its width.
    EXPECT_EQ(std::pair(thumbs[a]->width, thumbs[a]->height), std::pair(224u, 112u));

    auto c = r.add("C", solid(200, 100, {1, 2, 3, 255}));
    // C arrived after the build on tick 0, so ticks 1 to 3 still publish the old set and tick 4 is
    // the first to show it.
    for (int t = 1; t < 4; ++t) {
        r.step();
        EXPECT_FALSE(r.shared().monitors.lock()->thumbs.contains(c)) << "tick " << t;
    }
    // With A removed between two builds, the same rebuild has to bring C in and drop A.
    r.engine.remove_input(a);
    r.step();  // tick 4
    thumbs = r.shared().monitors.lock()->thumbs;
    EXPECT_TRUE(thumbs.contains(c));
    EXPECT_FALSE(thumbs.contains(a));
    EXPECT_EQ(px(*thumbs[c], 5, 5), (Px{1, 2, 3, 255}));
}

TEST(Monitors, AThumbnailShowsTheInputWithItsEffectsOnlyWhenTheTickUsedIt) {
    Rig r;
    auto used = r.add("U", solid(200, 100, {100, 100, 100, 255}));
    auto idle = r.add("I", solid(200, 100, {100, 100, 100, 255}));
    // Both inputs have the same picture and the same brightness change, so only their use in the
    // tick can make the thumbnails differ.
    for (auto id : {used, idle}) r.config(id, [](InputConfig& c) { c.effects.color.enabled = true; c.effects.color.brightness = 0.5f; });
    r.on_air(used);
    r.step();
    auto thumbs = r.shared().monitors.lock()->thumbs;
    EXPECT_NE(px(*thumbs[used], 5, 5), (Px{100, 100, 100, 255}));
    EXPECT_EQ(px(*thumbs[idle], 5, 5), (Px{100, 100, 100, 255}));
}

// 1080p, 10 video inputs and 2 microphones; input k shows the colour (k, 10 + k, 20 + k).
struct MultiviewRig {
    MultiviewRig() : r(VideoSettings{1920, 1080, 30}) {
        for (int k = 0; k < 12; ++k) {
            auto id = r.add("in" + std::to_string(k), solid(16, 9, colour(k)));
            ids.push_back(id);
            // The microphones keep their solid picture, so a tile drawn for one would show a
            // colour the tests can search for.
            if (k == 1 || k == 4)
                r.config(id, [](InputConfig& c) { c.kind = SourceKind{SourceKind::Microphone{}}; });
        }
        // Without this flag the tick leaves the multiview null, and view() would dereference a
        // null pointer.
        r.shared().multiview_wanted.store(true);
    }
    static Px colour(int k) { return {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(10 + k), static_cast<std::uint8_t>(20 + k), 255}; }
    const Frame& view() { return *r.mixer.last().multiview; }
    Rig r;
    std::vector<std::uint64_t> ids;
};

// Pixel edges of a box as Frame::draw rounds them.
int edge(float f, int size) { return static_cast<int>(std::lround(f * static_cast<float>(size))); }

TEST(Multiview, BoxesTilesAndBordersAt1080p) {
    MultiviewRig m;
    m.r.on_air(m.ids[0], m.ids[2]);
    m.r.step();
    ASSERT_TRUE(m.r.mixer.last().multiview);
    const Frame& v = m.view();
    ASSERT_EQ(std::pair(v.width, v.height), std::pair(1920u, 1080u));
    EXPECT_EQ(m.r.shared().monitors.lock()->multiview, m.r.mixer.last().multiview);

    EXPECT_EQ(px(v, 5, 5), (Px{12, 14, 18, 255})) << "background";
    // Preview box from (19, 22), 931 x 524: green bars 6 pixels thick over the picture's edges.
    EXPECT_EQ(px(v, 19, 300), kGreen);
    EXPECT_EQ(px(v, 24, 300), kGreen);
    EXPECT_EQ(px(v, 27, 300), MultiviewRig::colour(2));
    EXPECT_EQ(px(v, 400, 22), kGreen);
    EXPECT_EQ(px(v, 400, 27), kGreen);
    EXPECT_EQ(px(v, 400, 30), MultiviewRig::colour(2));
    // The box covers columns 19 to 949 and rows 22 to 545, so x 949 is its last column and row 544
    // lies in the bottom bar, rows 540 to 545.
    EXPECT_EQ(px(v, 19 + 930, 300), kGreen);
    EXPECT_EQ(px(v, 400, 544), kGreen);
    EXPECT_EQ(px(v, 18, 300), (Px{12, 14, 18, 255}));
    // Program box.
    EXPECT_EQ(px(v, edge(0.505f, 1920) + 2, 300), kRed);
    EXPECT_EQ(px(v, 1400, 300), MultiviewRig::colour(0));

    // Tiles: the video inputs in order, microphones skipped, the last two video inputs left out.
    const int video[] = {0, 2, 3, 5, 6, 7, 8, 9};
    const float xs[] = {0.01f, 0.2575f, 0.505f, 0.7525f};
    for (int i = 0; i < 8; ++i) {
        // Two rows of four. Tile 0 starts at (19, 572) and measures 456 by 238, so its centre is
        // (247, 691); tile 5 starts at (494, 826).
        const int x = edge(xs[i % 4], 1920), y = edge(i < 4 ? 0.53f : 0.765f, 1080);
        const int cx = x + edge(0.2375f, 1920) / 2, cy = y + edge(0.22f, 1080) / 2;
        EXPECT_EQ(px(v, cx, cy), MultiviewRig::colour(video[i])) << "tile " << i;
        // A tile that is on neither program nor preview has no border, so its own colour is
        // expected right up to its edge.
        const Px want_border = video[i] == 0 ? kRed : video[i] == 2 ? kGreen : MultiviewRig::colour(video[i]);
        EXPECT_EQ(px(v, x + 2, cy), want_border) << "tile " << i;
        EXPECT_EQ(px(v, cx, y + 2), want_border) << "tile " << i;
        EXPECT_EQ(px(v, x + 9, cy), MultiviewRig::colour(video[i])) << "tile " << i;
    }
    // A tile is far larger than 7 pixels either way, so this coarse grid cannot step over one that
    // should not be there.
    for (std::uint32_t y = 0; y < v.height; y += 7)
        for (std::uint32_t x = 0; x < v.width; x += 7)
            for (int k : {1, 4, 10, 11}) ASSERT_NE(px(v, x, y), MultiviewRig::colour(k)) << x << "," << y;
}

TEST(Multiview, AnInputOnProgramAndPreviewHasTheRedBorderOnlyAndClearingTheWishStopsIt) {
    MultiviewRig m;
    m.r.on_air(m.ids[0]);
    // Given one input, on_air leaves it on preview as well. The red border below proves something
    // only while that holds, so it is asserted first.
    ASSERT_EQ(m.r.mix().preview, m.ids[0]);
    m.r.step();
    const int x = edge(0.01f, 1920), cy = edge(0.53f, 1080) + 100;
    EXPECT_EQ(px(m.view(), x + 2, cy), kRed);

    m.r.shared().multiview_wanted.store(false);
    m.r.step();
    // The next tick has to replace the picture with null; otherwise a frozen view would stay
    // published.
    EXPECT_EQ(m.r.mixer.last().multiview, nullptr);
    EXPECT_EQ(m.r.shared().monitors.lock()->multiview, nullptr);
}

TEST(EngineEvents, CutsFadesAndRemovalRaiseLiveAndOffOnTheTickTheProgramChanges) {
    Rig r;
    auto a = r.add("A", solid(200, 100, {200, 0, 0, 255}));
    auto b = r.add("B", solid(200, 100, {0, 0, 200, 255}));
    r.step();
    EXPECT_TRUE(events(r).empty());

    r.on_air(a, b);
    EXPECT_TRUE(events(r).empty()) << "queued by the mixer, not by the call";
    r.step();
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::Live{a}})) << "the first program raises Live alone";

    r.engine.transition(TransitionKind::Cut, 0ms);
    r.step();
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::Off{a}, event::Live{b}}));

    r.engine.transition(TransitionKind::Fade, 2000ms);
    // Setting the stepped clock to the start the engine recorded makes the tick count exact: 59
    // ticks stay inside the 2000 ms and the sixtieth ends the fade.
    r.now = r.mix().transition->start;
    r.step(59);
    EXPECT_TRUE(events(r).empty()) << "not while the fade runs";
    r.step();
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::Off{b}, event::Live{a}}));
    r.step(3);
    EXPECT_TRUE(events(r).empty());

    // Taking away the input on program raises Off alone, with no Live, as no other input goes on
    // air in its place.
    r.engine.remove_input(a);
    r.step();
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::Off{a}}));
}

TEST(EngineEvents, AFileThatEndsOnProgramRaisesEndOnceAndStaysOnProgram) {
    auto dir = rig::temp_dir("end");
    rig::make_clip(dir / "clip.mkv", 0.4);
    Rig r(rig::kCanvas);
    auto id = r.engine.add_input(rig::file("clip", dir / "clip.mkv"));
    r.on_air(id);
    r.step();
    // The list holds no End, so this first tick has to run before the clip has played out.
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::Live{id}}));
    auto runtime = r.engine.runtime(id);
    // The file plays in real time, not on the stepped clock, so the test waits for the flag
    // without ticking. The End event then comes from the next tick.
    ASSERT_TRUE(rig::wait_until([&] { return runtime->finished.load(); }));
    r.step();
    EXPECT_EQ(events(r), (std::vector<EngineEvent>{event::End{id}}));
    r.step(5);
    EXPECT_TRUE(events(r).empty());
    EXPECT_EQ(r.mix().program, id);
}

}  // namespace
