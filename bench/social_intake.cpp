// Comment intake as the social program runs it while a busy stream pours in: `State::push` into a full
// feed, with 20-word blocked, only-keyword and auto-approve lists and an open eight-option poll. In the
// same iterations the same texts go through the least any intake must do, `clean` plus lower-casing
// of each text; "x_baseline" is the ratio of the two (1 would mean the filters, the poll, numbering and
// filing cost nothing).

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/testing/bench.hpp"
#include "model/state.hpp"
#include "model/text.hpp"

namespace {

using namespace kelvra_4::model;
using kelvra::testing::bench::ratio;

constexpr size_t kBatch = 1000;

std::vector<std::string> words(std::string_view prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

// Chat-like lines of 40 to 200 characters, some with accents and emoji; each holds one only-keyword
// near its end, so every list is scanned in full and every comment is kept.
std::vector<std::string> texts() {
    const std::vector<std::string> pieces{"what a play", "GG", "héllo from Zürich", "🔥🔥", "that was close",
                                          "can you say hi to my friend", "#hype", "lol", "where is the replay?"};
    std::vector<std::string> out;
    for (size_t i = 0; i < kBatch; ++i) {
        std::string t;
        for (size_t k = 0; t.size() < 40 + i % 160; ++k) t += pieces[(i + k * 7) % pieces.size()] + " ";
        t += "topic" + std::to_string(i % 20);
        out.push_back(std::move(t));
    }
    return out;
}

void BM_PushIntoFullFeed(benchmark::State& bench) {
    State state;
    state.rules.blocked = words("blockedword", 20);
    state.rules.only_keywords = words("topic", 20);
    state.rules.auto_approve = words("approveword", 20);
    kelvra_4::poll::PollSpec spec;
    spec.options.clear();
    for (size_t i = 0; i < 8; ++i) spec.options.push_back(kelvra_4::poll::PollSpec::option_for(i, "option"));
    state.poll.replace_definition(spec);
    state.poll.open = true;

    const std::vector<std::string> lines = texts();
    std::uint64_t serial = 0;
    auto batch = [&] {
        std::vector<Incoming> out;
        out.reserve(kBatch);
        for (size_t i = 0; i < kBatch; ++i) {
            out.push_back(Incoming{.id = "yt-" + std::to_string(serial++),
                                   .user = "UC" + std::to_string(serial % 5000),
                                   .author = "Viewer " + std::to_string(serial % 5000),
                                   .username = "@viewer",
                                   .text = lines[i],
                                   .avatar = "https://cdn.example/" + std::to_string(serial % 300) + ".png"});
        }
        return out;
    };
    for (auto& in : batch()) state.push(Platform::YouTube, std::move(in));  // the feed is full from here on

    // Building the offers is timed on intake's side only, so the ratio errs against intake.
    ratio(
        bench,
        [&] {
            for (auto& in : batch()) benchmark::DoNotOptimize(state.push(Platform::YouTube, std::move(in)));
        },
        [&] {
            for (const auto& line : lines) {
                std::string lowered = kelvra::unicode::to_lower(clean(line, kMaxText));
                benchmark::DoNotOptimize(lowered.data());
            }
        });
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * kBatch));
    if (state.feed.size() != kFeedCap) bench.SkipWithError("the feed is not full: not every offer was kept");
}
BENCHMARK(BM_PushIntoFullFeed)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
