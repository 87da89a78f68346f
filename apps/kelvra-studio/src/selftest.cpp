/*
 * Picks a recording or streaming target from the command line, then runs an engine without a
 * window against it. The run puts test bars and a title into the engine, starts one output and
 * follows it by its id: it is watched for about six seconds, asked to stop, then given about six
 * more to finish. A failed output ends the run at once, while an interruption still goes through
 * the stop and the wait before it is reported.
 */
#include "selftest.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "engine/engine.hpp"

namespace kelvra_1 {

namespace {

using namespace std::chrono_literals;
namespace output = kelvra_media::output;
using engine::Engine;
using engine::InputConfig;
using engine::SourceKind;

constexpr std::string_view kSubline = "Olá · مرحبا · नमस्ते · 你好";

// The result points into `list`, so the caller must keep that list alive while using it; null when
// the id is not there.
const engine::OutputInfo* find(const std::vector<engine::OutputInfo>& list, std::uint64_t id) {
    for (const auto& info : list)
        if (info.id == id) return &info;
    return nullptr;
}

void print_failed(const output::Failed& failed) {
    std::fputs(fmt::format("selftest failed: {}\n", failed.text).c_str(), stderr);
}

// Waits up to `d` for SIGINT or SIGTERM, which main keeps blocked so they wait for this call; true when
// one came. Where they are not blocked they act as they always do and this only waits.
bool interrupted_within(std::chrono::milliseconds d) {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    // Whole seconds and the rest in nanoseconds: 200 ms becomes 0 s and 200000000 ns.
    const timespec wait{static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000};
    // A signal taken here is consumed and its number returned. A timeout gives -1, and so does a
    // wait broken off by another signal's handler; both count as not interrupted.
    return sigtimedwait(&quit, nullptr, &wait) > 0;
}

}  // namespace

// args[0] is the program's own name, so the choice is in args[1]. A missing file name becomes
// "selftest.mp4"; a missing stream address or key becomes an empty string, and a target is still
// returned.
std::optional<output::OutputTarget> selftest_target(std::span<const std::string_view> args) {
    auto arg = [&](std::size_t i) { return i < args.size() ? std::string(args[i]) : std::string(); };
    if (args.size() < 2) return std::nullopt;
    if (args[1] == "--selftest-record")
        return output::Record{args.size() > 2 ? arg(2) : std::string("selftest.mp4"), output::Container::Mp4};
    if (args[1] == "--selftest-stream") return output::Stream{arg(2), arg(3)};
    return std::nullopt;
}

int selftest(output::OutputTarget target) {
    // Declared first, so the engine (and with it the output, finishing its file) is gone before return.
    Engine eng = Engine::new_(engine::VideoSettings{1280, 720, 30});

    auto bars = eng.add_input(InputConfig::new_("bars", SourceKind{SourceKind::TestPattern{}}));
    kelvra_media::input::TitleSpec title;
    title.subline = std::string(kSubline);
    auto title_id = eng.add_input(InputConfig::new_("title", SourceKind{title}));
    eng.set_preview(bars);
    eng.transition(engine::TransitionKind::Cut, 0ms);
    eng.toggle_overlay(0, title_id);

    // Taken now because `target` is moved into the output below, and the closing line still needs
    // its text.
    const std::string label = output::debug_text(target);
    output::OutputSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.fps = 30;
    settings.bitrate_kbps = 4000;
    settings.delay_secs = 0;
    settings.encoder = output::Encoder::Cpu;
    auto started = eng.start_output_with(std::move(target), settings, engine::feed::Program{}, 0);
    if (!started) {
        std::fputs(fmt::format("selftest: {}\n", started.error().text()).c_str(), stderr);
        return 1;
    }
    const std::uint64_t id = *started;

    bool interrupted = false;
    // 30 waits of 200 ms make the six seconds. The signal wait is also the pause between two looks
    // at the output's status.
    for (int i = 0; i < 30; ++i) {
        // Ctrl+C or a polite kill ends the run early, but the recording is still finished below.
        if (interrupted_within(200ms)) {
            interrupted = true;
            break;
        }
        auto list = eng.outputs();
        if (const auto* info = find(list, id))
            if (const auto* failed = std::get_if<output::Failed>(&info->status)) {
                print_failed(*failed);
                return 1;
            }
    }

    {
        // The block limits the lock to the stop calls, so it is released before the polling below
        // starts.
        auto outputs = eng.shared()->outputs.lock();
        for (auto& slot : *outputs)
            if (slot.id == id) slot.output.stop();
    }

    for (int i = 0; i < 60; ++i) {
        auto list = eng.outputs();
        const auto* info = find(list, id);
        // An output that has left the list counts as stopped. The null test has to come first, as
        // the status is read through the pointer.
        if (!info || std::holds_alternative<output::Stopped>(info->status)) break;
        if (const auto* failed = std::get_if<output::Failed>(&info->status)) {
            print_failed(*failed);
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }

    // Tested after the wait, so an interrupted recording has had its time to finish. If the output
    // failed meanwhile, that reason has already been printed instead.
    if (interrupted) {
        std::fputs("selftest failed: interrupted\n", stderr);
        return 1;
    }
    // Copies the figures while the temporary lock is held; it is released at the end of this
    // statement, before the formatting.
    const engine::EngineStats stats = *eng.shared()->stats.lock();
    std::fputs(fmt::format("selftest ok: {} ({:.1f} fps, {:.1f} ms per frame)\n", label, stats.fps, stats.tick_ms).c_str(),
               stdout);
    // Pushes the line out before the engine is torn down on return, also when stdout is a pipe and
    // buffered.
    std::fflush(stdout);
    return 0;
}

}  // namespace kelvra_1
