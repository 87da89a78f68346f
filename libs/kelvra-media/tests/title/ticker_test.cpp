// Tickers: items, the cached strip, copy positions and how the strip travels with time.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kelvra/media/text/engine.hpp"
#include "kelvra/media/title/caches.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::title;
namespace tmpl = kelvra_media::tmpl;
using tmpl::TickerDirection;

tmpl::Layer ticker(std::string text, tmpl::Box2 box, TickerDirection direction, float speed = 150.0f) {
    tmpl::Ticker k;
    k.text = std::move(text);
    k.size = 40;
    k.bold = true;
    k.color = {255, 255, 255, 255};
    k.speed = speed;
    k.direction = direction;
    return tmpl::Layer{"Ticker", box, std::move(k)};
}

// Leftmost and rightmost output columns where the sprite has any alpha.
std::pair<std::int64_t, std::int64_t> drawn_columns(const Sprite& s) {
    auto b = title_test::drawn_bounds(*s.frame);
    if (!b) return {-1, -1};
    return {s.x + b->left, s.x + b->right};
}

TEST(TickerItems, SplitAtLineFeedsAndBarsTrimmedWithoutEmptyPieces) {
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"A | B\nC||", {"A", "B", "C"}},
        {"", {}},
        {" |\n| \t ", {}},
        {"Só uma notícia", {"Só uma notícia"}},
        {"\u00a0X\u2003|Y\r\n", {"X", "Y"}},  // Unicode white space too
        {"a b|c", {"a b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ticker_items(c.text), c.items) << c.text;
}

TEST(TickerStrip, IsTheItemsEachFollowedByTheSeparator) {
    STRIPS.clear();
    const tmpl::Layer messy = ticker("A | B\nC||", {0, 0, 1920, 100}, TickerDirection::Left);
    const tmpl::Layer clean = ticker("A|B|C", {0, 0, 1920, 100}, TickerDirection::Left);
    ASSERT_TRUE(layer_sprite(messy, {}, {}, 1920, 1080));
    ASSERT_TRUE(layer_sprite(clean, {}, {}, 1920, 1080));
    auto a = STRIPS.find(sprite_key(messy, "A | B\nC||", 1920, 1080));
    auto b = STRIPS.find(sprite_key(clean, "A|B|C", 1920, 1080));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a->frame, *b->frame);

    const std::string sep = tmpl::ticker_separator();
    const auto& k = std::get<tmpl::Ticker>(clean.kind);
    const kelvra_media::text::TextParams params{k.style, k.size, k.bold, k.color, tmpl::Align::Start, k.shadow};
    const float expected = kelvra_media::text::TEXT.lock()->shape("A" + sep + "B" + sep + "C" + sep, 40, params, false, 0).width;
    EXPECT_FLOAT_EQ(a->width, expected);
    EXPECT_EQ(a->frame->width, static_cast<std::uint32_t>(std::ceil(expected)) + 2 * a->pad);

    // No items: nothing drawn and nothing stored.
    const std::size_t before = STRIPS.size();
    EXPECT_FALSE(layer_sprite(ticker(" | \n", {0, 0, 1920, 100}, TickerDirection::Left), {}, {}, 1920, 1080));
    EXPECT_EQ(STRIPS.size(), before);
}

TEST(TickerPositions, CopiesFromTheFirstOneThatTouchTheBox) {
    struct Case {
        float x, w, period, inner, travel;
        TickerDirection direction;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Travel 0: a Left strip starts at the right edge, a Right strip ends at the left edge.
        {0, 500, 110, 100, 0, TickerDirection::Left, {500}},
        {0, 500, 110, 100, 0, TickerDirection::Right, {-100}},
        // Drawn still: both start at the left edge; Left repeats to fill the box, Right only to its left.
        {0, 500, 110, 100, 500, TickerDirection::Left, {0, 110, 220, 330, 440}},
        {0, 500, 110, 100, 100, TickerDirection::Right, {0}},
        // Moving on: copies that left the box are dropped, new ones follow at the period.
        {0, 500, 110, 100, 750, TickerDirection::Left, {-30, 80, 190, 300, 410}},
        {100, 300, 110, 100, 500, TickerDirection::Right, {390, 280, 170, 60}},
        // No period, no copies.
        {0, 500, 0, 100, 10, TickerDirection::Left, {}},
        {0, 500, NAN, 100, 10, TickerDirection::Right, {}},
        // Not yet in the box.
        {0, 500, 110, 100, -50, TickerDirection::Left, {}},
    };
    for (const Case& c : cases) {
        const auto got = ticker_positions(c.x, c.w, c.period, c.inner, c.travel, c.direction);
        ASSERT_EQ(got.size(), c.expected.size()) << c.travel;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.travel << " #" << i;
    }
}

TEST(TickerPositions, NeverMoreThan201Copies) {
    for (TickerDirection d : {TickerDirection::Left, TickerDirection::Right}) {
        EXPECT_EQ(ticker_positions(0, 1000, 1, 1, 1000, d).size(), 201u);
    }
    // Fewer when fewer fit: 0, 100, ... 1000 (the last one touching the right edge).
    EXPECT_EQ(ticker_positions(0, 1000, 100, 100, 1000, TickerDirection::Left).size(), 11u);
    const auto far = ticker_positions(0, 1e9f, 1, 1, 1e9f, TickerDirection::Left);
    EXPECT_EQ(far.size(), 201u);
}

TEST(TickerTravel, FollowsInTimesSpeedScaledByWidth) {
    // Speed 100 for 2 s: 200 reference pixels, 200 px at 1920x1080 and 100 px at 960x540.
    const tmpl::Layer layer = ticker("Kelvra", {0, 0, 1920, 100}, TickerDirection::Left, 100);
    TimelineState at{2.0f, std::nullopt, 0};
    auto full = layer_sprite(layer, {}, at, 1920, 1080);
    auto half = layer_sprite(layer, {}, at, 960, 540);
    ASSERT_TRUE(full && half);
    const auto [full_left, full_right] = drawn_columns(*full);
    const auto [half_left, half_right] = drawn_columns(*half);
    ASSERT_GT(full_right, full_left);
    // The first copy starts travel pixels left of the box's right edge (plus the glyph's own side bearing).
    EXPECT_NEAR(full_left, 1920 - 200, 6);
    EXPECT_NEAR(half_left, 960 - 100, 4);
    EXPECT_LE(full_right, 1920);
    EXPECT_LE(half_right, 960);
}

TEST(TickerStill, StartsAtTheBoxLeftEdgeInBothDirections) {
    const tmpl::Box2 box{300, 100, 1200, 80};
    for (TickerDirection d : {TickerDirection::Left, TickerDirection::Right}) {
        auto s = layer_sprite(ticker("Kelvra", box, d), {}, {}, 1920, 1080);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->x, 300);
        EXPECT_EQ(s->frame->width, 1200u);
        const auto [left, right] = drawn_columns(*s);
        EXPECT_NEAR(left, 300, 6) << (d == TickerDirection::Left ? "Left" : "Right");
        if (d == TickerDirection::Left) {
            // Repeated to fill the box: copies well beyond the first.
            EXPECT_GT(right, 1200);
            EXPECT_LE(right, 1500);
        } else {
            // One short copy and nothing to its right.
            EXPECT_LT(right, 600);
        }
    }
}

TEST(TickerTravel, PresetTickerFirstCopyMovesLeftBySpeedPerSecond) {
    const tmpl::Layer layer = presets()[5].tmpl.layers[3];
    const auto& k = std::get<tmpl::Ticker>(layer.kind);
    ASSERT_EQ(k.speed, 150.0f);
    auto at2 = layer_sprite(layer, {}, TimelineState{2.0f, std::nullopt, 0}, 1920, 1080);
    auto at3 = layer_sprite(layer, {}, TimelineState{3.0f, std::nullopt, 0}, 1920, 1080);
    ASSERT_TRUE(at2 && at3);
    ASSERT_EQ(at2->x, at3->x);
    const Frame& f2 = *at2->frame;
    const Frame& f3 = *at3->frame;
    ASSERT_EQ(f2.width, f3.width);
    const auto [left2, right2] = drawn_columns(*at2);
    const auto [left3, right3] = drawn_columns(*at3);
    EXPECT_EQ(left2 - left3, 150);
    // One second later every column shows what stood 150 px further right before.
    for (std::uint32_t y = 0; y < f2.height; ++y)
        for (std::uint32_t x = 0; x + 150 < f2.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(f3.data[(std::size_t{y} * f3.width + x) * 4 + c],
                          f2.data[(std::size_t{y} * f2.width + x + 150) * 4 + c])
                    << x << "," << y;
}

TEST(TickerStrip, UppercaseStyleAppliesToTheStrip) {
    tmpl::Layer lower = ticker("notícia", {0, 0, 1920, 100}, TickerDirection::Left);
    tmpl::Layer upper = lower;
    std::get<tmpl::Ticker>(upper.kind).style.uppercase = true;
    const tmpl::Layer written = ticker("NOTÍCIA", {0, 0, 1920, 100}, TickerDirection::Left);
    auto a = layer_sprite(upper, {}, {}, 1920, 1080);
    auto b = layer_sprite(written, {}, {}, 1920, 1080);
    auto c = layer_sprite(lower, {}, {}, 1920, 1080);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a->frame, *b->frame);
    EXPECT_NE(*a->frame, *c->frame);
}

}  // namespace
