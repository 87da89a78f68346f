// What an input shows in one tick: submix selection, layers, nesting depth, and effects worked out
// once per input per tick.
#include <gtest/gtest.h>

#include "engine/resolve.hpp"
#include "mixer_rig.hpp"

using namespace mixrig;

namespace {

// Checks which picture an input resolves to, mostly by filling one tick's inputs by hand and
// calling resolve_picture directly; the last two tests go through a whole mixer. A table stands
// for one tick: what was resolved once is kept and served again, so the order of resolve calls
// within a test is part of what it checks, and a case that must start fresh builds its own table.
// Pictures are 40 x 20 with the shade in red, so a strip a tenth wide is 4 columns.
constexpr std::uint32_t W = 40;
constexpr std::uint32_t H = 20;

// A picture of one shade: red holds the shade, so every input's picture is told apart at a glance.
Frame shade(std::uint8_t n) { return solid(W, H, Px{n, 0, 0, 255}); }

// One tick's inputs, with ids handed out from 1 in the order of adding. Submixes and layers refer
// to other inputs by name, so a config may name an input that is added later.
struct Table {
    TickInputs tick;
    std::uint64_t next = 1;

    std::uint64_t add(const std::string& name, std::optional<Frame> picture, std::function<void(InputConfig&)> edit = {}) {
        InputConfig config = InputConfig::new_(name, SourceKind::TestPattern{});
        if (edit) edit(config);
        std::uint64_t id = next++;
        tick.add(id, picture ? std::make_shared<const Frame>(*picture) : nullptr, std::move(config));
        return id;
    }
    FrameRef resolve(std::uint64_t id) { return resolve_picture(tick, id, 0, {}); }
};

SubMix submix(std::vector<std::string> sources, std::uint64_t active) { return SubMix{std::move(sources), active}; }

LayerConfig layer(std::string source, float x, float w = 0.1f) { return LayerConfig{std::move(source), {x, 0.0f, w, 1.0f}}; }

// Samples the middle row; fx must be below 1. A strip from 0.1 to 0.2 is columns 4 to 7, and its
// middle 0.15 reads about column 6.
std::uint8_t red_at(const Frame& f, float fx) { return px(f, static_cast<std::uint32_t>(fx * W), H / 2)[0]; }

TEST(MixerResolve, ASubmixShowsItsActiveSourceAndOtherwiseNothing) {
    struct Case {
        std::string what;
        SubMix mix;
        std::optional<std::uint8_t> shows;
    };
    const Case cases[] = {
        {"the active source", submix({"One", "Two"}, 1), 2},
        {"itself", submix({"Mix", "One"}, 0), std::nullopt},
        {"an unknown name", submix({"Nobody"}, 0), std::nullopt},
        {"an index past the end", submix({"One", "Two"}, 2), std::nullopt},
        {"an empty list", submix({}, 0), std::nullopt},
        {"a source without a picture", submix({"Blank"}, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        t.add("One", shade(1));
        t.add("Two", shade(2));
        t.add("Blank", std::nullopt);
        // Mix has a shade of its own, 9, so a null result also shows that a submix without a
        // usable source does not fall back to its own picture.
        auto m = t.add("Mix", shade(9), [&](InputConfig& cfg) { cfg.submix = c.mix; });
        FrameRef got = t.resolve(m);
        if (!c.shows) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(px(*got, 0, 0)[0], *c.shows);
        }
    }
}

TEST(MixerResolve, UnknownInputsAndInputsWithoutAPictureResolveToNothing) {
    Table t;
    auto blank = t.add("Blank", std::nullopt);
    EXPECT_EQ(t.resolve(blank), nullptr);
    EXPECT_EQ(t.resolve(77), nullptr);
}

TEST(MixerResolve, NamesSharedByTwoInputsBelongToTheFirst) {
    Table t;
    t.add("Cam", shade(1));
    t.add("Cam", shade(2));
    auto m = t.add("Mix", shade(9), [](InputConfig& cfg) { cfg.submix = submix({"Cam"}, 0); });
    EXPECT_EQ(px(*t.resolve(m), 0, 0)[0], 1);
}

TEST(MixerResolve, OnlyTheFirstFourLayersAreDrawnAndOneNamingItselfIsSkippedButCounted) {
    Table t;
    for (int i = 1; i <= 6; ++i) t.add("L" + std::to_string(i), shade(static_cast<std::uint8_t>(10 * i)));
    auto six = t.add("Six", shade(1), [](InputConfig& cfg) {
        for (int i = 0; i < 6; ++i) cfg.layers.push_back(layer("L" + std::to_string(i + 1), 0.1f * i));
    });
    auto selfish = t.add("Selfish", shade(2), [](InputConfig& cfg) {
        cfg.layers = {layer("Selfish", 0.0f), layer("Nobody", 0.1f), layer("L1", 0.2f), layer("L2", 0.3f), layer("L3", 0.4f)};
    });

    const Frame& a = *t.resolve(six);
    // Layers five and six would have shown 50 and 60; strips 4 and 5 show the base shade 1
    // instead, and strip 6 lies under no layer.
    const std::uint8_t want_six[] = {10, 20, 30, 40, 1, 1, 1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(red_at(a, 0.1f * i + 0.05f), want_six[i]) << "strip " << i;

    const Frame& b = *t.resolve(selfish);
    // Selfish and Nobody draw nothing yet use up two of the four places, so L1 and L2 are the last
    // ones drawn and L3, in fifth place, leaves shade 2.
    const std::uint8_t want_selfish[] = {2, 2, 10, 20, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(red_at(b, 0.1f * i + 0.05f), want_selfish[i]) << "strip " << i;
}

TEST(MixerResolve, LayersAreDrawnIntoACopyNeverIntoTheSharedPicture) {
    Table t;
    t.add("Top", shade(50));
    auto base = std::make_shared<const Frame>(shade(1));
    InputConfig config = InputConfig::new_("Base", SourceKind::TestPattern{});
    // The layer covers the whole base, so had it been drawn in place no pixel of base would still
    // read 1.
    config.layers = {layer("Top", 0.0f, 1.0f)};
    t.tick.add(9, base, config);
    FrameRef got = resolve_picture(t.tick, 9, 0, {});
    EXPECT_EQ(px(*got, 0, 0)[0], 50);
    EXPECT_EQ(px(*base, 0, 0)[0], 1);
}

// A shows B as its left half, B shows C as its left half, C shows D as its left half.
TEST(MixerResolve, LayersNestTwoLevelsDeep) {
    // In A's 40 columns, C ends up in 0 to 9, B shows from 10 to 19 and A itself from 20 on; D,
    // where it is shown, holds 0 to 4.
    auto chain = [](Table& t) {
        auto half = [](const char* source) { return LayerConfig{source, {0.0f, 0.0f, 0.5f, 1.0f}}; };
        t.add("D", shade(4));
        auto c = t.add("C", shade(3), [&](InputConfig& cfg) { cfg.layers = {half("D")}; });
        t.add("B", shade(2), [&](InputConfig& cfg) { cfg.layers = {half("C")}; });
        auto a = t.add("A", shade(1), [&](InputConfig& cfg) { cfg.layers = {half("B")}; });
        return std::pair{a, c};
    };
    {
        Table t;
        auto [a, c] = chain(t);
        // The returned FrameRef is gone after this line; the reference stays valid because the
        // table's tick keeps what it resolved, so it must not outlive t.
        const Frame& pic = *t.resolve(a);
        // Left to right in eighths: B's left half holds C, and C inside A shows no D.
        EXPECT_EQ(red_at(pic, 0.05f), 3);
        EXPECT_EQ(red_at(pic, 0.2f), 3);
        EXPECT_EQ(red_at(pic, 0.3f), 2);
        EXPECT_EQ(red_at(pic, 0.7f), 1);
        // C was worked out at the deepest level; later consumers in the same tick get that picture.
        EXPECT_EQ(red_at(*t.resolve(c), 0.1f), 3);
    }
    {
        Table t;
        auto [a, c] = chain(t);
        // Resolved first, C is at the top level and has room for D. A then takes that stored
        // picture, so D shows three levels down although A alone would not reach it.
        EXPECT_EQ(red_at(*t.resolve(c), 0.1f), 4) << "on its own C shows its layer";
        EXPECT_EQ(red_at(*t.resolve(a), 0.05f), 4) << "and that picture serves A later in the tick";
    }
}

TEST(MixerResolve, SubmixesNamingEachOtherEnd) {
    Table t;
    auto a = t.add("A", shade(1), [](InputConfig& cfg) { cfg.submix = submix({"B"}, 0); });
    auto b = t.add("B", shade(2), [](InputConfig& cfg) { cfg.submix = submix({"A"}, 0); });
    // A shows B, and B inside A shows A's own newest picture.
    EXPECT_EQ(px(*t.resolve(a), 0, 0)[0], 1);
    // Still shade 1, because B was worked out inside A and is served from there. Resolved first, B
    // would by the same rule have shown its own 2.
    EXPECT_EQ(px(*t.resolve(b), 0, 0)[0], 1);
}

TEST(MixerResolve, NeutralEffectsShareTheNewestPictureAndOthersGoThroughTheStage) {
    int calls = 0;
    EffectsStage stage = [&](const FrameRef& picture, const effects::Effects& fx) {
        ++calls;
        auto out = std::make_shared<Frame>(*picture);
        // Writes the blur into the first byte, which makes both the stage's output and the effects
        // it received visible in one pixel.
        out->data[0] = static_cast<std::uint8_t>(fx.blur);
        return FrameRef(out);
    };
    TickInputs tick;
    auto raw = std::make_shared<const Frame>(shade(7));
    tick.add(1, raw, InputConfig::new_("Plain", SourceKind::TestPattern{}));
    InputConfig blurred = InputConfig::new_("Blurred", SourceKind::TestPattern{});
    blurred.effects.blur = 42.0f;
    tick.add(2, raw, blurred);

    EXPECT_EQ(resolve_picture(tick, 1, 0, stage), raw) << "shared, not copied";
    EXPECT_EQ(calls, 0);
    FrameRef got = resolve_picture(tick, 2, 0, stage);
    EXPECT_EQ(px(*got, 0, 0)[0], 42);
    EXPECT_EQ(px(*raw, 0, 0)[0], 7);
    // A second use in the same tick must get the stored result, so the count stays at 1.
    resolve_picture(tick, 2, 0, stage);
    EXPECT_EQ(calls, 1);
}

TEST(MixerResolve, TheMixerAppliesAnInputsEffectsItself) {
    Rig r;
    auto keyed = r.add("Keyed", solid(200, 100, Px{0, 177, 64, 255}));
    r.config(keyed, [](InputConfig& cfg) { cfg.effects.chroma.enabled = true; });
    auto plain = r.add("Plain", solid(200, 100, Px{0, 177, 64, 255}));
    r.on_air(keyed, plain);
    r.step();
    EXPECT_EQ(px(r.program(), 100, 50)[3], 0) << "the key colour is keyed out";
    EXPECT_EQ(px(r.preview(), 100, 50), (Px{0, 177, 64, 255}));
}

// One input on program, on an overlay, as another input's layer, on preview and with an output of its
// own: its effects run once per tick, and every use shows the processed picture.
TEST(MixerResolve, EffectsRunOncePerTickWhereverTheInputIsUsed) {
    int calls = 0;
    EffectsStage invert = [&](const FrameRef& picture, const effects::Effects&) {
        ++calls;
        auto out = std::make_shared<Frame>(*picture);
        // Inverting twice gives the original back, so a second pass would show in the pixels as
        // well as in the count. Alpha is left alone.
        for (std::size_t i = 0; i < out->data.size(); i += 4)
            for (int c = 0; c < 3; ++c) out->data[i + c] = static_cast<std::uint8_t>(255 - out->data[i + c]);
        return FrameRef(out);
    };
    Rig r(VideoSettings{200, 100, 30}, invert);
    auto fx = r.add("Fx", solid(200, 100, Px{200, 40, 40, 255}));
    // Only makes the effects non-neutral so that the stage is called; the stage is invert here, so
    // nothing is keyed.
    r.config(fx, [](InputConfig& cfg) { cfg.effects.chroma.enabled = true; });
    auto host = r.add("Host", solid(200, 100, Px{0, 0, 0, 0}));
    r.config(host, [](InputConfig& cfg) { cfg.layers = {LayerConfig{"Fx", {0.0f, 0.0f, 0.5f, 1.0f}}}; });
    r.on_air(fx, fx);
    r.engine.toggle_overlay(0, host);
    auto recording = r.engine.start_output_with(
        kelvra_media::output::Record{rig::temp_dir("fx") / "fx.mkv", kelvra_media::output::Container::Mkv},
        kelvra_media::output::OutputSettings{.width = 200, .height = 100, .fps = 30, .bitrate_kbps = 500}, feed::Input{fx},
        0);
    ASSERT_TRUE(recording) << recording.error().text();

    for (int n = 1; n <= 3; ++n) {
        r.step();
        EXPECT_EQ(calls, n);
    }
    const Px inverted{55, 215, 215, 255};
    // Column 150 lies in the transparent right half of Host, so this is Fx on program itself; 200
    // and 40 inverted are 55 and 215.
    EXPECT_EQ(px(r.program(), 150, 50), inverted);
    EXPECT_EQ(px(r.preview(), 150, 50), inverted);
    EXPECT_EQ(r.mixer.last().fed_inputs, std::vector<std::uint64_t>{fx});
    EXPECT_EQ(px(*r.mixer.last().inputs.resolved.at(host), 10, 50), inverted);
    r.engine.stop_output(*recording);
}

}  // namespace
