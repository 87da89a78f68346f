// Text sprites. Every benchmark times our operation and a baseline in the same iterations and reports
// their ratio ("x_baseline", below 1 means faster than the baseline):
// - a 110-px bold "MM:SS.t" clock with a drop shadow at 1080p, against the text library drawing the same
//   layout into an alpha-only surface itself;
// - the outline dilation of radius 20 on a 1000x200 text mask, against the plain loop over every offset of
//   every pixel (the two must give the same bytes, or the benchmark reports an error).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "kelvra/media/text/engine.hpp"
#include "kelvra/media/text/paint.hpp"
#include "kelvra/media/text/text_sprite.hpp"
#include "kelvra/testing/bench.hpp"

using namespace kelvra_media::text;

namespace {

using kelvra::testing::bench::ratio;

constexpr const char* kFont = "DejaVu Sans";
constexpr const char* kClock = "12:34.5";
constexpr float kClockSize = 110.0f;

void BM_ClockSprite(benchmark::State& state) {
    TextStyle style;
    style.font = kFont;
    style.shadow_offset = {3.0f, 3.0f};
    style.shadow_blur = 4.0f;
    const TextParams params{style, kClockSize, true, {255, 255, 255, 255}, Align::Center, true};

    // The library's own path: a fresh layout of the same font and text, shown into an A8 surface of the
    // sprite's size.
    PangoFontMap* font_map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(font_map);
    PangoFontDescription* desc = pango_font_description_from_string(kFont);
    pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(desc, kClockSize * PANGO_SCALE);
    const auto first = text_sprite(kClock, params, 660, 400, 600, 160, 1.0f);
    if (!first) {
        state.SkipWithError("no clock sprite");
        return;
    }
    const int w = static_cast<int>(first->frame->width), h = static_cast<int>(first->frame->height);

    ratio(
        state,
        [&] { benchmark::DoNotOptimize(text_sprite(kClock, params, 660, 400, 600, 160, 1.0f)); },
        [&] {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_text(layout, kClock, -1);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
            cairo_t* cr = cairo_create(surface);
            cairo_move_to(cr, 2, 2);
            pango_cairo_show_layout(cr, layout);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            g_object_unref(layout);
        });
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(font_map);
}

void BM_OutlineDilate(benchmark::State& state) {
    constexpr std::uint32_t kWidth = 1000, kHeight = 200, kPad = 20;
    constexpr float kRadius = 20.0f;
    TextStyle style;
    style.font = kFont;
    const TextParams params{style, 130.0f, true, {255, 255, 255, 255}, Align::Center, false};
    TextMask mask;
    {
        auto engine = TEXT.lock();
        const ShapedText shaped = engine->shape("Kelvra 12:34", 130.0f, params, false, 0);
        mask = engine->rasterize(shaped, kWidth - 2 * kPad, kHeight - 2 * kPad, Align::Center, kPad);
    }
    if (mask.width != kWidth || mask.height != kHeight) {
        state.SkipWithError("unexpected mask size");
        return;
    }
    if (dilate(mask.data, kWidth, kHeight, kRadius) != dilate_plain(mask.data, kWidth, kHeight, kRadius)) {
        state.SkipWithError("fast dilation differs from the plain loop");
        return;
    }
    ratio(
        state, [&] { benchmark::DoNotOptimize(dilate(mask.data, kWidth, kHeight, kRadius)); },
        [&] { benchmark::DoNotOptimize(dilate_plain(mask.data, kWidth, kHeight, kRadius)); });
}

}  // namespace

BENCHMARK(BM_ClockSprite)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutlineDilate)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
