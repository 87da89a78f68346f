/*
 * Builds a `Studio` at start-up and then runs each message through one timed step. `new_` makes
 * the parts in the order they depend on each other, moves them into the studio, fills it with a
 * first `refresh` and hands it back with the task that opens the main window. From then on
 * `update` passes messages to `update_inner`, and the timer from `subscription` keeps ticks
 * coming. Time is read through the studio's own clock, so a test's clock also drives the slow-step
 * warning and the notices.
 */
#include "app/studio.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/remote_ctx.hpp"
#include "app/script.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/output/encoder.hpp"

namespace kelvra_1 {

namespace {

using namespace std::chrono_literals;
using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Task;
using kelvra_ui::WindowId;

constexpr auto kSlowStep = 250ms;

auto logger() { return kelvra::log::get("kelvra_1"); }

// Digits of `value` below `width` places, without the zeros at the end: 400000 of 6 places gives "4".
std::string fraction(std::uint64_t value, int width) {
    // Zero-padding keeps the place value: 80 of 3 places becomes "080" and then "08", where plain
    // "80" would read as ten times more. A value of 0 loses every digit and gives an empty string.
    std::string digits = fmt::format("{:0{}}", value, width);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
}

std::string with_unit(std::uint64_t whole, std::uint64_t rest, int width, std::string_view unit) {
    const std::string f = fraction(rest, width);
    // Without a fraction the point goes too: 80 and 0 give "80µs", while 312 and 400000 of 6
    // places give "312.4ms".
    return f.empty() ? fmt::format("{}{}", whole, unit) : fmt::format("{}.{}{}", whole, f, unit);
}

}  // namespace

// Uses the largest unit with at least one whole part and never rounds: 999'999'999 ns is
// "999.999999ms", not "1s". Negative durations count as 0, which also keeps the cast to unsigned
// from wrapping.
std::string duration_text(std::chrono::nanoseconds d) {
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    if (ns >= 1'000'000'000) return with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_unit(ns / 1'000, ns % 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

// Slots beyond the end of the list are left as they are in the engine.
void load_stingers(engine::Engine& engine, const std::vector<std::optional<engine::StingerConfig>>& stingers) {
    for (std::size_t i = 0; i < stingers.size(); ++i) engine.set_stinger(i, stingers[i]);
}

kelvra::Result<std::pair<Studio, Task>> Studio::new_(Boot boot) {
    // Comes before the first `t()`, as the names of the first inputs are translated below.
    kelvra_i18n::init(kAppId);
    settings::AppSettings loaded = settings::AppSettings::load();
    engine::Engine eng = engine::Engine::new_(loaded.video);

    auto pattern = engine::InputConfig::new_(t("studio.input.test_pattern"),
                                             engine::SourceKind(engine::SourceKind::TestPattern{}));
    pattern.muted = true;
    eng.add_input(std::move(pattern));
    eng.add_input(engine::InputConfig::new_(t("studio.input.color"),
                                            engine::SourceKind(engine::SourceKind::Color{{0x14, 0x28, 0x5A, 0xFF}})));
    // The engine and the stingers take what they need from `loaded` before it is moved into the
    // studio.
    load_stingers(eng, loaded.stingers);

    auto queue = std::make_shared<kelvra_ui::SharedQueue<std::string>>();
    // The weak pointer is taken before `queue` is moved into the studio; moving a shared pointer
    // keeps the same owned object, so the link stays valid.
    auto midi_thread = midi::start(midi::send_to(std::weak_ptr(queue)));
    if (!midi_thread) return kelvra::fail("failed to spawn thread");

    const WindowId main = WindowId::unique();
    Task open = Task::open_window(
        main, kelvra_ui::WindowSettings{.width = kMainWidth, .height = kMainHeight, .exit_on_close_request = false},
        kelvra_ui::Msg(Message{msg::WindowOpened{main}}));

    std::shared_ptr<kelvra::files::SettingsWriter> writer;
    if (auto w = settings::settings_writer()) writer = std::make_shared<kelvra::files::SettingsWriter>(std::move(*w));

    // Read before `boot.clock` is moved into the studio; after that only `s.now` may be called.
    const Instant start = boot.clock();
    Studio s{
        .engine = std::move(eng),
        .settings = std::move(loaded),
        .midi_messages = std::move(queue),
        .midi = std::move(*midi_thread),
        .main_window = main,
        .last_sound = start,
        .script_next = start,
        .last_tick = start,
        .now = std::move(boot.clock),
        .settings_writer = std::move(writer),
    };

    std::optional<std::string> text = std::move(boot.script);
    // A script given in `boot` wins even if it is empty; the environment is read only when there
    // was none.
    if (!text) {
        if (const char* env = std::getenv("KELVRA_UI_SCRIPT")) text = std::string(env);
    }
    if (text) s.script = script::parse(*text);
    s.script_next = script::after(s.now(), 3);
    s.last_tick = s.now();

    s.restart_remote();
    s.refresh();
    return std::pair<Studio, Task>(std::move(s), std::move(open));
}

Task Studio::update(const Message& message) {
    const Instant start = now();
    const std::string shown = first_chars(debug_text(message), 60);
    Task task = update_inner(message);
    // Runs after the dispatch, so a dialog opened by this very message is prepared in the same
    // step, and its cost counts in the time measured.
    if (dialog) dialogs::prepare(*this);
    const auto took = now() - start;
    if (took > kSlowStep) logger()->warn("UI step took {}: {}", duration_text(took), shown);
    return task;
}

void Studio::notify(std::string text) { notice = Notice{std::move(text), now()}; }

void Studio::fail(const kelvra::Error& e) {
    notify(tf("studio.output.failed", {{"error", kelvra_media::output::friendly_error(e.text())}}));
}

void Studio::add(kelvra_media::input::SourceKind kind) {
    // Asked for before `kind` is moved into the config.
    std::string name = kind.default_name();
    engine.add_input(engine::InputConfig::new_(std::move(name), std::move(kind)));
    dialog.reset();
}

void Studio::save_settings() const {
    if (settings_writer) settings.save(*settings_writer);
}

std::vector<kelvra_ui::Timer> Studio::subscription() const {
    return {kelvra_ui::Timer{.period_ms = 33, .message = kelvra_ui::Msg(Message{msg::Tick{}})}};
}

}  // namespace kelvra_1
