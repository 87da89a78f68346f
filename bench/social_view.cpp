// The social window's tick with 500 feed comments, 300 favourites and 50 queued: the update (sync), the
// view, the diff and the patch of the long-lived widgets, once with a new comment each tick and once
// with nothing changed, as a ratio to building the element tree alone in the same iterations
// ("x_baseline").

#include <string>

#include <benchmark/benchmark.h>

#include "window_bench.hpp"

#include "window.hpp"

namespace {

using namespace kelvra_ui;

kelvra_4::App busy_window() {
    kelvra_4::App app;
    app.state = kelvra_4::model::new_state();
    auto s = app.state->lock();
    auto incoming = [](int i) {
        return kelvra_4::model::Incoming{.id = "b" + std::to_string(i), .author = "Viewer " + std::to_string(i % 97),
                                         .text = "A comment of ordinary length, number " + std::to_string(i)};
    };
    for (int i = 0; i < 500; ++i) s->push(kelvra_4::model::Platform::Twitch, incoming(i));
    for (std::size_t i = 0; i < 300; ++i) s->favourites.push_back(s->feed[i % s->feed.size()]);
    for (std::size_t i = 0; i < 50; ++i) s->queue.push_back(s->feed[i]);
    ++s->changes;
    return app;
}

void tick(benchmark::State& bs, bool new_comment) {
    App<kelvra_4::App, kelvra_4::Message> ui(busy_window(), kelvra_4::window_functions());
    const WindowId win = WindowId::unique();
    ui.open_window(win, kelvra_4::window_settings());
    ui.send(kelvra_4::msg::Tick{});
    const kelvra_4::App& st = ui.state();
    int n = 1000;
    kelvra_bench::rebuild_against_view(
        bs,
        [&] {
            if (new_comment)
                ui.state().state->lock()->push(kelvra_4::model::Platform::Kick,
                                               {.id = "n" + std::to_string(n++), .author = "Late", .text = "new"});
            ui.send(kelvra_4::msg::Tick{});
        },
        [&] { return st.view_app(); });
}

void BM_TickWithANewComment(benchmark::State& bs) { tick(bs, true); }
void BM_TickUnchanged(benchmark::State& bs) { tick(bs, false); }
BENCHMARK(BM_TickWithANewComment)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kelvra_bench::offscreen_main(argc, argv); }
