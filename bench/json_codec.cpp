// The strict JSON codec against nlohmann-json doing the same job on the same text, in the same
// iterations; "x_baseline" is our time over theirs (below 1 means faster). The document is a title
// template of 24 layers, the size of a live feed message.

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kelvra/json/json.hpp"
#include "kelvra/testing/bench.hpp"
#include "sample.hpp"

namespace json = kelvra::json;
using namespace sample;

namespace {

using kelvra::testing::bench::ratio;

// The fixed seed makes the document the same on every run, so timings from separate runs compare
// the same text.
Doc make_doc() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, 1920.0f);
    Doc d{"kelvra-sample-1", "Evening news lower thirds", {}};
    for (int i = 0; i < 24; ++i) {
        Layer l;
        l.name = "Layer " + std::to_string(i);
        l.bounds = {pos(rng), pos(rng), pos(rng), pos(rng)};
        // The kinds take turns, so the 24 layers hold eight of each: layer 3 is a Text, layer 4 a
        // Picture with logo-4.png, layer 5 a Box.
        if (i % 3 == 0) l.kind = Text{"Headline number " + std::to_string(i) + " with some words", {255, 255, 255, 255},
                                      Anim{Motion::Fade, 0.25f, 0.0f}};
        else if (i % 3 == 1) l.kind = Picture{"/srv/titles/images/logo-" + std::to_string(i) + ".png", {10, 20, 30}};
        else l.kind = Box{pos(rng), pos(rng), pos(rng), pos(rng)};
        l.anim_in = {Motion::Slide, 0.5f, 0.1f * static_cast<float>(i)};
        l.values = {{"title", "Reporter"}, {"place", "Studio 2"}};
        l.tz = 60;
        d.layers.push_back(std::move(l));
    }
    return d;
}

// These three are built before main in the order written here. Both texts are made from kDoc, so
// it has to stay first.
const Doc kDoc = make_doc();
const std::string kCompact = json::write_compact(kDoc).value();
const std::string kPretty = json::write_pretty(kDoc).value();

void BM_ReadRecordCompact(benchmark::State& state) {
    ratio(
        state, [] { benchmark::DoNotOptimize(json::read<Doc>(kCompact)); },
        [] { benchmark::DoNotOptimize(nlohmann::json::parse(kCompact)); });
    // The iteration count is complete only after the loop has run, so this has to follow ratio.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCompact.size()));
}

// Same content as the compact case. The throughput counts the pretty text's own size, indentation
// included.
void BM_ReadRecordPretty(benchmark::State& state) {
    ratio(
        state, [] { benchmark::DoNotOptimize(json::read<Doc>(kPretty)); },
        [] { benchmark::DoNotOptimize(nlohmann::json::parse(kPretty)); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPretty.size()));
}

// Reads into json::Value rather than Doc, so neither side fills the typed record here.
void BM_ReadValue(benchmark::State& state) {
    ratio(
        state, [] { benchmark::DoNotOptimize(json::read<json::Value>(kCompact)); },
        [] { benchmark::DoNotOptimize(nlohmann::json::parse(kCompact)); });
}

void BM_WriteCompact(benchmark::State& state) {
    // Parsed once, outside the timed work, so the baseline measures only dump on a tree holding
    // the same content.
    const nlohmann::json theirs = nlohmann::json::parse(kCompact);
    ratio(
        state, [] { benchmark::DoNotOptimize(json::write_compact(kDoc)); },
        [&] { benchmark::DoNotOptimize(theirs.dump()); });
}

void BM_WritePretty(benchmark::State& state) {
    const nlohmann::json theirs = nlohmann::json::parse(kCompact);
    ratio(
        state, [] { benchmark::DoNotOptimize(json::write_pretty(kDoc)); },
        [&] { benchmark::DoNotOptimize(theirs.dump(2)); });
}

// Writing one f32 against the bare shortest conversion it builds on.
void BM_F32Text(benchmark::State& state) {
    std::mt19937 rng(1);
    std::vector<float> values(4096);
    for (auto& v : values) {
        // Random bits reach every magnitude and both signs, unlike a uniform range. Infinities and
        // NaNs are drawn again, since JSON has no number for them: 0x3f800000 is kept as 1.0,
        // 0x7f800000 is infinity and is rejected.
        do v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        while (!std::isfinite(v));
    }
    ratio(
        state,
        [&] {
            char buf[32];
            for (float v : values) benchmark::DoNotOptimize(json::format_f32(v, buf));
        },
        [&] {
            char buf[32];
            // to_chars writes no terminating zero; ptr marks the end of the text.
            for (float v : values) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, v).ptr);
        });
}

}  // namespace

// Both codecs run inside the same loop, so its wall time would cover the two together. Manual time
// reports only what is passed to SetIterationTime.
BENCHMARK(BM_ReadRecordCompact)->UseManualTime();
BENCHMARK(BM_ReadRecordPretty)->UseManualTime();
BENCHMARK(BM_ReadValue)->UseManualTime();
BENCHMARK(BM_WriteCompact)->UseManualTime();
BENCHMARK(BM_WritePretty)->UseManualTime();
BENCHMARK(BM_F32Text)->UseManualTime();

BENCHMARK_MAIN();
