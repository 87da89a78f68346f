// The three caches: entry limits, byte budgets, and pictures that are never reread while cached.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/title/caches.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::title;
using kelvra_media::picture::write_png;
namespace tmpl = kelvra_media::tmpl;
namespace fs = std::filesystem;

Sprite sprite_of_bytes(std::uint32_t pixels) {
    return Sprite{std::make_shared<const Frame>(Frame::new_(pixels, 1)), 0, 0};
}

TEST(KeyedCache, EmptiesWhenAnInsertFindsItOverTheEntryLimit) {
    KeyedCache<Sprite> cache(4, 1 << 20);
    for (std::uint64_t k = 1; k <= 5; ++k) cache.insert(k, sprite_of_bytes(1));
    EXPECT_EQ(cache.size(), 5u);  // the fifth insert found 4, not more than 4
    cache.insert(6, sprite_of_bytes(1));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.find(6));
    EXPECT_FALSE(cache.find(1));

    // Replacing a key keeps one entry and counts its bytes once.
    cache.insert(6, sprite_of_bytes(10));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), 40u);
}

TEST(KeyedCache, EmptiesWhenAnInsertWouldGoOverTheByteBudget) {
    KeyedCache<Sprite> cache(400, 1000);  // 250 pixels
    cache.insert(1, sprite_of_bytes(100));
    cache.insert(2, sprite_of_bytes(100));
    EXPECT_EQ(cache.bytes(), 800u);
    cache.insert(3, sprite_of_bytes(50));  // exactly at the budget
    EXPECT_EQ(cache.size(), 3u);
    cache.insert(4, sprite_of_bytes(1));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), 4u);
    // A value larger than the whole budget is handed back by its builder but not kept.
    cache.insert(5, sprite_of_bytes(251));
    EXPECT_FALSE(cache.find(5));
    EXPECT_TRUE(cache.find(4));
}

TEST(Sprites, AThousandClockTextsNeverLeaveMoreThan401Entries) {
    SPRITES.clear();
    tmpl::Layer clock = clock_layer("Clock", "Clock", {1620, 58, 250, 64}, {48, {255, 255, 255, 255}, tmpl::Align::Center, true},
                                    tmpl::ClockMode::CountUp, "MM:SS", 0);
    tmpl::ClockState state;
    state.running_since = 0;
    const tmpl::FieldValues values{{"Clock", state.to_value()}};
    std::size_t largest = 0;
    for (int s = 0; s < 1000; ++s) {
        TimelineState at{std::nullopt, std::nullopt, std::int64_t{s} * 1000};
        ASSERT_TRUE(layer_sprite(clock, values, at, 480, 270)) << s;
        largest = std::max(largest, SPRITES.size());
        ASSERT_LE(SPRITES.size(), 401u);
    }
    EXPECT_EQ(largest, 401u);
    // 1000 inserts: 401, emptied, 401, emptied, 198.
    EXPECT_EQ(SPRITES.size(), 198u);
}

TEST(Strips, GrowTo33EntriesAndTheNextInsertEmptiesThem) {
    STRIPS.clear();
    tmpl::Layer layer = presets()[5].tmpl.layers[3];
    ASSERT_TRUE(std::holds_alternative<tmpl::Ticker>(layer.kind));
    for (int i = 0; i < 33; ++i) {
        const tmpl::FieldValues values{{"Ticker", "item " + std::to_string(i)}};
        ASSERT_TRUE(layer_sprite(layer, values, {}, 480, 270));
    }
    EXPECT_EQ(STRIPS.size(), 33u);
    // A hit does not insert.
    ASSERT_TRUE(layer_sprite(layer, {{"Ticker", "item 0"}}, {}, 480, 270));
    EXPECT_EQ(STRIPS.size(), 33u);
    ASSERT_TRUE(layer_sprite(layer, {{"Ticker", "one more"}}, {}, 480, 270));
    EXPECT_EQ(STRIPS.size(), 1u);
}

TEST(Images, BudgetDropsLeastRecentlyUsedAndPresentEntriesAreNeverReread) {
    const fs::path dir = kelvra::testing::test_home();
    // Each 10x10 picture costs 400 bytes plus its path and some bookkeeping (well under 300 bytes here);
    // the budget holds two of them, not three.
    ImageCache cache(1300);
    for (const char* name : {"a.png", "b.png", "c.png"}) ASSERT_TRUE(write_png(dir / name, title_test::pattern(10, 10)));

    auto a = cache.get(dir / "a.png");
    auto b = cache.get(dir / "b.png");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(cache.get(dir / "a.png"), a);  // a is now the most recent
    auto c = cache.get(dir / "c.png");
    ASSERT_TRUE(c);
    EXPECT_TRUE(cache.contains(dir / "a.png"));
    EXPECT_FALSE(cache.contains(dir / "b.png"));
    EXPECT_LE(cache.bytes(), 1300u);

    // Changing a cached file changes nothing; an evicted one is read afresh.
    ASSERT_TRUE(write_png(dir / "a.png", title_test::pattern(20, 20)));
    ASSERT_TRUE(write_png(dir / "b.png", title_test::pattern(12, 12)));
    EXPECT_EQ(cache.get(dir / "a.png"), a);
    auto b2 = cache.get(dir / "b.png");
    ASSERT_TRUE(b2);
    EXPECT_EQ(b2->width, 12u);

    // Paths compare component by component, either separator.
    EXPECT_EQ(cache.get(dir.string() + "//b.png"), b2);
}

TEST(Images, FailuresAreRememberedAndAPictureOverTheBudgetIsKeptAlone) {
    const fs::path dir = kelvra::testing::test_home();
    ImageCache cache(1000);
    EXPECT_EQ(cache.get(dir / "late.png"), nullptr);
    ASSERT_TRUE(write_png(dir / "late.png", title_test::pattern(4, 4)));
    EXPECT_EQ(cache.get(dir / "late.png"), nullptr);
    EXPECT_TRUE(cache.contains(dir / "late.png"));

    ASSERT_TRUE(write_png(dir / "big.png", title_test::pattern(20, 20)));  // 1600 bytes
    auto big = cache.get(dir / "big.png");
    ASSERT_TRUE(big);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(dir / "big.png"), big);
}

}  // namespace
