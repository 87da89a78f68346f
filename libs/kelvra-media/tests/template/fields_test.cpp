/*
 * Checks how a template reports its bindable fields, how long its entrance and exit take, when it
 * has to be drawn again, and how a clock's state is written and timed. Small builders make layers
 * that differ in just the part under test. Some tests grow one template step by step, so their
 * later expectations depend on the layers pushed before. Redraws are then checked at times just
 * before and at the end of the two durations.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/template/model.hpp"

using namespace kelvra_media::tmpl;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds a layer with a fixed name and bounds. The default Anim has kind None and no delay, so a
// layer made without in or out adds nothing to either duration.
Layer layer(LayerKind kind, Anim in = {}, Anim out = {}, bool visible = true) {
    Layer l;
    l.name = "layer";
    l.bounds = {0, 0, 100, 100};
    l.kind = std::move(kind);
    l.visible = visible;
    l.anim_in = in;
    l.anim_out = out;
    return l;
}

Text text(std::string field, std::string value) { return Text{.field = std::move(field), .text = std::move(value)}; }
Clock clock(std::string field) { return Clock{.field = std::move(field)}; }

// Fields keep the order in which layers first use them, a layer with an empty field name is passed
// over, and a hidden layer counts like a visible one. So Name stays a Text field with the value
// "first" from the hidden layer, though a Text and an Image use the same name later.
TEST(TemplateFields, FirstLayerDecidesKindAndFirstOfferDecidesValue) {
    Template t;
    t.layers = {
        layer(Rect{}),
        layer(clock("Clock")),
        layer(text("Clock", "from text")),
        layer(text("Name", "first"), {}, {}, /*visible=*/false),
        layer(text("Name", "second")),
        layer(Ticker{.field = "News", .text = "a | b"}),
        layer(Image{.path = "logos/a.png", .field = "Logo"}),
        layer(text("", "unbound")),
        layer(clock("")),
        layer(Image{.path = "x.png", .field = "Name"}),
    };
    EXPECT_EQ(t.field_kinds(), (std::vector<Field>{{"Clock", FieldKind::Clock},
                                                   {"Name", FieldKind::Text},
                                                   {"News", FieldKind::Ticker},
                                                   {"Logo", FieldKind::Image}}));
    // Clock fields are kept out of this list and reported by clock_fields, so here the two lists
    // together cover field_kinds.
    EXPECT_EQ(t.fields(), (std::vector<std::string>{"Name", "News", "Logo"}));
    EXPECT_EQ(t.clock_fields(), (std::vector<std::string>{"Clock"}));
    // A Clock field can still get a first value from a later Text layer of the same name.
    EXPECT_EQ(t.default_values(), (FieldValues{{"Clock", "from text"},
                                               {"Name", "first"},
                                               {"News", "a | b"},
                                               {"Logo", "logos/a.png"}}));
}

TEST(TemplateFields, EmptyTemplate) {
    Template t;
    EXPECT_TRUE(t.field_kinds().empty());
    EXPECT_TRUE(t.default_values().empty());
    EXPECT_EQ(t.in_duration(), 0.0f);
    EXPECT_FALSE(t.needs_redraw(std::nullopt, std::nullopt));
    // The duration is 0 and the comparison is strict: time 0 is already finished, while -1 still
    // lies before the end and asks for a redraw.
    EXPECT_FALSE(t.needs_redraw(0.0f, std::nullopt));
    EXPECT_FALSE(t.needs_redraw(std::nullopt, 0.0f));
    EXPECT_TRUE(t.needs_redraw(-1.0f, std::nullopt));
    EXPECT_TRUE(t.needs_redraw(std::nullopt, -1.0f));
}

// The result is the largest delay plus duration among the visible layers, so adding a layer can
// raise it but not lower it. Anim lists kind, duration and delay in that order.
TEST(TemplateFields, InDurationCountsVisibleLayersOnly) {
    Template t;
    // Without a movement the layer still waits for its delay, but the duration does not count.
    t.layers = {layer(Rect{}, {AnimKind::None, 0.5f, 2.0f})};
    EXPECT_EQ(t.in_duration(), 2.0f);

    t.layers.push_back(layer(Rect{}, {AnimKind::Fade, 0.5f, 2.0f}));
    EXPECT_EQ(t.in_duration(), 2.5f);
    t.layers.push_back(layer(Rect{}, {AnimKind::Fade, 10.0f, 0.0f}, {}, /*visible=*/false));
    EXPECT_EQ(t.in_duration(), 2.5f);
    // Negative and NaN parts count as 0.
    t.layers.push_back(layer(Rect{}, {AnimKind::Scale, 3.0f, -5.0f}));
    t.layers.push_back(layer(Rect{}, {AnimKind::Scale, kNaN, kNaN}));
    t.layers.push_back(layer(Rect{}, {AnimKind::Scale, -1.0f, 1.0f}));
    // The three new layers give 3 + 0, 0 + 0 and 0 + 1, so the first one wins. With its -5 delay
    // left unclamped it would give -2, and the result would stay at 2.5.
    EXPECT_EQ(t.in_duration(), 3.0f);
}

TEST(TemplateFields, OutDurationReadsTheExitsByTheSameRule) {
    Template t;
    EXPECT_EQ(t.out_duration(), 0.0f);
    // The 18 s entrance must not leak into the exit time. The visible exits give 1.5, the delay
    // alone as the kind is None, and 0.4 + 0.1 = 0.5; the hidden 10 s do not count.
    t.layers = {layer(Rect{}, {AnimKind::Fade, 9.0f, 9.0f}, {AnimKind::None, 0.5f, 1.5f}),
                layer(Rect{}, {}, {AnimKind::WipeLeft, 0.4f, 0.1f}),
                layer(Rect{}, {}, {AnimKind::Fade, 10.0f, 0.0f}, /*visible=*/false)};
    EXPECT_EQ(t.out_duration(), 1.5f);
    t.layers[1].anim_out = {AnimKind::Scale, 2.0f, 0.25f};
    EXPECT_EQ(t.out_duration(), 2.25f);
}

TEST(TemplateFields, NeedsRedraw) {
    Template still;
    // The entrance takes 1.0 + 0.5 = 1.5 s and the exit 0.4 + 0.1 = 0.5 s. If the hidden layer's
    // 18 s exit counted, the rows with out at 0.5 would ask for a redraw.
    still.layers = {layer(Rect{}, {AnimKind::Fade, 1.0f, 0.5f}, {AnimKind::WipeLeft, 0.4f, 0.1f}),
                    layer(clock("c"), {}, {AnimKind::Fade, 9.0f, 9.0f}, /*visible=*/false)};
    struct Case {
        // Seconds into the entrance and into the exit; no value means that the time is not given.
        // When both are set, out decides.
        std::optional<float> in, out;
        bool expected;
    };
    const Case still_cases[] = {
        {std::nullopt, std::nullopt, false},  // the hidden clock does not keep it moving
        {1.4f, std::nullopt, true},
        {1.5f, std::nullopt, false},
        {std::nullopt, 0.49f, true},
        {std::nullopt, 0.5f, false},
        {0.0f, 0.5f, false},  // once taking off, the entrance no longer counts
        {std::nullopt, kNaN, false},
        {kNaN, std::nullopt, false},
    };
    for (const Case& c : still_cases) {
        // -99 marks an absent time in the message; no row uses it as a real one.
        SCOPED_TRACE(::testing::Message() << "in " << c.in.value_or(-99) << " out " << c.out.value_or(-99));
        EXPECT_EQ(still.needs_redraw(c.in, c.out), c.expected);
    }

    Template moving = still;
    moving.layers.push_back(layer(Ticker{.field = "t"}, {}, {AnimKind::Fade, 0.5f, 0.0f}));
    // A visible ticker keeps moving, so neither a missing time nor one far past the 1.5 s entrance
    // ends the redraws.
    EXPECT_TRUE(moving.needs_redraw(std::nullopt, std::nullopt));
    EXPECT_TRUE(moving.needs_redraw(10.0f, std::nullopt));
    // Taking off: tickers and clocks stop counting; only the exits do.
    EXPECT_TRUE(moving.needs_redraw(std::nullopt, 0.45f));
    EXPECT_FALSE(moving.needs_redraw(std::nullopt, 10.0f));
}

TEST(ClockValue, WritesFourKeysWithoutWhiteSpace) {
    EXPECT_EQ(ClockState{}.to_value(), R"({"running_since":null,"elapsed":0,"duration":null,"tz":0})");
    // Values are written as stored, without clamping: a negative elapsed and the lowest 64-bit
    // duration appear digit for digit.
    ClockState s{.running_since = 1734000000123, .elapsed = -5, .duration = kMin, .tz = -180};
    EXPECT_EQ(s.to_value(),
              R"({"running_since":1734000000123,"elapsed":-5,"duration":-9223372036854775808,"tz":-180})");
}

TEST(ClockValue, RunningTimeSaturates) {
    struct Case {
        ClockState state;
        std::int64_t now;
        std::int64_t expected;
    };
    // Running time is elapsed plus the gap from running_since to now, where a negative gap counts
    // as 0, and the result stops at the 64-bit limits. From kMin to kMax the gap is 2^64 - 1 ms
    // and is cut to kMax. Banked kMin plus a gap of kMax needs no cut and gives exactly -1, so the
    // result may be negative.
    const Case cases[] = {
        {{.elapsed = 700}, 5000, 700},
        {{.running_since = 1000, .elapsed = 700}, 5000, 4700},
        {{.running_since = 6000, .elapsed = 700}, 5000, 700},  // started "in the future": nothing added
        {{.running_since = kMin, .elapsed = 0}, kMax, kMax},
        {{.running_since = kMin, .elapsed = kMax}, 0, kMax},
        {{.running_since = 0, .elapsed = kMin}, kMax, -1},
        {{.running_since = kMax, .elapsed = kMin}, kMin, kMin},
        {{.running_since = -1, .elapsed = kMax}, kMax, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.to_value() + " at " + std::to_string(c.now));
        EXPECT_EQ(c.state.running_ms(c.now), c.expected);
    }
}

TEST(ClockValue, NowIsTheWallClock) {
    std::int64_t a = now_ms();
    // Any machine running this was set after 2020 and before 2100.
    EXPECT_GT(a, 1577836800000);
    EXPECT_LT(a, 4102444800000);
    // Two reads may fall in the same millisecond, hence less or equal.
    EXPECT_LE(a, now_ms());
}

}  // namespace
