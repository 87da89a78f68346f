// The titles window rebuilt with nothing changed while it shows 500 data rows and 200 library items:
// the view, the diff and the patch of the long-lived widgets, as a ratio to building the element tree
// alone in the same iterations ("x_baseline").

#include <string>

#include <benchmark/benchmark.h>

#include "window_bench.hpp"

#include "window.hpp"

namespace {

using namespace kelvra_ui;

kelvra_5::App busy_window() {
    auto [app, start] = kelvra_5::App::new_({}, std::nullopt);  // no live feed: the benchmark measures drawing
    app.show_library = true;
    for (int i = 0; i < 200; ++i)
        app.library_items.push_back({.name = "Title " + std::to_string(i),
                                     .path = "/library/Title " + std::to_string(i) + ".kvtitle",
                                     .thumbnail = ImageHandle::from_rgba(240, 135, std::vector<uint8_t>(240 * 135 * 4, 90))});
    app.right_tab = 2;
    app.data.source = kelvra_5::datasource::Path{"/data/rows.csv"};
    app.data.table.headers = {"Name", "Role", "City"};
    for (int i = 0; i < 1200; ++i)
        app.data.table.rows.push_back({"Person " + std::to_string(i), "Guest", "City " + std::to_string(i % 40)});
    app.data.row = 0;
    return std::move(app);
}

void BM_NoChangeRebuild(benchmark::State& bs) {
    auto f = kelvra_5::window_functions();
    // Only the rebuild is measured: the message changes nothing and the preview is not redrawn.
    f.update = [](kelvra_5::App&, const kelvra_5::Message&) { return Task{}; };
    App<kelvra_5::App, kelvra_5::Message> ui(busy_window(), f);
    const WindowId win = WindowId::unique();
    ui.open_window(win, kelvra_5::window_settings());
    const kelvra_5::App& st = ui.state();

    kelvra_bench::rebuild_against_view(bs, [&] { ui.send(kelvra_5::msg::ToggleGrid{}); }, [&] { return st.view_app(); });
}
BENCHMARK(BM_NoChangeRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kelvra_bench::offscreen_main(argc, argv); }
