// The built-in title's pixels, with DejaVu Sans as the only font (see title-fonts.conf).
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/media/input/picture.hpp"
#include "kelvra/media/input/title_render.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using kelvra_media::frame::Frame;
namespace fs = std::filesystem;

namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kBar{13, 17, 27, 220};        // the default bar over a transparent pixel
constexpr Pixel kAccent{47, 124, 246, 255};   // the default accent, always opaque

Pixel at(const Frame& f, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &f.data[(static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Left, top, right, bottom (exclusive) of everything with some alpha.
struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Box&) const = default;
};

std::optional<Box> ink(const Frame& f, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       const std::function<bool(const Pixel&)>& counts) {
    std::optional<Box> b;
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min<std::int64_t>(y1, f.height); ++y)
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x1, f.width); ++x) {
            if (!counts(at(f, x, y))) continue;
            if (!b) b = Box{x, y, x + 1, y + 1};
            b->left = std::min(b->left, x);
            b->top = std::min(b->top, y);
            b->right = std::max(b->right, x + 1);
            b->bottom = std::max(b->bottom, y + 1);
        }
    return b;
}

std::optional<Box> drawn(const Frame& f) {
    return ink(f, 0, 0, f.width, f.height, [](const Pixel& p) { return p[3] != 0; });
}

// Pixels that are neither the bar nor the accent nor transparent: text and pictures.
bool foreground(const Pixel& p) { return p != kClear && p != kBar && p != kAccent; }

float text_width(std::string_view text, float size, bool bold, float max_width) {
    return RENDERER.lock()->layout(text, size, bold, max_width).width;
}

TitleSpec spec_with(std::string headline, std::string subline = "", TitleLayout layout = TitleLayout::LowerThird) {
    TitleSpec s;
    s.headline = std::move(headline);
    s.subline = std::move(subline);
    s.layout = layout;
    return s;
}

TEST(TitleRender, DefaultTitleAt1080p) {
    const Frame f = render(TitleSpec{}, 1920, 1080);
    ASSERT_EQ(f.width, 1920u);
    ASSERT_EQ(f.height, 1080u);

    // The bar: left edge at 7 % of the width, bottom edge at 88 % of the height, one 80 px line plus two
    // 24 px pads high.
    EXPECT_EQ(at(f, 134, 949), kBar);
    EXPECT_EQ(at(f, 134, 950), kClear);
    EXPECT_EQ(at(f, 134, 822), kBar);
    EXPECT_EQ(at(f, 134, 821), kClear);
    // The accent: 10 px immediately left of the bar, the bar's full height.
    for (std::int64_t x = 124; x < 134; ++x) {
        EXPECT_EQ(at(f, x, 822), kAccent) << x;
        EXPECT_EQ(at(f, x, 949), kAccent) << x;
        EXPECT_EQ(at(f, x, 821), kClear) << x;
        EXPECT_EQ(at(f, x, 950), kClear) << x;
    }
    EXPECT_EQ(at(f, 123, 900), kClear);

    const auto all = drawn(f);
    ASSERT_TRUE(all);
    const std::int64_t hw = static_cast<std::int64_t>(text_width("Kelvra", 64.0f, true, 1536.0f));
    EXPECT_EQ(*all, (Box{124, 822, 134 + hw + 48, 950}));

    // "Kelvra" in white inside the pads; its stems are fully covered, so pure opaque white appears.
    const auto text = ink(f, 0, 0, 1920, 1080, foreground);
    ASSERT_TRUE(text);
    EXPECT_GE(text->left, 158);
    EXPECT_LT(text->left, 170);
    EXPECT_GE(text->top, 846);
    EXPECT_LE(text->bottom, 926);
    EXPECT_TRUE(ink(f, 0, 0, 1920, 1080, [](const Pixel& p) { return p == Pixel{255, 255, 255, 255}; }));
}

TEST(TitleRender, BarAndStripeOfEachLayoutAndSize) {
    struct Case {
        const char* what;
        TitleLayout layout;
        std::uint32_t w, h;
        std::string headline;
        std::int64_t stripe;  // accent thickness: width left of a lower third, height inside the others
    };
    const std::string long_text =
        "A headline long enough to need several lines at this size, so the bar has to grow to hold it all";
    const Case cases[] = {
        {"lower third 1080p", TitleLayout::LowerThird, 1920, 1080, "Kelvra", 10},
        {"lower third 720p", TitleLayout::LowerThird, 1280, 720, "Kelvra", 6},
        {"lower third 100 high", TitleLayout::LowerThird, 400, 100, "Kelvra", 2},
        {"lower third, wrapped", TitleLayout::LowerThird, 640, 360, long_text, 3},
        {"centred 1080p", TitleLayout::Centered, 1920, 1080, "Kelvra", 5},
        {"centred 720p", TitleLayout::Centered, 1280, 720, "Kelvra", 3},
        {"centred, wrapped", TitleLayout::Centered, 640, 360, long_text, 1},
        {"top banner 1080p", TitleLayout::TopBanner, 1920, 1080, "Kelvra", 5},
        {"top banner 720p", TitleLayout::TopBanner, 1280, 720, "Kelvra", 3},
        {"top banner 100 high", TitleLayout::TopBanner, 400, 100, "Kelvra", 1},
        {"top banner, wrapped", TitleLayout::TopBanner, 640, 360, long_text, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame f = render(spec_with(c.headline, "", c.layout), c.w, c.h);
        const float v = static_cast<float>(c.h) / 1080.0f;
        const auto head = RENDERER.lock()->layout(c.headline, 64.0f * v, true, 0.8f * static_cast<float>(c.w));
        const std::int64_t pad = static_cast<std::int64_t>(24.0f * v);
        const std::int64_t box_w = static_cast<std::int64_t>(head.width) + 2 * pad;
        const std::int64_t box_h = static_cast<std::int64_t>(head.height) + 2 * pad;
        const auto all = drawn(f);
        ASSERT_TRUE(all);

        if (c.layout == TitleLayout::LowerThird) {
            const std::int64_t bottom = static_cast<std::int64_t>(0.88f * static_cast<float>(c.h));
            const std::int64_t left = static_cast<std::int64_t>(0.07f * static_cast<float>(c.w));
            EXPECT_EQ(*all, (Box{left - c.stripe, bottom - box_h, left + box_w, bottom}));
            for (std::int64_t y : {bottom - box_h, bottom - 1}) {
                EXPECT_EQ(at(f, left - c.stripe, y), kAccent);
                EXPECT_EQ(at(f, left - 1, y), kAccent);
                EXPECT_EQ(at(f, left, y), kBar);
            }
            if (c.headline == long_text) EXPECT_GT(head.lines.size(), 1u);
            continue;
        }

        // Centred and top banner: the stripe lies inside the bar along its bottom edge, across its width.
        EXPECT_EQ(all->right - all->left, box_w);
        EXPECT_EQ(all->bottom - all->top, box_h);
        EXPECT_EQ(all->left, (static_cast<std::int64_t>(c.w) - box_w) / 2);
        if (c.layout == TitleLayout::Centered)
            EXPECT_EQ(all->top, (static_cast<std::int64_t>(c.h) - box_h) / 2);
        else
            EXPECT_EQ(all->top, static_cast<std::int64_t>(0.06f * static_cast<float>(c.h)));
        for (std::int64_t x : {all->left, (all->left + all->right) / 2, all->right - 1}) {
            for (std::int64_t y = all->bottom - c.stripe; y < all->bottom; ++y) EXPECT_EQ(at(f, x, y), kAccent) << x << "," << y;
            EXPECT_NE(at(f, x, all->bottom - c.stripe - 1), kAccent) << x;
        }
        EXPECT_EQ(at(f, all->left, all->bottom - c.stripe - 1), kBar);
    }
}

TEST(TitleRender, SublineOfOnlyWhiteSpaceIsAbsentButLeadingSpacesStay) {
    const Frame none = render(spec_with("Guest"), 1280, 720);
    for (const char* blank : {" ", "   ", " \t\n ", "\u3000"}) {
        EXPECT_EQ(render(spec_with("Guest", blank), 1280, 720), none) << '"' << blank << '"';
    }

    // A subline makes the bar taller by the gap and its line; its text is 85 % of the headline colour.
    const Frame with = render(spec_with("Guest", "x"), 1280, 720);
    const auto bar_none = drawn(none), bar_with = drawn(with);
    ASSERT_TRUE(bar_none && bar_with);
    EXPECT_EQ(bar_with->bottom, bar_none->bottom);
    const std::int64_t sub_h = static_cast<std::int64_t>(RENDERER.lock()->layout("x", 38.0f * 720 / 1080, false, 1024).height);
    EXPECT_EQ(bar_none->top - bar_with->top, 4 + sub_h);
    EXPECT_TRUE(ink(with, 0, 0, 1280, 720, [](const Pixel& p) { return p == Pixel{216, 216, 216, 255}; }))
        << "fully covered subline pixels are white times 85 %";

    // "  x" keeps its two spaces: the x is drawn that much further right than a bare "x".
    const Frame spaced = render(spec_with("Guest", "  x"), 1280, 720);
    const std::int64_t sub_top = bar_with->top + 16 + static_cast<std::int64_t>(1.25f * 64.0f * 720 / 1080) + 4;
    const auto x_bare = ink(with, 0, sub_top, 1280, 720, foreground);
    const auto x_spaced = ink(spaced, 0, sub_top, 1280, 720, foreground);
    ASSERT_TRUE(x_bare && x_spaced);
    const float shift = text_width("  x", 38.0f * 720 / 1080, false, 1024) - text_width("x", 38.0f * 720 / 1080, false, 1024);
    EXPECT_GT(shift, 10.0f);
    EXPECT_NEAR(static_cast<float>(x_spaced->left - x_bare->left), shift, 1.0f);
}

// A picture with a different colour in each quarter.
Frame quarters(std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
            const bool right = x >= w / 2, low = y >= h / 2;
            p[0] = right ? 0 : 250;
            p[1] = low ? 200 : 10;
            p[2] = right ? 240 : 0;
            p[3] = 255;
        }
    return f;
}

TEST(TitleRender, AvatarDiscAndPicturesThatCannotBeRead) {
    const fs::path dir = rig::temp_dir("avatars");
    const fs::path wide = dir / "wide.png";
    ASSERT_TRUE(kelvra_media::picture::write_png(wide, quarters(200, 100)));

    const Frame plain = render(spec_with("Guest"), 1920, 1080);
    TitleSpec with_picture = spec_with("Guest");
    with_picture.avatar = wide;
    const Frame f = render(with_picture, 1920, 1080);

    // The disc sits in the bar's top-left pad corner with the text line's height as its diameter; the text
    // moves right by that diameter plus one pad.
    const std::int64_t x = 134, y = 950 - 128, pad = 24, d = 80;
    const auto text_plain = ink(plain, 0, 0, 1920, 1080, foreground);
    const auto text_moved = ink(f, x + pad + d, 0, 1920, 1080, foreground);
    ASSERT_TRUE(text_plain && text_moved);
    EXPECT_EQ(text_moved->left - text_plain->left, d + pad);
    EXPECT_EQ(drawn(f)->right - drawn(plain)->right, d + pad);

    // The picture is squeezed into the square (its aspect not kept) and cut to a circle.
    const std::int64_t cx = x + pad + d / 2, cy = y + pad + d / 2;
    EXPECT_EQ(at(f, cx - d / 4, cy - d / 4), (Pixel{250, 10, 0, 255}));
    EXPECT_EQ(at(f, cx + d / 4, cy - d / 4), (Pixel{0, 10, 240, 255}));
    EXPECT_EQ(at(f, cx - d / 4, cy + d / 4), (Pixel{250, 200, 0, 255}));
    EXPECT_EQ(at(f, cx + d / 4, cy + d / 4), (Pixel{0, 200, 240, 255}));
    for (auto [px, py] : {std::pair{x + pad, y + pad}, {x + pad + d - 1, y + pad}, {x + pad, y + pad + d - 1},
                          {x + pad + d - 1, y + pad + d - 1}})
        EXPECT_EQ(at(f, px, py), kBar) << "corner " << px << "," << py;
    // The rim is blended by its coverage: neither bar nor picture.
    const Pixel rim = at(f, cx, y + pad);
    EXPECT_NE(rim, kBar);
    EXPECT_NE(rim, (Pixel{0, 10, 240, 255}));

    // Anything that is not a readable picture in a regular file draws the title as without one. A pipe
    // would never deliver a byte; it must not be waited on.
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path damaged = dir / "damaged.png";
    ASSERT_TRUE(kelvra::files::write_atomic(damaged, "\x89PNG\r\n\x1a\n not really"));
    for (const fs::path& bad : {dir / "missing.png", fifo, damaged, dir}) {
        TitleSpec s = spec_with("Guest");
        s.avatar = bad;
        EXPECT_EQ(render(s, 1920, 1080), plain) << bad;
    }
    // The file's bytes tell its format; a name without a picture extension still shows the picture.
    const fs::path unnamed = dir / "picture.xyz";
    ASSERT_TRUE(kelvra::files::write_atomic(unnamed, *kelvra::files::read_all(wide)));
    with_picture.avatar = unnamed;
    EXPECT_EQ(render(with_picture, 1920, 1080), f);
}

TEST(TitleRender, TransparentBarStillDrawsAccentAndText) {
    TitleSpec s = spec_with("Guest", "Welcome");
    s.bar_rgba = {200, 10, 10, 0};
    const Frame f = render(s, 1920, 1080);
    const auto all = drawn(f);
    ASSERT_TRUE(all);
    // Accent at full bar height, nothing where the bar's pads would be.
    EXPECT_EQ(at(f, 124, all->top), kAccent);
    EXPECT_EQ(at(f, 124, all->bottom - 1), kAccent);
    EXPECT_EQ(at(f, 134, all->top), kClear);
    EXPECT_EQ(at(f, 134, all->bottom - 1), kClear);
    const auto text = ink(f, 134, 0, 1920, 1080, [](const Pixel& p) { return p[3] != 0; });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->left, ink(render(spec_with("Guest", "Welcome"), 1920, 1080), 134, 0, 1920, 1080, foreground)->left);
}

TEST(TitleRender, TitleBlendIsIntegerAndNotPremultiplied) {
    struct Case {
        Pixel under;
        std::array<std::uint32_t, 4> colour;  // r, g, b, weight
        Pixel want;
    };
    const Case cases[] = {
        {kClear, {16, 20, 32, 220}, kBar},
        {kClear, {47, 124, 246, 255}, kAccent},
        {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
        {kBar, {255, 255, 255, 100}, {107, 110, 116, 233}},
        {{9, 9, 9, 9}, {200, 100, 50, 0}, {9, 9, 9, 9}},
        {{255, 255, 255, 255}, {0, 0, 0, 1}, {254, 254, 254, 255}},
    };
    for (const Case& c : cases) {
        Pixel p = c.under;
        title_blend(p.data(), c.colour[0], c.colour[1], c.colour[2], c.colour[3]);
        EXPECT_EQ(p, c.want);
    }

    // fill_rect clips to the frame and writes every pixel of the range with that blend; alpha 0 draws nothing.
    Frame f = Frame::new_(8, 6);
    fill_rect(f, -3, 4, 5, 10, 0xdc201410u);
    fill_rect(f, 0, 0, 8, 6, 0x00ffffffu);
    for (std::int64_t y = 0; y < 6; ++y)
        for (std::int64_t x = 0; x < 8; ++x) EXPECT_EQ(at(f, x, y), (x < 2 && y >= 4) ? kBar : kClear) << x << "," << y;
    fill_rect(f, 1, 5, 1, 1, 0x80ffffffu);
    Pixel twice = kBar;
    title_blend(twice.data(), 255, 255, 255, 128);
    EXPECT_EQ(at(f, 1, 5), twice);
}

TEST(TitleRender, NoPixelsGivesAnEmptyFrame) {
    for (auto [w, h] : {std::pair{1920u, 0u}, {0u, 1080u}, {0u, 0u}}) {
        const Frame f = render(TitleSpec{}, w, h);
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        EXPECT_TRUE(f.data.empty());
    }
    // The smallest frames still get their bar and stripe, clipped where they do not fit.
    const Frame tiny = render(TitleSpec{}, 8, 4);
    EXPECT_EQ(tiny.data.size(), 8u * 4 * 4);
}

TEST(TitleRender, RightToLeftHeadlineStaysInItsBar) {
    for (TitleLayout layout : {TitleLayout::LowerThird, TitleLayout::Centered, TitleLayout::TopBanner}) {
        SCOPED_TRACE(name(layout));
        const Frame f = render(spec_with("שלום עולם", "", layout), 1920, 1080);
        const auto bar = ink(f, 0, 0, 1920, 1080, [](const Pixel& p) { return p == kBar; });
        const auto text = ink(f, 0, 0, 1920, 1080, foreground);
        ASSERT_TRUE(bar && text);
        // The text begins one pad inside the bar (give or take the first glyph's side bearing) and ends
        // inside it.
        EXPECT_GE(text->left, bar->left + 24);
        EXPECT_LT(text->left, bar->left + 24 + 12);
        EXPECT_LE(text->right, bar->right - 24 + 2);
    }
}

TEST(TitleRender, ConcurrentRendersMatchRendersInTurn) {
    TitleSpec a = spec_with("First guest of the evening", "Olá, welcome", TitleLayout::LowerThird);
    TitleSpec b = spec_with("Second title", "with another subline", TitleLayout::TopBanner);
    b.accent_rgb = {250, 20, 20};
    const Frame want_a = render(a, 1280, 720);
    const Frame want_b = render(b, 960, 540);
    std::atomic<int> wrong{0};
    auto loop = [&](const TitleSpec& s, std::uint32_t w, std::uint32_t h, const Frame& want) {
        for (int i = 0; i < 15; ++i)
            if (render(s, w, h) != want) ++wrong;
    };
    std::thread t1(loop, std::cref(a), 1280u, 720u, std::cref(want_a));
    std::thread t2(loop, std::cref(b), 960u, 540u, std::cref(want_b));
    t1.join();
    t2.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Whole pictures of a few titles, kept as PNG files next to this test. Set KELVRA_WRITE_TITLE_GOLDENS=1 to
// write them anew after an intended change, then look at them before committing.
TEST(TitleRender, Goldens) {
    const fs::path dir = KELVRA_TITLE_GOLDENS;
    const fs::path avatar = rig::temp_dir("golden") / "avatar.png";
    ASSERT_TRUE(kelvra_media::picture::write_png(avatar, quarters(64, 64)));

    TitleSpec centred = spec_with("Centred headline", "and a subline under it", TitleLayout::Centered);
    centred.text_rgb = {250, 240, 120};
    centred.bar_rgba = {120, 20, 60, 160};
    TitleSpec banner = spec_with("Banner with a picture", "  indented subline", TitleLayout::TopBanner);
    banner.avatar = avatar;
    banner.accent_rgb = {255, 0, 0};
    const std::pair<const char*, TitleSpec> cases[] = {
        {"default.png", TitleSpec{}},
        {"lower-third-two-lines.png", spec_with("Guest name", "Role, organisation")},
        {"centred.png", centred},
        {"top-banner-avatar.png", banner},
    };
    const bool write = std::getenv("KELVRA_WRITE_TITLE_GOLDENS") != nullptr;
    for (const auto& [file, spec] : cases) {
        SCOPED_TRACE(file);
        const Frame f = render(spec, 640, 360);
        if (write) {
            ASSERT_TRUE(kelvra_media::picture::write_png(dir / file, f));
            continue;
        }
        auto want = kelvra_media::picture::decode_picture(dir / file);
        ASSERT_TRUE(want) << want.error().text();
        EXPECT_TRUE(*want == f) << "the title no longer matches " << (dir / file);
    }
}

}  // namespace
