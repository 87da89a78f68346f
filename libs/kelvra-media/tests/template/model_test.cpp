/*
 * Pins what equality means for layers and templates. Image paths compare under loose rules that
 * path_key has to share, floats compare by value rather than by bytes, and names and formats
 * compare exactly. Each inequality check changes one thing on otherwise equal objects, so a
 * failure points at a single rule.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelvra/media/template/clock.hpp"
#include "kelvra/media/template/model.hpp"

using namespace kelvra_media::tmpl;

namespace {

Layer image_layer(std::string path) {
    Layer l;
    l.name = "Logo";
    l.kind = Image{.path = std::move(path)};
    return l;
}

TEST(TemplateModel, ImagePathsCompareComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Either slash separates; doubled separators, an inner "." and a trailing slash drop out. A
    // leading root, a leading "./" and letter case count, and ".." is not resolved, so
    // logos/../a.png stays distinct from a.png.
    const Case cases[] = {
        {"logos/a.png", "logos\\a.png", true},
        {"/srv/logos/a.png", "\\srv\\logos\\a.png", true},
        {"logos//a.png", "logos/a.png", true},
        {"logos/./a.png", "logos/a.png", true},
        {"logos/a.png/", "logos/a.png", true},
        {"/logos/a.png", "logos/a.png", false},
        {"./a.png", "a.png", false},
        {"Logos/a.png", "logos/a.png", false},
        {"logos/a.png", "logos/a.PNG", false},
        {"logos/../a.png", "a.png", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(image_layer(c.a) == image_layer(c.b), c.equal);
        EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal);
    }
    // Only the path is compared loosely: the layer's own texts stay byte for byte.
    Layer a = image_layer("x/y.png"), b = image_layer("x\\y.png");
    b.name = "logo";
    EXPECT_NE(a, b);
}

TEST(TemplateModel, NumbersCompareAsFloats) {
    Layer a;
    a.kind = Rect{.color = {1, 2, 3, 4}, .radius = 0.0f};
    Layer b = a;
    // 0.0f and -0.0f differ in their sign bit but are equal as floats, so a bytewise comparison
    // would fail here.
    std::get<Rect>(b.kind).radius = -0.0f;
    b.bounds.x = -0.0f;
    EXPECT_EQ(a, b);

    Layer n = a;
    n.anim_in.delay = std::numeric_limits<float>::quiet_NaN();
    Layer m = n;
    EXPECT_NE(n, m);  // NaN equals nothing, not even a copy of itself

    Template t1, t2;
    t1.layers = {a};
    t2.layers = {a, a};
    EXPECT_NE(t1, t2);
    // Dropping the repeated layer restores equality, so the format alone decides the last check.
    t2.layers.pop_back();
    EXPECT_EQ(t1, t2);
    t2.format = "kelvra-title-2";
    EXPECT_NE(t1, t2);
}

TEST(TemplateModel, KindDefaultTexts) {
    EXPECT_EQ(ticker_separator(), "\x20\x20\x20\xE2\x80\xA2\x20\x20\x20");
    EXPECT_EQ(clock_format(), "MM:SS");
    EXPECT_EQ(Ticker{}.separator, ticker_separator());
    EXPECT_EQ(Clock{}.format, clock_format());
}

}  // namespace
