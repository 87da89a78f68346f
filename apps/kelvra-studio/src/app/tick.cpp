// The 33 ms tick: the engine's state copied in, monitor pictures turned into images, output windows
// cut into tiles, notices expired, failed outputs shown, and the alerts checked.

#include <algorithm>
#include <cmath>

#include "app/remote_ctx.hpp"
#include "app/studio.hpp"
#include "app/tiles.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"
#include "scopes/scopes.hpp"

namespace kelvra_1 {

namespace {

using namespace std::chrono_literals;
using kelvra_i18n::t;
using kelvra_i18n::tf;

// Measured from the start of one tick to the start of the next, so the previous tick's own work
// counts. At a 33 ms period, more than 500 ms is some fifteen periods without a tick.
constexpr auto kBlocked = 500ms;
constexpr auto kNoticeLife = 6s;
constexpr auto kSilence = 8s;
// Both limits are held against programme_peak(): a peak strictly above the floor counts as sound,
// and one at or above kClip counts as clipping.
constexpr float kSoundFloor = 0.003f;
constexpr float kClip = 0.99f;
// In ticks, not time: 15 ticks of 33 ms are about half a second between two alert checks.
constexpr std::uint64_t kAlertEvery = 15;

bool live(const engine::OutputInfo& o) { return engine::is_active(o.status); }

// False also for an id no longer in the list, so an output that has vanished is treated like one
// that has ended.
bool live_id(const std::vector<engine::OutputInfo>& outputs, std::uint64_t id) {
    return std::ranges::any_of(outputs, [id](const auto& o) { return o.id == id && live(o); });
}

// The larger of the two master peaks; a level that is not a number counts for nothing.
float programme_peak(const engine::MixSnapshot& mix) {
    float peak = 0.0f;
    for (float v : {mix.master_levels.left, mix.master_levels.right})
        if (!std::isnan(v)) peak = std::max(peak, v);
    return peak;
}

}  // namespace

// Refreshes the copies first, so that scripts, remote actions, MIDI messages and triggers all
// start from this tick's state. What they return is gathered and handed back as one batch.
kelvra_ui::Task Studio::tick() {
    const Instant t0 = now();
    const auto gap = t0 - last_tick;
    if (gap > kBlocked) kelvra::log::get("kelvra_1")->warn("UI was blocked for {}", duration_text(gap));
    last_tick = t0;
    ++ticks;
    refresh();
    std::vector<kelvra_ui::Task> tasks;
    tasks.push_back(run_script());
    if (remote)
        for (const Action& action : remote->actions.take()) tasks.push_back(execute(action));
    for (std::string& name : midi_messages->drain()) tasks.push_back(on_midi(std::move(name)));
    for (const auto& event : engine.take_events()) {
        const std::uint64_t id = std::visit([](const auto& e) { return e.input; }, event);
        // Looked up afresh for each event, because the actions of an earlier event may have
        // changed the list. An event whose input is gone is skipped.
        auto it = std::ranges::find_if(inputs, [&](const auto& in) { return in.id == id; });
        if (it == inputs.end()) continue;
        const auto& triggers = it->config.triggers;
        // A copy: running an action may change the input list.
        const auto actions = std::holds_alternative<engine::event::Live>(event)  ? triggers.on_live
                             : std::holds_alternative<engine::event::Off>(event) ? triggers.on_off
                                                                                 : triggers.on_end;
        for (const Action& action : actions) tasks.push_back(execute(action));
    }
    return kelvra_ui::Task::batch(std::move(tasks));
}

void Studio::refresh() {
    // The device monitor may still be scanning when the kind is chosen: ask again until it names some.
    if (dialog)
        if (auto* add = std::get_if<dialog::AddInput>(&*dialog); add && add->devices.empty()) {
            namespace devices = kelvra_media::input::devices;
            if (add->kind == AddKind::Camera) add->devices = devices::list(devices::kVideoSource);
            if (add->kind == AddKind::Microphone) add->devices = devices::list(devices::kAudioSource);
        }
    inputs = engine.inputs();
    mix = engine.mix();
    outputs = engine.outputs();
    // The statistics are copied out within this one statement, so the lock is not held through the
    // rest of the refresh.
    stats = *engine.shared()->stats.lock();

    // The engine's own tick count serves as a serial number. While it stays the same there are no
    // new pictures, and the images, thumbnails, scopes and window tiles below are left as they
    // are.
    if (auto set = engine.monitors(); set.ticks != monitor_serial) {
        monitor_serial = set.ticks;
        preview_image = image_of(set.preview);
        program_image = image_of(set.program);
        for (const auto& [id, frame] : set.thumbs) {
            // Remembers which frame the thumbnail was made from without keeping that frame alive.
            // The same frame again needs no new image; a missing or empty one removes the
            // thumbnail.
            auto& seen = thumbnail_frames[id];
            if (frame && seen.lock() == frame) continue;
            seen = frame;
            if (auto image = image_of(frame)) thumbnails[id] = std::move(*image);
            else thumbnails.erase(id);
        }
        // Inputs no longer in the set lose both their picture and their remembered frame; the two
        // maps have to be pruned together.
        std::erase_if(thumbnails, [&](const auto& e) { return !set.thumbs.contains(e.first); });
        std::erase_if(thumbnail_frames, [&](const auto& e) { return !set.thumbs.contains(e.first); });

        // Scopes cost a pass over the picture each: only while shown, and on every third tick.
        if (side_tab == SidePanel::Scopes && ticks % 3 == 0 && set.program) {
            auto wave = image_of(std::make_shared<const engine::Frame>(scopes::waveform(*set.program)));
            auto vector = image_of(std::make_shared<const engine::Frame>(scopes::vectorscope(*set.program)));
            if (wave && vector) scopes = std::pair(std::move(*wave), std::move(*vector));
        }

        if (!windows.empty()) {
            engine::FrameRef program, multiview;
            {
                // The lock covers only the copying of two frame references. Cutting the tiles
                // happens after it is released, so the engine does not wait for that work.
                auto m = engine.shared()->monitors.lock();
                program = m->program_full;
                multiview = m->multiview;
            }
            for (auto& [id, w] : windows) {
                const auto& source = w.kind == OutWindow::MultiView ? multiview : program;
                if (auto cut = cut_tiles(source)) {
                    w.tiles = std::move(cut->tiles);
                    w.aspect = cut->aspect;
                }
            }
        }
    }

    const Instant t0 = now();
    if (notice && t0 - notice->shown > kNoticeLife) notice.reset();

    // With several failed outputs, the last one in the list that was not dismissed supplies the
    // text. It is written again on each refresh, so the message goes away for good only once the
    // id is in dismissed_failures or the output is no longer failed.
    for (const auto& o : outputs) {
        const auto* failed = std::get_if<engine::output::Failed>(&o.status);
        if (!failed || std::ranges::find(dismissed_failures, o.id) != dismissed_failures.end()) continue;
        error = tf("studio.output.failed", {{"error", failed->text}});
        error_output = o.id;
    }

    // Ids of ended outputs are dropped before the alert check below, which takes record_output and
    // stream_outputs as the sign of being on air.
    if (record_output && !live_id(outputs, *record_output)) record_output.reset();
    std::erase_if(stream_outputs, [&](std::uint64_t id) { return !live_id(outputs, id); });
    std::erase_if(vavivorozud_outputs, [&](std::uint64_t id) { return !live_id(outputs, id); });
    std::erase_if(extra_outputs, [&](const auto& e) { return !live_id(outputs, e.second); });

    if (ticks % kAlertEvery == 0) {
        check_alerts();
        publish_state();
    }
}

// Collects the conditions that hold now, carries over the start time of those that already held,
// and replaces the alert list. A condition that has ended disappears simply by not being raised
// again.
void Studio::check_alerts() {
    const Instant t0 = now();
    const bool on_air = record_output || !stream_outputs.empty();
    const float peak = programme_peak(mix);
    // Moved on off air as well, so the silence clock runs from the last sound heard and not from
    // the moment of going on air.
    if (peak > kSoundFloor) last_sound = t0;

    std::vector<std::pair<std::string_view, std::string>> raised;
    if (on_air && t0 - last_sound > kSilence) raised.emplace_back("silence", t("studio.alert.silence"));
    if (peak >= kClip) raised.emplace_back("clip", t("studio.alert.clipping"));
    if (on_air && mix.ftb) raised.emplace_back("ftb", t("studio.alert.ftb"));
    // The count is compared with that of the previous check, not with zero: going from 40 to 43
    // raises the alert, and staying at 43 lets it go. The stored count moves on off air too, so
    // frames dropped before going on air raise nothing later.
    const bool late = stats.dropped > last_late;
    last_late = stats.dropped;
    if (on_air && late) raised.emplace_back("late", t("studio.alert.late_frames"));
    if (std::ranges::any_of(outputs, [](const auto& o) { return std::holds_alternative<engine::output::Failed>(o.status); }))
        raised.emplace_back("output", t("studio.alert.output_failed"));
    // Only the first input with an error is named, which keeps each kind to one entry; the
    // matching by kind below relies on that.
    for (const auto& in : inputs) {
        if (!in.error) continue;
        raised.emplace_back("input", tf("studio.alert.input_error", {{"name", in.config.name}}));
        break;
    }

    std::vector<Alert> fresh;
    for (auto& [kind, text] : raised) {
        // A condition that already held keeps its first time: one raised at 10 s and still true at
        // 12 s shows 10 s, even if its text has changed.
        Instant since = t0;
        for (const auto& old : alerts)
            if (old.kind == kind) since = old.since;
        fresh.push_back(Alert{std::move(text), since, kind});
    }
    if (fresh.size() > alerts.size() && side_tab != SidePanel::Alerts) notice = Notice{"⚠ " + fresh.back().text, t0};
    // Replaced last, because the start times and the count comparison above both need the previous
    // list.
    alerts = std::move(fresh);
}

}  // namespace kelvra_1
