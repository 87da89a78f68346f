// The studio's main window on a tick with 30 inputs whose tiles show thumbnails, and on a tick with the
// settings dialog's Shortcuts tab open (120 action rows): the tick itself, the view and the patch of
// the long-lived widgets, as a ratio to building the element tree alone in the same iterations
// ("x_baseline").

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "window_bench.hpp"

#include "app/window.hpp"

namespace {

using namespace kelvra_1;

Studio busy_studio() {
    auto made = Studio::new_(Studio::Boot{.script = ""});
    if (!made) throw std::runtime_error(made.error().text());
    Studio s = std::move(made->first);
    // No mixer: the monitor set stays as it is, so the tick keeps the thumbnails set below.
    s.engine = engine::Engine::new_({1280, 720, 30}, {});
    for (int i = 0; i < 30; ++i) {
        const auto shade = static_cast<std::uint8_t>(i * 8);
        s.engine.add_input(engine::InputConfig::new_(fmt::format("Camera {}", i + 1),
                                                     engine::SourceKind::Color{{shade, 40, 90, 255}}));
    }
    s.refresh();
    for (const auto& in : s.inputs)
        s.thumbnails[in.id] = kelvra_ui::ImageHandle::from_rgba(224, 126, std::vector<std::uint8_t>(224 * 126 * 4, 90));
    return s;
}

void BM_TickAndPatch30Tiles(benchmark::State& bs) {
    Studio start = busy_studio();
    const kelvra_ui::WindowId main = *start.main_window;
    kelvra_ui::App<Studio, Message> ui(std::move(start), window_functions());
    ui.open_window(main, kelvra_ui::WindowSettings{.width = kMainWidth, .height = kMainHeight});
    const Studio& st = ui.state();

    kelvra_bench::rebuild_against_view(bs, [&] { ui.send(Message{msg::Tick{}}); }, [&] { return st.view(main); });
}
BENCHMARK(BM_TickAndPatch30Tiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TickWithTheShortcutsTabOpen(benchmark::State& bs) {
    auto made = Studio::new_(Studio::Boot{.script = ""});
    if (!made) throw std::runtime_error(made.error().text());
    Studio start = std::move(made->first);
    start.engine = engine::Engine::new_({1280, 720, 30}, {});
    start.refresh();
    const auto& catalogue = Action::catalogue();
    for (std::size_t i = 0; i < catalogue.size(); i += 3) {
        start.settings.shortcuts.push_back({fmt::format("Ctrl+F{}", i % 12 + 1), catalogue[i]});
        start.settings.midi.push_back({fmt::format("note 1 {}", i), catalogue[i]});
    }
    start.learning = catalogue[5];
    start.last_midi = "cc 1 7";
    start.dialog = dialog::Settings{.draft = std::make_shared<settings::AppSettings>(start.settings),
                                    .tab = SettingsTab::Shortcuts};
    const kelvra_ui::WindowId main = *start.main_window;
    kelvra_ui::App<Studio, Message> ui(std::move(start), window_functions());
    ui.open_window(main, kelvra_ui::WindowSettings{.width = kMainWidth, .height = kMainHeight});
    const Studio& st = ui.state();

    kelvra_bench::rebuild_against_view(bs, [&] { ui.send(Message{msg::Tick{}}); }, [&] { return st.view(main); });
}
BENCHMARK(BM_TickWithTheShortcutsTabOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kelvra_bench::offscreen_main(argc, argv); }
