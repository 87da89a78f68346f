// Translation lookups, as the window, the mixer and HTTP handlers make them every frame. Each benchmark
// times a batch of lookups and, in the same iterations, the same batch done the plain way: find in a
// std::unordered_map<std::string, std::string> of the English table and copy the text. "x_baseline"
// is their ratio; below 1 means faster than the plain map.

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "kelvra/testing/bench.hpp"

namespace {

struct Fixture {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::string> plain;

    Fixture() {
        auto english = kelvra_i18n::load_table("en").value();
        for (const auto& [key, text] : english) plain.emplace(key, text);
        size_t i = 0;
        for (const auto& [key, text] : english) {
            if (i++ % 12 == 0) keys.push_back(key);
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

using kelvra::testing::bench::ratio;

void plain_lookups(const Fixture& f) {
    for (const auto& key : f.keys) {
        auto it = f.plain.find(key);
        std::string text = it != f.plain.end() ? it->second : key;
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_T(benchmark::State& state) {
    const Fixture& f = fixture();
    ratio(
        state,
        [&] {
            for (const auto& key : f.keys) {
                std::string text = kelvra_i18n::t(key);
                benchmark::DoNotOptimize(text.data());
            }
        },
        [&] { plain_lookups(f); });
}
BENCHMARK(BM_T);
BENCHMARK(BM_T)->Threads(8);

void BM_Tf(benchmark::State& state) {
    const Fixture& f = fixture();
    ratio(
        state,
        [&] {
            for (size_t i = 0; i < f.keys.size(); ++i) {
                std::string text = kelvra_i18n::tf("studio.duration_ms", {{"ms", i}});
                benchmark::DoNotOptimize(text.data());
            }
        },
        [&] { plain_lookups(f); });
}
BENCHMARK(BM_Tf);

}  // namespace

BENCHMARK_MAIN();
