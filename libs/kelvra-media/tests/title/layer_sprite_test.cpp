// Layer sprites: cache keys, bound texts, clocks, pictures fitted into their boxes.

#include <bit>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "helpers.hpp"
#include "kelvra/media/template/clock.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/text/pixels.hpp"
#include "kelvra/media/text/text_sprite.hpp"
#include "kelvra/media/title/caches.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/layer_sprite.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/siphash.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::title;
using kelvra_media::picture::write_png;
namespace tmpl = kelvra_media::tmpl;
namespace fs = std::filesystem;

const tmpl::Color kWhite{255, 255, 255, 255};

// With the default field the layer is unbound and shows path; a field name lets a value from the
// feed replace it. Opacity and the rest keep the defaults of tmpl::Image.
tmpl::Layer image_layer(fs::path path, tmpl::Box2 box, std::string field = "") {
    tmpl::Image k;
    k.path = std::move(path);
    k.field = std::move(field);
    return tmpl::Layer{"Picture", box, std::move(k)};
}

// The key's byte sequence assembled here on its own, hashed with the (separately checked) SipHash.
std::uint64_t key_by_hand(const tmpl::Layer& layer, std::string_view text, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); };
    // Writes the low n bytes of v, lowest first, whatever the machine's own byte order:
    // put_le(1920, 4) appends 80 07 00 00.
    auto put_le = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(tmpl::to_compact_json(layer.kind).value());
    // 0xFF does not occur in UTF-8, so it marks where a text ends. Without it, characters could
    // move between neighbouring parts and still give the same bytes.
    bytes.push_back(0xFF);
    put_le(4, 8);
    // The bounds go in as the raw bits of each float, so the smallest change to a box gives other
    // bytes. Their number, 4, was written before them in eight bytes.
    for (float f : {layer.bounds.x, layer.bounds.y, layer.bounds.w, layer.bounds.h})
        put_le(std::bit_cast<std::uint32_t>(f), 4);
    put(text);
    bytes.push_back(0xFF);
    put_le(w, 4);
    put_le(h, 4);
    return siphash13(bytes);
}

TEST(SpriteKey, IsSipHashOfTheKindBoundsTextAndSize) {
    const tmpl::Template lower = presets()[0].tmpl;
    const tmpl::Layer& bar = lower.layers[0];
    const tmpl::Layer& name = lower.layers[2];
    // The key hashes this JSON, so its exact spelling is pinned first: another field order, or 8
    // instead of 8.0, would change the keys below.
    ASSERT_EQ(tmpl::to_compact_json(bar.kind).value(),
              R"({"Rect":{"color":[16,20,32,225],"radius":8.0,"gradient":null,"border":0.0,)"
              R"("border_color":[0,0,0,255],"ellipse":false}})");
    // Computed independently (Python's SipHash-1-3 with a zero key over the same bytes).
    EXPECT_EQ(sprite_key(bar, "", 1920, 1080), 0x7e29f8acea8e1623ull);
    // A text outside ASCII, which enters the hash as its encoded bytes.
    EXPECT_EQ(sprite_key(name, "Zé", 960, 540), 0xe1bfa37bad0c9239ull);

    // Compares sprite_key with the hand-made key for the layers of all presets. The layer's name
    // only serves as a handy text that differs between layers.
    for (const Preset& p : presets())
        for (const tmpl::Layer& l : p.tmpl.layers)
            EXPECT_EQ(sprite_key(l, l.name, 1280, 720), key_by_hand(l, l.name, 1280, 720)) << l.name;
}

// Fields that do not change the drawn picture must stay out of the key, so such layers can share a
// sprite. Whatever does change it must be in the key, or a stale picture would be shown.
TEST(SpriteKey, IgnoresNameVisibilityAndAnimationsOnly) {
    const tmpl::Layer base = presets()[0].tmpl.layers[2];
    const std::uint64_t k = sprite_key(base, "x", 1920, 1080);
    tmpl::Layer other = base;
    other.name = "Another";
    other.visible = false;
    other.anim_in = {tmpl::AnimKind::Scale, 3, 1};
    other.anim_out = {tmpl::AnimKind::WipeTop, 2, 0};
    EXPECT_EQ(sprite_key(other, "x", 1920, 1080), k);

    tmpl::Layer moved = base;
    moved.bounds.x += 1;
    tmpl::Layer bigger = base;
    std::get<tmpl::Text>(bigger.kind).size += 1;
    EXPECT_NE(sprite_key(moved, "x", 1920, 1080), k);
    EXPECT_NE(sprite_key(bigger, "x", 1920, 1080), k);
    EXPECT_NE(sprite_key(base, "y", 1920, 1080), k);
    // Swapping width and height keeps the pixel count, so this fails if the key used only the area
    // or mixed the two without regard to order.
    EXPECT_NE(sprite_key(base, "x", 1080, 1920), k);
}

TEST(Sprites, LayersDifferingOnlyInNameShareOneEntrySizesAndOpacityDoNot) {
    // SPRITES is shared by all tests in the process, so the exact counts below hold only from an
    // empty cache. Each step then adds one entry or none: 1, 2, 3, 4.
    SPRITES.clear();
    const tmpl::Layer a = presets()[0].tmpl.layers[2];
    tmpl::Layer b = a;
    b.name = "Copy";
    auto sa = layer_sprite(a, {}, {}, 1920, 1080);
    auto sb = layer_sprite(b, {}, {}, 1920, 1080);
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(SPRITES.size(), 1u);
    EXPECT_EQ(sa->frame, sb->frame);  // the same shared picture

    ASSERT_TRUE(layer_sprite(a, {}, {}, 960, 540));
    EXPECT_EQ(SPRITES.size(), 2u);

    const fs::path pic = kelvra::testing::test_home() / "p.png";
    ASSERT_TRUE(write_png(pic, title_test::pattern(40, 20)));
    tmpl::Layer img = image_layer(pic, {0, 0, 100, 100});
    ASSERT_TRUE(layer_sprite(img, {}, {}, 1920, 1080));
    EXPECT_EQ(SPRITES.size(), 3u);
    // Opacity is part of the layer's kind and so of its JSON, which gives the same file in the
    // same box a second entry.
    std::get<tmpl::Image>(img.kind).opacity = 0.5f;
    ASSERT_TRUE(layer_sprite(img, {}, {}, 1920, 1080));
    EXPECT_EQ(SPRITES.size(), 4u);
    // Ticker sprites never enter SPRITES.
    ASSERT_TRUE(layer_sprite(presets()[5].tmpl.layers[3], {}, {}, 1920, 1080));
    EXPECT_EQ(SPRITES.size(), 4u);
}

TEST(TextLayer, BoundValueReplacesTheTextEvenWhenEmpty) {
    const tmpl::Layer name = presets()[0].tmpl.layers[2];  // field "Name", text "Nome Sobrenome"
    auto own = layer_sprite(name, {}, {}, 1920, 1080);
    auto other_field = layer_sprite(name, {{"Role", "x"}}, {}, 1920, 1080);
    auto bound = layer_sprite(name, {{"Name", "Ana Lima"}}, {}, 1920, 1080);
    ASSERT_TRUE(own && other_field && bound);
    // The frames are compared by their pixels here, not by pointer: a value for some other field
    // leaves the layer's own text in place.
    EXPECT_EQ(*own->frame, *other_field->frame);
    EXPECT_NE(*own->frame, *bound->frame);
    // An empty bound value means draw nothing; it does not bring back the layer's own text. Image
    // layers differ, as they fall back to their own path.
    EXPECT_FALSE(layer_sprite(name, {{"Name", ""}}, {}, 1920, 1080));
    // Blank text counts as empty, including line breaks and the wide space U+3000.
    EXPECT_FALSE(layer_sprite(name, {{"Name", " \n\u3000"}}, {}, 1920, 1080));

    // An unbound layer never reads the map, not even under the empty name.
    tmpl::Layer label = presets()[1].tmpl.layers[1];
    ASSERT_EQ(std::get<tmpl::Text>(label.kind).field, "");
    auto plain = layer_sprite(label, {}, {}, 1920, 1080);
    // The label's field is empty, and so is this key. Looking it up regardless would draw "zzz".
    auto with_empty_key = layer_sprite(label, {{"", "zzz"}}, {}, 1920, 1080);
    ASSERT_TRUE(plain && with_empty_key);
    EXPECT_EQ(*plain->frame, *with_empty_key->frame);

    // The sprite is the text engine's for the box scaled to the output.
    const auto& k = std::get<tmpl::Text>(name.kind);
    const kelvra_media::text::TextParams params{k.style, k.size, k.bold, k.color, k.align, k.shadow};
    // At 960 wide the scale is 960 / 1920 = 0.5, so the box 160, 835, 850, 70 becomes 80, 417.5,
    // 425, 35. The half pixel must reach the text engine unrounded, or the frames and positions
    // could differ.
    auto direct = kelvra_media::text::text_sprite("Ana Lima", params, 80, 417.5f, 425, 35, 0.5f);
    auto half = layer_sprite(name, {{"Name", "Ana Lima"}}, {}, 960, 540);
    ASSERT_TRUE(direct && half);
    EXPECT_EQ(*direct->frame, *half->frame);
    EXPECT_EQ(direct->x, half->x);
    EXPECT_EQ(direct->y, half->y);
}

TEST(ClockLayer, DrawsTheClockTextOfItsStateLikeATextLayer) {
    const tmpl::Layer clock = clock_layer("C", "Clock", {100, 100, 400, 100}, {48, kWhite, tmpl::Align::Center, true},
                                          tmpl::ClockMode::CountDown, "MM:SS", 300);
    // Same box, size, weight, colour and alignment as the clock, so the frames match exactly when
    // the clock's text is 05:00, which is 300 s.
    const tmpl::Layer text = text_layer("C", "", "05:00", {100, 100, 400, 100}, 48, true, kWhite, tmpl::Align::Center);
    auto expected = layer_sprite(text, {}, {}, 1920, 1080);
    ASSERT_TRUE(expected);
    // No value, an unreadable value, and a stopped default state all count down from the layer's 300 s.
    for (const tmpl::FieldValues& values :
         {tmpl::FieldValues{}, tmpl::FieldValues{{"Clock", "not json"}}, tmpl::FieldValues{{"Clock", "{}"}}}) {
        // The large time must not matter: none of these values gives a running clock, so the full
        // 300 s stay on display.
        auto got = layer_sprite(clock, values, TimelineState{std::nullopt, std::nullopt, 123456789}, 1920, 1080);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got->frame, *expected->frame);
        EXPECT_EQ(got->x, expected->x);
    }
    // A running state: 61 s after the start, 03:59 is left.
    tmpl::ClockState running;
    // Times are in milliseconds: 62000 - 1000 is 61 s, and 300 - 61 = 239 s, which is 03:59.
    running.running_since = 1000;
    auto later = layer_sprite(clock, {{"Clock", running.to_value()}}, TimelineState{std::nullopt, std::nullopt, 62000},
                              1920, 1080);
    auto shown = layer_sprite(text_layer("C", "", "03:59", {100, 100, 400, 100}, 48, true, kWhite, tmpl::Align::Center),
                              {}, {}, 1920, 1080);
    ASSERT_TRUE(later && shown);
    EXPECT_EQ(*later->frame, *shown->frame);

    // A clock bound to the empty name still reads its state from the map.
    tmpl::Layer unnamed = clock;
    // Unlike a text layer, a clock does not take an empty field for unbound. If it did, this would
    // show 05:00 instead of 03:59.
    std::get<tmpl::Clock>(unnamed.kind).field = "";
    auto via_empty = layer_sprite(unnamed, {{"", running.to_value()}}, TimelineState{std::nullopt, std::nullopt, 62000},
                                  1920, 1080);
    ASSERT_TRUE(via_empty);
    EXPECT_EQ(*via_empty->frame, *shown->frame);
}

TEST(RectLayer, ShapeOfTheScaledBoxAndNothingWithoutArea) {
    const tmpl::Layer bar = presets()[0].tmpl.layers[0];
    auto s = layer_sprite(bar, {}, {}, 960, 540);
    ASSERT_TRUE(s);
    // The bar's box 130, 820, 900, 150 at half size. The scale is passed as well, for measures
    // inside the shape such as its corner radius.
    auto direct = kelvra_media::text::shape_sprite(std::get<tmpl::Rect>(bar.kind), 65, 410, 450, 75, 0.5f);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*s->frame, *direct->frame);
    EXPECT_EQ(s->x, 65);
    EXPECT_EQ(s->y, 410);
    tmpl::Layer flat = bar;
    // Without height there is no sprite at all, rather than an empty one, so callers have to test
    // the result before using it.
    flat.bounds.h = 0;
    EXPECT_FALSE(layer_sprite(flat, {}, {}, 1920, 1080));
}

TEST(ImageLayer, PictureIsFittedAndCentredInItsBox) {
    const fs::path dir = kelvra::testing::test_home();
    const Frame wide = title_test::pattern(1000, 500);
    ASSERT_TRUE(write_png(dir / "wide.png", wide));
    // The smaller factor wins: min(300 / 1000, 300 / 500) = 0.3 gives 300x150. The spare 150 px of
    // height are split evenly, so y is 200 + 75.
    auto s = layer_sprite(image_layer(dir / "wide.png", {100, 200, 300, 300}), {}, {}, 1920, 1080);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame->width, 300u);
    EXPECT_EQ(s->frame->height, 150u);
    EXPECT_EQ(s->x, 100);
    EXPECT_EQ(s->y, 275);  // 75 px below the box's top
    EXPECT_EQ(*s->frame, wide.scaled(300, 150));  // reduced with the box average

    // Enlarging goes through a different filter than reducing, so both directions are compared
    // pixel by pixel with the function expected to do the work.
    const Frame tiny = title_test::pattern(10, 10);
    ASSERT_TRUE(write_png(dir / "tiny.png", tiny));
    auto big = layer_sprite(image_layer(dir / "tiny.png", {100, 200, 300, 300}), {}, {}, 1920, 1080);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big->frame, kelvra_media::text::resize(tiny, 300, 300));  // enlarged bilinearly
    EXPECT_EQ(big->x, 100);
    EXPECT_EQ(big->y, 200);

    // Sides are even and at least 2, even in a box narrower than two pixels.
    auto speck = layer_sprite(image_layer(dir / "wide.png", {50, 50, 1, 1}), {}, {}, 1920, 1080);
    ASSERT_TRUE(speck);
    EXPECT_EQ(speck->frame->width, 2u);
    EXPECT_EQ(speck->frame->height, 2u);
    // The height limits the fit: 99 / 10 makes a 99 px square, taken down to the even 98. Centring
    // leaves (301 - 98) / 2 = 101.5, which rounds up to 102.
    auto odd = layer_sprite(image_layer(dir / "tiny.png", {0, 0, 301, 99}), {}, {}, 1920, 1080);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->frame->width, 98u);
    EXPECT_EQ(odd->frame->height, 98u);
    EXPECT_EQ(odd->x, 102);  // round(0 + (301 - 98) / 2)
}

TEST(ImageLayer, AJpegDecodesThroughTheLayer) {
    const fs::path dir = kelvra::testing::test_home();
    tjhandle h = tjInitCompress();
    const Frame f = title_test::pattern(64, 48);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The pitch of 0 means tightly packed rows, which is how Frame keeps its pixels. With out
    // still null the library allocates the buffer, so it is freed with tjFree below.
    ASSERT_EQ(tjCompress2(h, f.data.data(), 64, 0, 48, TJPF_RGBA, &out, &size, TJSAMP_444, 90, 0), 0);
    {
        std::FILE* file = std::fopen((dir / "shot.jpg").c_str(), "wb");
        std::fwrite(out, 1, size, file);
        // Closing flushes the buffered bytes. It has to happen before layer_sprite opens the same
        // path, or the decoder could see a shortened file.
        std::fclose(file);
    }
    tjFree(out);
    tjDestroy(h);
    // The box equals the picture's size, so nothing is scaled and the size checks show the decoded
    // dimensions directly.
    auto s = layer_sprite(image_layer(dir / "shot.jpg", {0, 0, 64, 48}), {}, {}, 1920, 1080);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frame->width, 64u);
    EXPECT_EQ(s->frame->height, 48u);
    EXPECT_EQ(title_test::alpha_at(*s->frame, 10, 10), 255);
}

TEST(ImageLayer, AMissingPictureStaysMissingAfterTheFileAppears) {
    const fs::path path = kelvra::testing::test_home() / "later.png";
    const tmpl::Layer layer = image_layer(path, {0, 0, 200, 200});
    // This lookup has to come before the file is written: it is what records the failure for the
    // path. The next one finds that record and does not go back to the disk.
    EXPECT_FALSE(layer_sprite(layer, {}, {}, 1920, 1080));
    ASSERT_TRUE(write_png(path, title_test::pattern(20, 20)));
    EXPECT_FALSE(layer_sprite(layer, {}, {}, 1920, 1080));
    // The same file under another spelling of its path is the same entry.
    EXPECT_FALSE(layer_sprite(image_layer(path.string() + "/", {0, 0, 200, 200}), {}, {}, 1920, 1080));
}

TEST(ImageLayer, BoundPathIsTrimmedAndAnEmptyOneFallsBackToTheLayerPath) {
    const fs::path dir = kelvra::testing::test_home();
    ASSERT_TRUE(write_png(dir / "own.png", title_test::pattern(20, 10)));
    ASSERT_TRUE(write_png(dir / "fed.png", title_test::pattern(10, 20)));
    const tmpl::Layer layer = image_layer(dir / "own.png", {0, 0, 200, 200}, "Photo");
    // The two files have mirrored proportions, so the sprite's size tells which one was drawn:
    // 20x10 fills the box as 200x100, 10x20 as 100x200. Two spaces trim to nothing and select the
    // layer's own path.
    auto own = layer_sprite(layer, {{"Photo", "  "}}, {}, 1920, 1080);
    auto fed = layer_sprite(layer, {{"Photo", " " + (dir / "fed.png").string() + "\n"}}, {}, 1920, 1080);
    ASSERT_TRUE(own && fed);
    EXPECT_EQ(own->frame->width, 200u);
    EXPECT_EQ(own->frame->height, 100u);
    EXPECT_EQ(fed->frame->width, 100u);
    EXPECT_EQ(fed->frame->height, 200u);
}

TEST(ImageLayer, RefusedPicturesAndHugeBoxesGiveNoSprite) {
    const fs::path dir = kelvra::testing::test_home();
    ASSERT_TRUE(write_png(dir / "ok.png", title_test::pattern(4, 4)));
    // A box from a feed so large that the fitted picture would exceed 2^28 pixels.
    EXPECT_FALSE(layer_sprite(image_layer(dir / "ok.png", {0, 0, 40000, 40000}), {}, {}, 1920, 1080));
    // The limit applies to the fitted size, not to the 4x4 source: 2000 * 2000 is 4 million pixels
    // and passes, while 40000 * 40000 is 1.6 billion against a limit of about 268 million.
    EXPECT_TRUE(layer_sprite(image_layer(dir / "ok.png", {0, 0, 2000, 2000}), {}, {}, 1920, 1080));
    // No file of this name is written here, and .gif is not an accepted extension either; both end
    // in no sprite rather than an error for the caller.
    EXPECT_FALSE(layer_sprite(image_layer(dir / "ok.gif", {0, 0, 100, 100}), {}, {}, 1920, 1080));
}

}  // namespace
