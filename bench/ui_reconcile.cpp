// The window runtime's rebuild of a 1000-node view in which nothing changed: view, diff and patch of the
// long-lived widgets. Each iteration also builds the same element tree alone; "x_baseline" is the ratio
// of the two, so it says how much the diff and patch add on top of running the view function.

#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "window_bench.hpp"

#include "kelvra/ui/runtime.hpp"

namespace {

using namespace kelvra_ui;

struct Tick {
    bool operator==(const Tick&) const = default;
};
struct Select {
    int id;
    bool operator==(const Select&) const = default;
};
using M = std::variant<Tick, Select>;

struct State {
    int rows = 200;
    int selected = 3;
};

// 200 rows of five nodes (row, button, its text, slider, meter): 1000 nodes plus the column and scroller.
Element view(const State& s, WindowId) {
    Children rows;
    rows.reserve(size_t(s.rows));
    for (int i = 0; i < s.rows; ++i) {
        rows.push_back(keyed("row-" + std::to_string(i),
                             Row{.children = {Button{.content = text("Input " + std::to_string(i + 1)),
                                                     .on_press = M{Select{i}},
                                                     .style = i == s.selected ? ButtonStyle::Primary
                                                                              : ButtonStyle::Secondary},
                                              Slider{.value = 0.5f, .on_change = [](float) { return M{Tick{}}; }},
                                              Meter{.value = float(i % 10) / 10.f, .width = Fixed(60)}},
                                 .spacing = 6,
                                 .align_y = Align::Center}));
    }
    return Scrollable{.content = Column{.children = std::move(rows), .spacing = 2, .width = Fill},
                      .width = Fill,
                      .height = Fill};
}

void BM_NoChangeRebuild(benchmark::State& bs) {
    Functions<State, M> f;
    f.update = [](State&, const M&) { return Task{}; };
    f.view = view;
    App<State, M> app(State{}, f);
    const WindowId win = WindowId::unique();
    app.open_window(win, WindowSettings{800, 600});
    const State& st = app.state();

    kelvra_bench::rebuild_against_view(bs, [&] { app.send(Tick{}); }, [&] { return view(st, win); },
                                       kelvra::testing::bench::Unit::Microseconds);
}
BENCHMARK(BM_NoChangeRebuild)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kelvra_bench::offscreen_main(argc, argv); }
