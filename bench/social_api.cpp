// The moderation feed document as the web server builds it for every poll of the moderation page: the
// 150 newest comments of a full feed, with the queue and the comment on air, written as compact JSON.
// In the same iterations the same 150 comments are only copied out of the state; "x_baseline" is the
// ratio of the two (1 would mean building and writing the document costs no more than copying).

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kelvra/json/codec.hpp"
#include "kelvra/testing/bench.hpp"
#include "model/state.hpp"
#include "server/documents.hpp"

namespace {

using namespace kelvra_4;
using kelvra::testing::bench::ratio;

void BM_FeedDocument(benchmark::State& bs) {
    model::State s;
    for (int i = 0; i < 500; ++i) {
        s.push(model::Platform::Twitch,
               {.id = fmt::format("t:{}", i),
                .user = fmt::format("user{}", i % 97),
                .author = fmt::format("Viewer {}", i % 97),
                .text = fmt::format("comment number {} with a few words and an emoji 🎉 in it", i),
                .avatar = fmt::format("https://cdn.example/a/{}.png", i % 97)});
    }
    for (int i = 0; i < 10; ++i) s.queue.push_back(s.feed[static_cast<std::size_t>(i) * 3]);
    s.set_air(s.feed[40]);
    std::size_t bytes = 0;
    ratio(
        bs,
        [&] {
            auto text = kelvra::json::write_compact(server::feed_json(s));
            bytes = text->size();
            benchmark::DoNotOptimize(text);
        },
        [&] {
            std::vector<model::Comment> copy(s.feed.begin(), s.feed.begin() + server::kFeedDocumentLength);
            benchmark::DoNotOptimize(copy);
        });
    bs.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FeedDocument)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
