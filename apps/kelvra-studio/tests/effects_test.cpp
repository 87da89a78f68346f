// Picture effects: golden cases on small pictures, .cube parsing and the LUT cache, the blur, the chroma
// key, and the whole chain against a plain per-pixel reference on random full-HD pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "engine/effects.hpp"
#include "engine_rig.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"

using namespace kelvra_1::engine::effects;
namespace fs = std::filesystem;

namespace {

// The alpha channel is random too, so a stage that wrongly changes or ignores alpha is noticed.
// The same seed and size give the same picture.
Frame noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Frame f = Frame::new_(w, h);
    std::mt19937 rng(seed);
    for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
    return f;
}

// Rows follow each other without padding, four bytes per pixel. There is no range check, and the
// pointer is valid only while the frame lives and its data isn't reallocated. Widening `y` first
// keeps the product from wrapping at 32 bits.
const std::uint8_t* px(const Frame& f, std::uint32_t x, std::uint32_t y) {
    return f.data.data() + (std::size_t{y} * f.width + x) * 4;
}

// Uses a new cache for each call, so no LUT carries over from an earlier run. Tests about the
// cache call `apply` with their own.
Frame run(const Frame& f, const Effects& fx) {
    LutCache cache;
    return apply(f, fx, cache);
}

// Returns the path so that a file can be written and assigned to `lut` in one statement. A failed
// write is reported with EXPECT because ASSERT can't be used in a function that returns a value.
fs::path write(const fs::path& path, const std::string& text) {
    EXPECT_TRUE(kelvra::files::write_atomic(path, text));
    return path;
}

// A .cube text of size n whose entry (i, j, k) is map((i, j, k) / (n - 1)).
template <typename Map>
std::string cube(std::uint32_t n, Map map) {
    // The DOMAIN_MIN line carries three numbers on purpose: a parser that took it for a colour
    // would shift the whole table by one entry.
    std::string text = "TITLE \"test\"\nDOMAIN_MIN 0 0 0\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    // `n` must be at least 2, or the division below is 0 / 0. For n = 5 the steps are 0, 0.25,
    // 0.5, 0.75 and 1.
    const float d = static_cast<float>(n - 1);
    // Red has to run fastest and blue slowest, because entry (i, j, k) is looked up at i + n * (j
    // + n * k).
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t j = 0; j < n; ++j)
            for (std::uint32_t i = 0; i < n; ++i) {
                auto c = map(i / d, j / d, k / d);
                // `{}` prints the shortest text that reads back as the same float, so the text
                // form costs no precision.
                text += fmt::format("{} {} {}\n", c[0], c[1], c[2]);
            }
    return text;
}
std::string identity_cube(std::uint32_t n) {
    return cube(n, [](float r, float g, float b) { return std::array{r, g, b}; });
}

// ---------------------------------------------------------------- a plain reference of the whole chain

std::uint8_t ref_byte(float v) { return (v > 0.0f) ? (v >= 255.0f ? 255 : static_cast<std::uint8_t>(v)) : 0; }
// Written so that NaN fails the comparison and becomes 0, which std::clamp would not do.
float ref_clamp(float c) { return c > 0.0f ? std::min(c, 1.0f) : 0.0f; }
std::int64_t ref_trunc(double v) { return v > 0 ? static_cast<std::int64_t>(v) : 0; }

// Runs the stages in the fixed order view, colour with LUT, blur, chroma key, each working on the
// result of the one before. The table comes in through `lut`, and null skips that step; `fx.lut`
// is not looked at here, so the caller has to keep the two in step.
Frame reference(const Frame& in, const Effects& fx, const Lut* lut) {
    const std::int64_t W = in.width, H = in.height;
    Frame out = in;
    const auto& v = fx.view;
    if (!v.is_identity()) {
        // Pixels skipped below are never written, so the transparent borders come from the new
        // frame starting out as zeros.
        out = Frame::new_(in.width, in.height);
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                // Each side stops at 0.49, so two opposite crops still leave 2 % of the picture
                // and the span can't turn negative.
                const float cl = std::clamp(v.crop[0], 0.0f, 0.49f), ct = std::clamp(v.crop[1], 0.0f, 0.49f);
                const float cr = std::clamp(v.crop[2], 0.0f, 0.49f), cb = std::clamp(v.crop[3], 0.0f, 0.49f);
                // `s` is the visible share of the picture: zoom 2 gives 0.5. Zoom below 1 is
                // raised to 1, so the view never reaches beyond the picture.
                const float s = std::min(1.0f / std::max(v.zoom, 1.0f), 1.0f);
                // x and y name the centre of the view, and the clamp keeps it inside the picture.
                // With s = 0.5, x = 0.5 starts at 0.25, while x = 0 would start at -0.25 and is
                // moved to 0.
                const float ox = std::clamp(v.x - s / 2, 0.0f, 1.0f - s), oy = std::clamp(v.y - s / 2, 0.0f, 1.0f - s);
                // The target rectangle, in output pixels. The crop cuts the output in place and
                // doesn't stretch the rest: 0.25 of 1280 gives X0 = 320.
                const std::int64_t X0 = ref_trunc(cl * W), X1 = ref_trunc((1 - cr) * W);
                const std::int64_t Y0 = ref_trunc(ct * H), Y1 = ref_trunc((1 - cb) * H);
                // The source start for that rectangle. The crop is scaled by `s` here so that a
                // cropped picture still lines up with the uncropped one: at zoom 1 and a left crop
                // of 0.25, column 320 reads source column 320.
                const float sx0 = (s * cl + ox) * W, sy0 = (s * ct + oy) * H;
                const float sw = std::max((ox + s - s * cr) * W - sx0, 1.0f);
                const float sh = std::max((oy + s - s * cb) * H - sy0, 1.0f);
                if (y < Y0 || y >= Y1 || x < X0 || x >= std::min(X1, W)) continue;
                // Takes the nearest source pixel by truncation, without blending. With 8 rows,
                // zoom 2 and y = 0.5, row 5 reads 5 * 4 / 8 + 2 = 4.5, so row 4. The limit to H -
                // 1 guards against rounding past the last row.
                const auto sy = std::min(ref_trunc(double(y - Y0) * sh / double(std::max<std::int64_t>(Y1 - Y0, 1)) + sy0), H - 1);
                const auto sx = std::min(ref_trunc(double(x - X0) * sw / double(std::max<std::int64_t>(X1 - X0, 1)) + sx0), W - 1);
                std::copy_n(px(in, sx, sy), 4, out.data.data() + (y * W + x) * 4);
            }
    }
    // Colour correction and LUT share one pass and stay in floats between the two steps. Rounding
    // to bytes in between would give different results.
    if (fx.color.enabled || lut) {
        const auto& c = fx.color;
        for (std::size_t i = 0; i < out.data.size(); i += 4) {
            float ch[3] = {out.data[i] / 255.0f, out.data[i + 1] / 255.0f, out.data[i + 2] / 255.0f};
            if (c.enabled) {
                for (int k = 0; k < 3; ++k) ch[k] *= c.gain[k];
                // Brightness is taken after the gain and before the loop changes a channel, so the
                // three channels are mixed against the same value.
                const float Y = 0.2126f * ch[0] + 0.7152f * ch[1] + 0.0722f * ch[2];
                for (float& q : ch) {
                    // Saturation scales the distance from the brightness `Y`, contrast the
                    // distance from 0.5, and then brightness is added. The clamp has to come
                    // before the power, because a negative base with a fractional exponent gives
                    // NaN.
                    q = ref_clamp(((q - Y) * c.saturation + Y - 0.5f) * c.contrast + 0.5f + c.brightness);
                    // The lower limit on gamma avoids a division by zero and keeps the exponent at
                    // 20 or less.
                    q = std::pow(q, 1.0f / std::max(c.gamma, 0.05f));
                }
            }
            if (lut) {
                const std::uint32_t N = lut->size;
                std::uint32_t idx[3];
                float w[3];
                for (int k = 0; k < 3; ++k) {
                    const float f = ref_clamp(ch[k]) * (N - 1);
                    // Capped at N - 2 so that the upper neighbour exists. For N = 5 a full channel
                    // gives f = 4, so cell 3 with weight 1, which lands exactly on the last entry.
                    idx[k] = std::min(static_cast<std::uint32_t>(std::floor(f)), N - 2);
                    w[k] = f - idx[k];
                }
                // Blends the eight corners of the cell. The two weights per axis add up to 1, so
                // the eight products do as well and a constant table stays constant.
                float acc[3] = {0, 0, 0};
                for (std::uint32_t dk = 0; dk < 2; ++dk)
                    for (std::uint32_t dj = 0; dj < 2; ++dj)
                        for (std::uint32_t di = 0; di < 2; ++di) {
                            const float wt = (di ? w[0] : 1 - w[0]) * (dj ? w[1] : 1 - w[1]) * (dk ? w[2] : 1 - w[2]);
                            const auto& e = lut->data[(idx[0] + di) + N * ((idx[1] + dj) + N * (idx[2] + dk))];
                            for (int k = 0; k < 3; ++k) acc[k] += wt * e[k];
                        }
                std::copy_n(acc, 3, ch);
            }
            // Adding 0.5 before the truncation rounds to the nearest byte, so a channel of 0.5
            // becomes 128. Alpha is left alone.
            for (int k = 0; k < 3; ++k) out.data[i + k] = ref_byte(ref_clamp(ch[k]) * 255.0f + 0.5f);
        }
    }
    if (fx.blur > 0.5f) {
        // The blur is given for a picture 1080 rows high and scales with the height: 10 at 720
        // rows is 6.67, so radius 7. An active blur uses at least radius 1.
        const auto r = static_cast<std::int64_t>(std::max(std::round(double(fx.blur) * H / 1080.0), 1.0));
        // Three horizontal passes alternate with three vertical ones; repeated box filters come
        // close to a Gaussian. The order affects the bytes, because each pass rounds down.
        for (int pass = 0; pass < 6; ++pass) {
            const bool horizontal = pass % 2 == 0;
            // The pass reads from a copy, since pixels already written would otherwise enter the
            // sums of their neighbours.
            const Frame src = out;
            for (std::int64_t y = 0; y < H; ++y)
                for (std::int64_t x = 0; x < W; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        std::int64_t sum = 0;
                        for (std::int64_t d = -r; d <= r; ++d) {
                            // Positions past the edge repeat the edge pixel, so the window holds
                            // 2r + 1 samples everywhere and the divisor is constant.
                            const std::int64_t sx = horizontal ? std::clamp(x + d, std::int64_t{0}, W - 1) : x;
                            const std::int64_t sy = horizontal ? y : std::clamp(y + d, std::int64_t{0}, H - 1);
                            sum += px(src, sx, sy)[ch];
                        }
                        out.data[(y * W + x) * 4 + ch] = static_cast<std::uint8_t>(sum / (2 * r + 1));
                    }
        }
    }
    if (fx.chroma.enabled) {
        const auto& k = fx.chroma;
        for (std::size_t i = 0; i < out.data.size(); i += 4) {
            const float kr = k.color[0] / 255.0f, kg = k.color[1] / 255.0f, kb = k.color[2] / 255.0f;
            const float r = out.data[i] / 255.0f, g = out.data[i + 1] / 255.0f, b = out.data[i + 2] / 255.0f;
            // Compares colour without brightness. The weights in each of the two sums add up to
            // zero, so black, grey and white are equally far from the key.
            const float dcb = (-0.1146f * r - 0.3854f * g + 0.5f * b) - (-0.1146f * kr - 0.3854f * kg + 0.5f * kb);
            const float dcr = (0.5f * r - 0.4542f * g - 0.0458f * b) - (0.5f * kr - 0.4542f * kg - 0.0458f * kb);
            const float d = std::sqrt(dcb * dcb + dcr * dcr);
            // `m` is 0 near the key and rises to 1. With similarity 0.32 and smoothness 0.12 it is
            // 0 up to a distance of 0.128 and reaches 1 at 0.164. The lower limit on smoothness
            // avoids dividing by zero.
            const float m = ref_clamp((d - 0.4f * std::clamp(k.similarity, 0.0f, 1.0f)) /
                                      (0.3f * std::clamp(k.smoothness, 0.001f, 1.0f)));
            // Scales the alpha that is already there, so transparent borders from the crop stay
            // transparent. The result is cut off, not rounded, unlike in the colour stage.
            out.data[i + 3] = ref_byte(std::clamp(out.data[i + 3] * m, 0.0f, 255.0f));
            // A fully keyed pixel keeps its colour, since nothing of it can be seen.
            if (m > 0 && k.spill > 0) {
                // The stronger of the key's green and blue decides which channel is reduced; a tie
                // goes to green.
                const int e_at = kg >= kb ? 1 : 2;
                float e = (e_at == 1 ? g : b);
                const float f = (r + g + b - e) / 2;
                if (e > f) {
                    // Removes part of the excess over the mean of the other two channels. For (90,
                    // 150, 160) and the default green key the mean is 125 and the excess 25; with
                    // m = 1 and spill 0.6 the cut is 0.5 * 0.6 * 25 = 7.5, which leaves 142.
                    e = e - (1 - 0.5f * m) * k.spill * (e - f);
                    out.data[i + e_at] = ref_byte(ref_clamp(e) * 255.0f);
                }
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- view

TEST(Effects, ViewGoldenCases) {
    const Frame src = noise(16, 8, 1);
    EXPECT_EQ(run(src, Effects{}), src) << "neutral";
    Effects tiny;
    tiny.view.crop = {0.0005f, 0.0005f, 0.0005f, 0.0005f};
    EXPECT_EQ(run(src, tiny), src) << "a crop within the tolerance is still a copy";

    Effects half;
    half.view.zoom = 0.5f;
    EXPECT_EQ(run(src, half), src) << "zoom below 1 acts as 1";

    // Zoom 2 at the left edge: the left half stretched to the full width, rows from the middle half.
    Effects left;
    left.view.zoom = 2.0f;
    left.view.x = 0.0f;
    // The view is half the picture wide and high. x = 0 is pushed back to the left edge, while y
    // stays at 0.5 and starts at row 0.25 * 8 = 2, hence the `+ 2` in the source row.
    const Frame zoomed = run(src, left);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            ASSERT_TRUE(std::equal(px(zoomed, x, y), px(zoomed, x, y) + 4, px(src, x / 2, y / 2 + 2))) << x << "," << y;
}

TEST(Effects, CropLeavesTransparentBordersInPlace) {
    const Frame src = noise(1280, 4, 2);
    Effects fx;
    fx.view.crop = {0.25f, 0.0f, 0.0f, 0.0f};
    const Frame out = run(src, fx);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // A crop of 0.25 clears 0.25 * 1280 = 320 columns. Reading a pixel as one 32-bit value
        // checks colour and alpha together: the border must be zero in all four bytes.
        for (std::uint32_t x = 0; x < 320; ++x) ASSERT_EQ(*reinterpret_cast<const std::uint32_t*>(px(out, x, y)), 0u);
        for (std::uint32_t x = 320; x < 1280; ++x)
            ASSERT_TRUE(std::equal(px(out, x, y), px(out, x, y) + 4, px(src, x, y))) << x;
    }
    // 0.7 lies above the limit for one side and has to give the same picture as 0.49.
    Effects over = fx, capped = fx;
    over.view.crop = {0.7f, 0.7f, 0.0f, 0.0f};
    capped.view.crop = {0.49f, 0.49f, 0.0f, 0.0f};
    EXPECT_EQ(run(src, over), run(src, capped));
}

// ---------------------------------------------------------------- colour

TEST(Effects, ColorCorrectionGoldenCases) {
    // Every byte value in every channel.
    Frame ramp = Frame::new_(256, 4);
    // Channel c of pixel p holds p + 37 * c, wrapped to a byte. The offset keeps the channels
    // different, so swapped ones would be noticed.
    for (std::size_t i = 0; i < ramp.data.size(); ++i) ramp.data[i] = static_cast<std::uint8_t>(i / 4 + i % 4 * 37);

    Effects on;
    on.color.enabled = true;
    // Here the pixels do go through the float conversion, which must give back the same byte for
    // each value.
    EXPECT_EQ(run(ramp, on), ramp) << "switched on with neutral values";

    Effects flat = on;
    // With contrast 0 each colour channel falls to 0.5 whatever its input, and the brightness
    // lifts it to 0.6.
    flat.color.contrast = 0.0f;
    flat.color.brightness = 0.1f;
    const Frame grey = run(ramp, flat);
    for (std::size_t i = 0; i < grey.data.size(); ++i)
        ASSERT_EQ(grey.data[i], i % 4 == 3 ? ramp.data[i] : 153) << i;  // 0.6 x 255 + 0.5, alpha kept

    Effects g0 = on, g005 = on;
    g0.color.gamma = 0.0f;
    g005.color.gamma = 0.05f;
    EXPECT_EQ(run(ramp, g0), run(ramp, g005));
    // Guards the comparison above, which would also hold if gamma had no effect at all.
    EXPECT_NE(run(ramp, g0), ramp);
}

// ---------------------------------------------------------------- LUT

TEST(Effects, LutParse) {
    const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> error;  // nullopt: accepted
    };
    // A table needs a size of at least 2 and as many colours as the size cubed; otherwise the
    // general error is returned. A size that isn't an unsigned integer has its own error, which
    // quotes the token. 2097152 is 2 to the power 21, so its cube is 2 to the power 63 entries,
    // and the size has to be refused without trying to make room for them.
    const Case cases[] = {
        {"size 2, eight colours", "# comment\nTITLE \"x\"\nLUT_3D_SIZE 2\n" + eight, std::nullopt},
        {"leading plus", "LUT_3D_SIZE +2\n" + eight, std::nullopt},
        {"CR LF", "LUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n", std::nullopt},
        {"a later size wins", "LUT_3D_SIZE 3\nLUT_3D_SIZE 2\n" + eight, std::nullopt},
        {"two numbers and keywords ignored", "LUT_3D_SIZE 2\n0.5 0.5\nDOMAIN_MAX 1 1 1\n" + eight, std::nullopt},
        {"seven colours", "LUT_3D_SIZE 2\n" + eight.substr(6), "not a 3D .cube LUT"},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", "not a 3D .cube LUT"},
        {"no size", eight, "not a 3D .cube LUT"},
        {"size too large to be a table", "LUT_3D_SIZE 2097152\n" + eight, "not a 3D .cube LUT"},
        {"byte-order mark hides the size line", "\xEF\xBB\xBFLUT_3D_SIZE 2\n" + eight, "not a 3D .cube LUT"},
        {"size 33.0", "LUT_3D_SIZE 33.0\n" + eight, "invalid unsigned integer \"33.0\""},
        {"negative size", "LUT_3D_SIZE -2\n" + eight, "invalid unsigned integer \"-2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lut = Lut::parse(c.text);
        if (c.error) {
            ASSERT_FALSE(lut);
            EXPECT_EQ(lut.error().text(), *c.error);
        } else {
            ASSERT_TRUE(lut) << lut.error().text();
            EXPECT_EQ(lut->size, 2u);
            ASSERT_EQ(lut->data.size(), 8u);
            // Entry 3 is (1, 1, 0) only if red runs fastest; the reverse order would put (0, 1, 1)
            // there.
            EXPECT_EQ(lut->data[3], (std::array{1.0f, 1.0f, 0.0f}));
        }
    }
    // Tokens that are not numbers are dropped from a line.
    auto mixed = Lut::parse("LUT_3D_SIZE 2\n0.1 0.2 x 0.3\n" + eight.substr(6));
    ASSERT_TRUE(mixed) << mixed.error().text();
    // With `x` dropped the line has three numbers and becomes entry 0, in place of the first
    // colour, which `substr(6)` removed. Without it the count would be seven and the parse would
    // fail.
    EXPECT_EQ(mixed->data[0], (std::array{0.1f, 0.2f, 0.3f}));
}

TEST(Effects, LutFilesAreReadOncePerPath) {
    rig::LogCapture log;
    const fs::path dir = rig::temp_dir("luts");
    const Frame src = noise(64, 16, 3);
    // Shared by the whole test, as the steps below depend on what earlier calls have loaded.
    LutCache cache;

    Effects fx;
    fx.lut = write(dir / "identity.cube", identity_cube(17));
    EXPECT_EQ(apply(src, fx, cache), src) << "an identity LUT keeps every byte";

    // Edited on disk: still the parsed identity.
    write(dir / "identity.cube", cube(2, [](float r, float g, float b) { return std::array{1 - r, 1 - g, 1 - b}; }));
    // The cache goes by path and doesn't notice new content, so the inverting table now on disk
    // must not show yet.
    EXPECT_EQ(apply(src, fx, cache), src);

    // Another path is loaded.
    fx.lut = dir / "identity.cube.2";
    // Copies the edited file, so the new path has to show the inversion that the old path still
    // hides.
    fs::copy_file(dir / "identity.cube", *fx.lut);
    const Frame inverted = apply(src, fx, cache);
    for (std::size_t i = 0; i < src.data.size(); ++i)
        ASSERT_EQ(inverted.data[i], i % 4 == 3 ? src.data[i] : 255 - src.data[i]) << i;

    // A failed path is logged once and skips only the LUT stage.
    fx.lut = write(dir / "short.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    // Switches on a stage that runs after the LUT, to prove that a failed table doesn't end the
    // chain.
    fx.chroma.enabled = true;
    const Frame keyed = apply(src, fx, cache);
    Effects no_lut = fx;
    no_lut.lut.reset();
    EXPECT_EQ(keyed, run(src, no_lut));
    fx.lut = dir / "missing.cube";
    apply(src, fx, cache);
    // The second call with the same missing path must not log again, so failures have to be
    // remembered like loaded tables.
    apply(src, fx, cache);
    // Log lines may still be buffered; without the flush the counts below could come out too low.
    kelvra::log::get("kelvra_1::engine::effects")->flush();
    const std::string text = log.text();
    EXPECT_EQ(rig::count(text, "LUT " + (dir / "short.cube").string() + ": not a 3D .cube LUT"), 1u) << text;
    EXPECT_EQ(rig::count(text, "LUT " + (dir / "missing.cube").string() + ": "), 1u) << text;
    // One line per failed path and nothing else from this logger, so the successful loads must
    // stay silent.
    EXPECT_EQ(rig::count(text, "kelvra_1::engine::effects"), 2u) << text;
}

// ---------------------------------------------------------------- blur

TEST(Effects, BlurRadius) {
    struct Case {
        float blur;
        std::uint32_t height;
        std::uint32_t radius;
    };
    // 0.6 at 720 rows is 0.4 and is raised to 1. The halves 1.5 and 2.5 go to 2 and 3, so they are
    // rounded away from zero and not to even. A huge blur has to stop at the largest 32-bit value,
    // as converting an out-of-range float to an integer is undefined.
    for (auto c : {Case{0.6f, 720, 1}, Case{10, 1080, 10}, Case{10, 720, 7}, Case{1.5f, 1080, 2}, Case{2.5f, 1080, 3},
                   Case{1e30f, 1080, std::numeric_limits<std::uint32_t>::max()}})
        EXPECT_EQ(blur_radius(c.blur, c.height), c.radius) << c.blur << " at " << c.height;
}

TEST(Effects, BlurGoldenCases) {
    const Frame src = noise(40, 30, 4);
    Effects none;
    none.blur = 0.5f;
    EXPECT_EQ(run(src, none), src);

    Effects fx;
    // At 30 rows this is 5.56, so radius 6. The sum over equal bytes divides without remainder, so
    // even six passes that round down must not darken the picture.
    fx.blur = 200.0f;
    const Frame flat = Frame::solid(40, 30, 0x80336699u);
    EXPECT_EQ(run(flat, fx), flat) << "a uniform picture";

    // One opaque pixel on transparent black spreads colour and alpha alike.
    Frame dot = Frame::new_(21, 21);
    std::uint8_t* c = dot.data.data() + (10 * 21 + 10) * 4;
    c[0] = c[1] = c[2] = c[3] = 255;
    fx.blur = 1080.0f / 21.0f * 2.0f;  // radius 2
    const Frame spread = run(dot, fx);
    std::size_t touched = 0;
    for (std::size_t i = 0; i < spread.data.size(); i += 4) {
        // The four channels start equal, so a difference afterwards would mean that alpha is
        // weighted or treated apart from colour.
        EXPECT_TRUE(spread.data[i] == spread.data[i + 1] && spread.data[i] == spread.data[i + 3]);
        touched += spread.data[i + 3] != 0;
    }
    // More than a 3 × 3 block has to be reached. The first horizontal pass leaves 255 / 5 = 51 on
    // five pixels and the first vertical one 10 on a 5 × 5 block.
    EXPECT_GT(touched, 9u);
    EXPECT_EQ(spread, reference(dot, fx, nullptr));
}

TEST(Effects, BoxPassEqualsAPlainBoxFilter) {
    // Radii below, at and beyond the line length, both directions.
    for (std::uint32_t r : {1u, 3u, 15u, 16u, 40u}) {
        SCOPED_TRACE(r);
        Frame f = noise(16, 11, 5 + r);
        Effects fx;
        // Turns the radius formula round for 11 rows. The check below makes sure that rounding
        // lands on `r`, otherwise the comparison would run at another radius than the trace says.
        fx.blur = static_cast<float>(r) * 1080.0f / 11.0f;
        ASSERT_EQ(blur_radius(fx.blur, 11), r);
        EXPECT_EQ(run(f, fx), reference(f, fx, nullptr));
    }
}

// The box pass as first written: a still copy of the picture, then per line and per channel a running
// sum divided by 64-bit division. Kept to check the faster passes byte for byte at every radius range.
void reference_box_pass(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                        std::uint32_t r, Direction direction) {
    // The running sum still needs the old value of pixels that have already been overwritten.
    const std::vector<std::uint8_t> in = pixels;
    const bool horizontal = direction == Direction::Horizontal;
    const std::uint32_t lines = horizontal ? height : width;
    const std::uint32_t n = horizontal ? width : height;
    const std::size_t stride = horizontal ? 4 : std::size_t{width} * 4;
    // Held in 64 bits because 2 * R + 1 passes the 32-bit range for large radii: 4000000000 gives
    // 8000000001. A line must have at least one pixel, or `n - 1` wraps.
    const std::uint64_t R = r, last = n - 1, div = 2 * R + 1;
    for (std::uint32_t line = 0; line < lines; ++line) {
        const std::size_t base = horizontal ? std::size_t{line} * width * 4 : std::size_t{line} * 4;
        for (int ch = 0; ch < 4; ++ch) {
            auto at = [&](std::uint64_t i) -> std::int64_t { return in[base + i * stride + ch]; };
            // Sets up the window around pixel 0: R + 1 copies of the first pixel, the pixels up to
            // R, and copies of the last one for what lies beyond. For 8 pixels and R = 10 that is
            // 11 + 7 + 3 = 21 = 2 * R + 1 samples.
            std::int64_t sum = static_cast<std::int64_t>(R + 1) * at(0);
            for (std::uint64_t p = 1; p <= std::min(R, last); ++p) sum += at(p);
            if (R > last) sum += static_cast<std::int64_t>(R - last) * at(last);
            for (std::uint64_t j = 0; j < n; ++j) {
                pixels[base + j * stride + ch] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(sum) / div);
                // Moves the window on by one: the sample entering at j + R + 1 is added and the
                // one leaving at j - R is taken off, both held to the ends of the line. The test
                // `j > R` comes first because the unsigned difference would wrap.
                sum += at(std::min(j + R + 1, last)) - at(j > R ? j - R : 0);
            }
        }
    }
}

TEST(Effects, BoxPassesMatchTheFirstFormAcrossEveryRadiusRange) {
    // Stripes of columns split unevenly (37 = 2 × 16 + 5); radii on both sides of each divider's range.
    const Frame f = noise(37, 23, 8);
    // 2048 and 524288 are powers of two, each paired with the radius just below. From 37 on the
    // window is wider than either side of the picture, and 4000000000 no longer fits a signed
    // 32-bit integer.
    for (std::uint32_t r : {1u, 2u, 11u, 30u, 2047u, 2048u, 3000u, 524287u, 524288u, 4000000000u}) {
        for (Direction dir : {Direction::Horizontal, Direction::Vertical}) {
            SCOPED_TRACE(::testing::Message() << r << (dir == Direction::Horizontal ? " horizontal" : " vertical"));
            // `box_pass` works in place, so both versions need their own copy of the same start.
            std::vector<std::uint8_t> got = f.data, want = f.data;
            box_pass(got, 37, 23, r, dir);
            reference_box_pass(want, 37, 23, r, dir);
            // Compares as a bool so that a failure doesn't print both buffers of 3404 bytes.
            EXPECT_TRUE(got == want);
        }
    }
}

TEST(Effects, AHugeRadiusCostsTheSameAndAveragesTheEnds) {
    Frame f = noise(8, 3, 6);
    std::vector<std::uint8_t> pixels = f.data;
    box_pass(pixels, 8, 3, std::numeric_limits<std::uint32_t>::max(), Direction::Horizontal);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (int ch = 0; ch < 4; ++ch) {
            const int first = px(f, 0, y)[ch], last = px(f, 7, y)[ch];
            for (std::uint32_t x = 0; x < 8; ++x) {
                const int got = pixels[(y * 8 + x) * 4 + ch];
                // With such a radius nearly the whole window is repeated end pixels, half of them
                // the first and half the last, so each pixel tends to their mean. The tolerance of
                // 1 allows for rounding down.
                EXPECT_NEAR(got, (first + last) / 2.0, 1.0) << x << "," << y << "," << ch;
            }
        }
}

// ---------------------------------------------------------------- chroma

TEST(Effects, ChromaKeyGoldenCases) {
    auto one = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Red is in the lowest byte and alpha in the highest, which gives R, G, B, A in the frame
        // data.
        return Frame::solid(1, 1, r | g << 8 | b << 16 | 0xffu << 24);
    };
    Effects fx;
    fx.chroma.enabled = true;
    // The distance is 0, so alpha goes to 0, and the colour stays because spill is skipped for
    // fully keyed pixels.
    EXPECT_EQ(run(one(0, 177, 64), fx).data, (std::vector<std::uint8_t>{0, 177, 64, 0})) << "the key colour";
    EXPECT_EQ(run(one(255, 255, 255), fx).data, (std::vector<std::uint8_t>{255, 255, 255, 255})) << "white";

    // A pixel far from both keys with green and blue both above the mean of the other two.
    const Frame spill = one(90, 150, 160);
    // Green lies above the mean of 90 and 160, which is 125, so it is lowered; red and blue have
    // to stay exact.
    const Frame green = run(spill, fx);
    EXPECT_EQ(green.data[0], 90);
    EXPECT_LT(green.data[1], 150);
    EXPECT_EQ(green.data[2], 160);
    Effects blue = fx;
    // The same pixel with blue as the key: 160 is now measured against the mean of 90 and 150, and
    // green stays. This shows that the key colour picks the channel.
    blue.chroma.color = {0, 0, 255};
    const Frame b = run(spill, blue);
    EXPECT_EQ(b.data[0], 90);
    EXPECT_EQ(b.data[1], 150);
    EXPECT_LT(b.data[2], 160);

    Effects no_spill = fx;
    // Without spill the key may change nothing but alpha, and the loop below checks just that.
    no_spill.chroma.spill = 0.0f;
    const Frame src = noise(64, 64, 7);
    const Frame keyed = run(src, no_spill);
    std::size_t cleared = 0;
    for (std::size_t i = 0; i < src.data.size(); ++i) {
        if (i % 4 != 3) ASSERT_EQ(keyed.data[i], src.data[i]) << i;
        else cleared += keyed.data[i] < src.data[i];
    }
    // The loop alone would also pass if the key did nothing, so some alpha must have dropped.
    EXPECT_GT(cleared, 0u);
}

// ---------------------------------------------------------------- the whole chain

TEST(Effects, TheChainEqualsAPlainReferenceOnFullHdPictures) {
    const fs::path dir = rig::temp_dir("chain");
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The table is uneven on purpose: noise on red, a square on green and a root on blue. A wrong
    // axis order or a wrong weight would change the result.
    const fs::path lut_path = write(dir / "warm.cube", cube(5, [&](float r, float g, float b) {
        return std::array{std::min(1.0f, r * 1.1f + 0.02f * u(rng)), g * g, std::sqrt(b) * 0.9f};
    }));
    LutCache cache;
    // The reference uses the table parsed by the cache, so this test compares sampling and not
    // parsing.
    const std::shared_ptr<const Lut> lut = cache.get(lut_path);
    ASSERT_TRUE(lut);
    for (unsigned round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Frame src = noise(1920, 1080, 100 + round);
        Effects fx;
        fx.view.zoom = 1.0f + 2.0f * u(rng);
        fx.view.x = u(rng);
        fx.view.y = u(rng);
        // Values in a braced list are evaluated from left to right, so the draws have a fixed
        // order and the parameters are repeatable for a given seed.
        fx.view.crop = {0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng)};
        fx.color.enabled = true;
        fx.color.brightness = u(rng) * 0.4f - 0.2f;
        fx.color.contrast = 0.5f + u(rng);
        fx.color.saturation = 2.0f * u(rng);
        fx.color.gamma = 0.5f + 2.0f * u(rng);
        fx.color.gain = {0.5f + u(rng), 0.5f + u(rng), 0.5f + u(rng)};
        // Round 0 runs all the stages, round 1 leaves out the LUT and round 2 the chroma key.
        if (round != 1) fx.lut = lut_path;
        // Blur 1 to 4 at 1080 rows means radius 1 to 4, which keeps the slow reference loop
        // affordable.
        fx.blur = 1.0f + 3.0f * u(rng);
        fx.chroma.enabled = round != 2;
        fx.chroma.color = {static_cast<std::uint8_t>(255 * u(rng)), static_cast<std::uint8_t>(255 * u(rng)),
                           static_cast<std::uint8_t>(255 * u(rng))};
        fx.chroma.similarity = u(rng);
        fx.chroma.smoothness = u(rng);
        // Goes up to 1.5, so amounts above 1 are covered too.
        fx.chroma.spill = u(rng) * 1.5f;
        const Frame got = apply(src, fx, cache);
        const Frame want = reference(src, fx, fx.lut ? lut.get() : nullptr);
        ASSERT_EQ(got.width, 1920u);
        ASSERT_EQ(got.height, 1080u);
        // The pictures must match byte for byte. Comparing as a bool avoids printing two buffers
        // of 8,294,400 bytes.
        ASSERT_TRUE(got == want);
    }
}

// Blur and chroma key are switched on so that the settings are not neutral and the empty picture
// meets active stages, where an index such as `n - 1` would wrap at length 0.
TEST(Effects, AnEmptyFrameComesBackAsItIs) {
    Effects fx;
    fx.blur = 5.0f;
    fx.chroma.enabled = true;
    EXPECT_EQ(run(Frame{}, fx), Frame{});
}

}  // namespace
