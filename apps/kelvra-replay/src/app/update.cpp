// The dispatch: each message goes to the arm that handles it. Messages without an arm here change
// nothing.

#include "app/app.hpp"

#include <cmath>

#include <ctime>

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/media/input/path_text.hpp"
#include "kelvra/media/input/source_kind.hpp"

namespace kelvra_3::app {

namespace {

using kelvra_ui::Task;

// The overload set for `std::visit`: the message's type selects the call operator. It holds only a
// reference to the app, so whatever must last between messages belongs in `App` or in a task's
// callback.
struct Arms {
    App& app;

    Task operator()(const msg::Tick&) {
        app.tick();
        return {};
    }
    // The menu may have work of its own to run, so its task is returned instead of an empty one.
    Task operator()(const msg::Language& m) { return app.lang_menu.update(m.message); }
    Task operator()(const msg::DragEnd&) {
        app.dragged.reset();
        return {};
    }

    Task operator()(const msg::RemoveCamera& m) {
        app.engine.remove_camera(m.camera);
        app.persist();
        return {};
    }
    // ---- the add-camera dialog
    Task operator()(const msg::OpenAdd&) {
        auto video = app.devices(kelvra_media::input::devices::kVideoSource);
        auto audio = app.devices(kelvra_media::input::devices::kAudioSource);
        // Replaces whatever dialog was open. The address and sound device are not named here, so
        // each opening starts with both empty.
        app.dialog = dialog::AddCamera{.video = std::move(video), .audio = std::move(audio)};
        return {};
    }
    Task operator()(const msg::AddUrl& m) {
        if (auto* add = add_dialog()) add->url = m.text;
        return {};
    }
    Task operator()(const msg::AddMic& m) {
        // Compares with the label in the current language, because the picker reports the text it
        // shows. An empty `mic` then means no sound when a device is chosen.
        if (auto* add = add_dialog()) add->mic = m.text == kelvra_i18n::t("replay.no_sound") ? std::string() : m.text;
        return {};
    }
    Task operator()(const msg::AddStream&) {
        auto* add = add_dialog();
        if (!add) return {};
        // An own copy of the trimmed text, so the address no longer depends on the dialog's field
        // while the camera is being added. It serves as both the name and the source.
        const std::string url(kelvra::unicode::trim(add->url));
        // A field of nothing but spaces trims to empty and adds no camera; the dialog stays open.
        if (url.empty()) return {};
        app.add_camera(url, kelvra_media::input::source::Stream{.url = url});
        return {};
    }
    Task operator()(const msg::Add& m) {
        namespace source = kelvra_media::input::source;
        return std::visit(
            [&](const auto& c) -> Task {
                using C = std::decay_t<decltype(c)>;
                // The branch is chosen at compile time for each alternative, which lets every
                // branch use fields that only its own type has.
                if constexpr (std::is_same_v<C, add::Device>) {
                    auto* d = add_dialog();
                    std::optional<std::string> audio;
                    // Stays without a value when no sound device was chosen or the dialog has
                    // closed meanwhile; the camera is then added without sound.
                    if (d && !d->mic.empty()) audio = d->mic;
                    app.add_camera(c.name, source::Camera{.device = c.name, .audio = std::move(audio)});
                } else if constexpr (std::is_same_v<C, add::TestPattern>) {
                    app.add_camera(kelvra_i18n::t("replay.test_pattern"), source::TestPattern{});
                } else if constexpr (std::is_same_v<C, add::Screen>) {
                    app.add_camera(kelvra_i18n::t("replay.screen"), source::Screen{});
                } else if constexpr (std::is_same_v<C, add::ChooseFile>) {
                    kelvra_ui::effect::FileDialog d{
                        .mode = kelvra_ui::FileDialogMode::OpenFile,
                        .filters = {{kelvra_i18n::t("replay.video_files"),
                                     {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf"}}}};
                    // The callback runs after this arm has returned, so it captures nothing and
                    // only wraps the answer in a new message. Only the first path is used, and an
                    // empty list becomes an empty `OptPath`.
                    return Task::file_dialog(std::move(d), [](std::vector<std::string> paths) {
                        return Message{msg::Add{add::File{paths.empty() ? OptPath{} : OptPath{paths.front()}}}};
                    });
                } else if constexpr (std::is_same_v<C, add::File>) {
                    // A cancelled picker adds nothing. A path whose last component cannot be given
                    // as text still adds the camera, with an empty name.
                    if (c.path)
                        app.add_camera(kelvra_media::input::final_component_text(*c.path).value_or(""),
                                       source::File{.path = *c.path, .looping = true});
                }
                return {};
            },
            m.choice);
    }

    Task operator()(const msg::CloseDialog&) {
        app.dialog.reset();
        return {};
    }

    // ---- transport and marks: every operation on the controlled channel
    Task operator()(const msg::Channel& m) {
        // The highest channel is 1 with two channels and 0 with one. A request for channel 1 in
        // one-channel mode therefore gives 0, which keeps the controlled channel valid for the
        // arms below.
        app.channel = std::min<std::size_t>(m.channel, app.saved.two_channels ? 1 : 0);
        return {};
    }
    Task operator()(const msg::SyncB&) {
        app.engine.set_sync_b(!app.engine.sync_b());
        return {};
    }
    Task operator()(const msg::Quad&) { return run([&] { app.engine.toggle_quad(app.channel); }); }
    Task operator()(const msg::Listen&) {
        // True only when this very channel is the one heard. If channel 0 is heard while channel 1
        // is controlled, the result is false and listening is turned on for channel 1 instead of
        // being switched off.
        const bool heard = app.engine.listening() == std::optional<std::size_t>(app.channel);
        if (auto done = app.engine.listen(!heard, app.channel); !done)
            app.notify(kelvra_i18n::tf("replay.listen_failed", {{"error", done.error().text()}}));
        return {};
    }
    Task operator()(const msg::SelectCamera& m) { return run([&] { app.engine.select_camera(app.channel, m.camera); }); }
    Task operator()(const msg::TogglePlay&) { return run([&] { app.engine.toggle_play(app.channel); }); }
    Task operator()(const msg::Pause&) { return run([&] { app.engine.pause(app.channel); }); }
    Task operator()(const msg::GoLive&) { return run([&] { app.engine.go_live(app.channel); }); }
    Task operator()(const msg::Jump& m) { return run([&] { app.engine.jump(app.channel, m.seconds); }); }
    Task operator()(const msg::Step& m) { return run([&] { app.engine.step(app.channel, m.frames); }); }
    Task operator()(const msg::Wheel& m) {
        // One frame per wheel event whatever its size: away from the user steps back.
        if (m.delta == 0.0f) return {};
        return run([&] { app.engine.step(app.channel, m.delta > 0.0f ? -1 : 1); });
    }
    Task operator()(const msg::Shuttle& m) { return run([&] { app.engine.shuttle(app.channel, m.direction); }); }
    Task operator()(const msg::Speed& m) { return run([&] { app.engine.set_speed(app.channel, m.speed); }); }
    Task operator()(const msg::Nudge& m) { return run([&] { app.engine.nudge_speed(app.channel, m.delta); }); }
    Task operator()(const msg::Smooth&) { return run([&] { app.engine.toggle_blend(app.channel); }); }
    Task operator()(const msg::Ramp&) { return run([&] { app.engine.toggle_ramp(app.channel); }); }
    Task operator()(const msg::Scrub& m) { return run([&] { app.engine.scrub(app.channel, m.fraction); }); }
    Task operator()(const msg::MarkIn&) { return run([&] { app.engine.mark_in(app.channel); }); }
    Task operator()(const msg::MarkOut&) { return run([&] { app.engine.mark_out(app.channel); }); }
    Task operator()(const msg::ClearMarks&) { return run([&] { app.engine.clear_marks(app.channel); }); }
    // The engine call runs first, as the argument; `saved` only turns its result into a notice.
    Task operator()(const msg::SaveEvent&) { return saved(app.engine.save_event(app.channel)); }
    Task operator()(const msg::SaveLast& m) { return saved(app.engine.save_last(app.channel, m.seconds)); }

    // ---- stills, exports, outputs, clipboard
    Task operator()(const msg::Still&) {
        return save_dialog("kelvra-replay-{}.png", "PNG", "png", [](OptPath p) { return Message{msg::StillTo{std::move(p)}}; });
    }
    Task operator()(const msg::StillTo& m) {
        // The notice appears only after the engine reports success. A cancelled dialog ends here
        // because the path is tested before the engine is called.
        if (m.path && app.engine.save_still(app.channel, *m.path))
            app.notify(kelvra_i18n::tf("replay.exported", {{"path", m.path->string()}}));
        return {};
    }
    Task operator()(const msg::Export& m) {
        // Copied because the callback outlives this message, which is only held by reference.
        const std::uint64_t event = m.event;
        return save_dialog("kelvra-replay-{}.mp4", "MP4", "mp4",
                           [event](OptPath p) { return Message{msg::ExportTo{event, std::move(p)}}; });
    }
    Task operator()(const msg::ExportTo& m) {
        if (!m.path) return {};
        // Read now rather than when the dialog opened, so a speed changed in between applies to
        // the export.
        const replay::PlayState s = app.engine.play_state(app.channel);
        // The sign of the speed is dropped: a target of -0.5 exports at 0.5, while 0 or NaN
        // exports at 0.1.
        app.engine.export_event(m.event, *m.path, export_speed(s.target), s.smooth);
        return {};
    }
    Task operator()(const msg::ExportReel&) {
        // The selected events of the active list come first. With none selected the whole list is
        // taken, so five unselected events give a reel of five; only an empty list ends with the
        // notice.
        std::vector<std::uint64_t> ids = app.list_ids(true);
        if (ids.empty()) ids = app.list_ids(false);
        if (ids.empty()) {
            app.notify(kelvra_i18n::t("replay.playlist_empty"));
            return {};
        }
        // The numbers move into the callback and are copied into the message, fixing the reel's
        // content and order before the user picks a file.
        return save_dialog("kelvra-highlights-{}.mp4", "MP4", "mp4", [ids = std::move(ids)](OptPath p) {
            return Message{msg::ExportReelTo{ids, std::move(p)}};
        });
    }
    Task operator()(const msg::ExportReelTo& m) {
        if (!m.path) return {};
        const replay::PlayState s = app.engine.play_state(app.channel);
        // The exporter takes a yes or no for fading, so every transition other than `Fade` is
        // passed as false.
        app.engine.export_playlist(m.events, app.saved.transition == playlist::Transition::Fade, *m.path,
                                   export_speed(s.target), s.smooth);
        return {};
    }
    Task operator()(const msg::OutputUrl& m) {
        (m.channel == 0 ? app.saved.output_url : app.saved.output_url_b) = m.text;
        return {};
    }
    Task operator()(const msg::ToggleOutput& m) {
        // Reduces the number to 0 or 1 before it is used as an index into `output_ids`.
        const std::size_t ch = m.channel == 0 ? 0 : 1;
        // Empties the slot and takes its old value in one step. A running output is stopped and
        // the arm ends, so the next toggle finds no stale number and starts anew.
        if (auto running = std::exchange(app.output_ids[ch], std::nullopt)) {
            app.engine.stop_output(*running);
            return {};
        }
        const std::string address(kelvra::unicode::trim(ch == 0 ? app.saved.output_url : app.saved.output_url_b));
        // Saved before the start is tried, so the address is remembered even when the output fails
        // to start.
        app.save();
        kelvra_media::output::OutputTarget target;
        // The text alone decides the kind of output: `kDefaultOutputA` contains `://` and becomes
        // a stream, while `clip.mp4` does not and is recorded as a file.
        if (address.find("://") != std::string::npos)
            target = kelvra_media::output::Stream{address, ""};
        else
            target = kelvra_media::output::Record{address, kelvra_media::output::Container::Mp4};
        // On failure the slot stays empty, so the next toggle tries to start again rather than to
        // stop.
        auto started = app.engine.start_output(ch, std::move(target));
        if (started)
            app.output_ids[ch] = *started;
        else
            app.notify(kelvra_i18n::tf("replay.output_failed", {{"error", started.error().text()}}));
        return {};
    }
    Task operator()(const msg::Copy& m) {
        app.notify(kelvra_i18n::t("replay.copied"));
        return Task::clipboard(m.text);
    }

    Task operator()(const msg::Key& m) {
        // Goes through `update` a second time with the mapped message. This cannot loop, since
        // `on_key` never returns a `msg::Key`.
        if (auto mapped = app.on_key(m.event)) return app.update(*mapped);
        return {};
    }

    // A plain overload wins over this template, so it takes only the types without an arm. A newly
    // added message type therefore compiles without one and ends here silently.
    template <class M>
    Task operator()(const M&) {
        return {};
    }

    // Null when no dialog is open or when the settings dialog is. Callers must test it, because a
    // message may arrive after the dialog has closed.
    dialog::AddCamera* add_dialog() { return app.dialog ? std::get_if<dialog::AddCamera>(&*app.dialog) : nullptr; }

    // Adapts an engine call to an arm that starts no task. The call is made at once and its
    // result, if it has one, is dropped.
    template <class F>
    static Task run(F&& f) {
        f();
        return {};
    }
    // Exports run at the size of the target speed, never slower than a tenth.
    static float export_speed(float target) { return std::isnan(target) ? 0.1f : std::max(std::fabs(target), 0.1f); }

    // Shared by the three save dialogs. The pattern needs one `{}` for the local time; it is a
    // run-time string, so `fmt` can report a malformed one only by throwing when called.
    template <class F>
    static Task save_dialog(std::string_view pattern, std::string filter, std::string extension, F on_result) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        // The stamp takes 19 characters and its ending null for a four-digit year. It has no slash
        // or colon, so it can stand in a file name.
        char stamp[32] = {};
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
        kelvra_ui::effect::FileDialog d{.mode = kelvra_ui::FileDialogMode::SaveFile,
                                        .filters = {{std::move(filter), {std::move(extension)}}},
                                        .file_name = fmt::format(fmt::runtime(pattern), stamp)};
        // Takes over `on_result`, because the answer comes long after this function has returned.
        return Task::file_dialog(std::move(d), [f = std::move(on_result)](std::vector<std::string> paths) {
            return f(paths.empty() ? OptPath{} : OptPath{std::filesystem::path(paths.front())});
        });
    }

    Task saved(bool ok) {
        app.notify(kelvra_i18n::t(ok ? "replay.event_saved" : "replay.nothing_to_save"));
        return {};
    }
};

// The key's text as the keyboard map reads it: lower-cased, so Shift and Caps Lock do not matter.
std::string key_text(const kelvra_ui::KeyEvent& e) {
    // The cast matters where `char` is signed: the first byte of a non-ASCII letter would be
    // negative and pass for a control character. Empty text or text that starts with a control
    // character falls back to `character`.
    if (!e.text.empty() && static_cast<unsigned char>(e.text[0]) >= 0x20 && e.text[0] != 0x7f)
        return kelvra::unicode::to_lower(e.text);
    return e.character;
}

}  // namespace

Task App::update(const Message& message) { return std::visit(Arms{*this}, message); }

// Keeps the order of the active list; the empty query and rating 0 filter nothing out. Selected
// numbers that belong to another list do not appear.
std::vector<std::uint64_t> App::list_ids(bool selected_only) const {
    std::vector<std::uint64_t> ids;
    for (const auto& e : engine.events(engine.active_list(), "", 0))
        if (!selected_only || selected.contains(e.id)) ids.push_back(e.id);
    return ids;
}

// Answers only for listener addresses without a host. For `kDefaultOutputA` the rest is
// `9200?mode=listener`, cut at the question mark to `9200`, and the loopback host goes in front.
// Without a question mark the whole rest is kept.
std::optional<std::string> studio_address(std::string_view output) {
    constexpr std::string_view listener = "srt://:";
    if (!output.starts_with(listener)) return std::nullopt;
    const std::string_view rest = output.substr(listener.size());
    return "srt://127.0.0.1:" + std::string(rest.substr(0, rest.find('?')));
}

// Changes nothing and only names the message a key stands for. The order of the tests is the rule:
// an open dialog comes first, then the arrows, the repeat check, the other named keys and last the
// typed text.
std::optional<Message> App::on_key(const kelvra_ui::KeyEvent& e) const {
    if (e.kind != kelvra_ui::KeyKind::Press) return std::nullopt;
    const std::string& named = e.named;
    // An open dialog takes the keyboard: letters and digits typed into its fields must not set
    // marks or switch cameras, so only Escape maps to a message.
    if (dialog) {
        if (named == "Escape") return msg::CloseDialog{};
        return std::nullopt;
    }
    // Arrows act on every repeat; everything else only on the first press.
    const std::int64_t n = e.modifiers.shift ? std::max<std::uint32_t>(engine.settings().fps, 1) : 1;
    // With Shift the step is one second of frames: at 50 frames per second this sends -50. A rate
    // of 0 counts as 1, so the key still moves.
    if (named == "ArrowLeft") return msg::Step{-n};
    if (named == "ArrowRight") return msg::Step{n};
    if (named == "ArrowUp") return msg::Nudge{0.05f};
    if (named == "ArrowDown") return msg::Nudge{-0.05f};
    // Without this, holding Space would keep switching between play and pause.
    if (e.repeat) return std::nullopt;
    if (named == "Space") return msg::TogglePlay{};
    if (named == "Enter") return msg::SaveEvent{};
    // With two channels this swaps 0 and 1; with one it always gives 0.
    if (named == "Tab") return msg::Channel{(saved.two_channels && channel == 0) ? 1u : 0u};
    if (named == "Escape") return msg::GoLive{};
    // Stops named keys without a mapping from being read as typed text below.
    if (!named.empty()) return std::nullopt;

    const std::string text = key_text(e);
    if (text == "i") return msg::MarkIn{};
    if (text == "o") return msg::MarkOut{};
    if (text == "j") return msg::Shuttle{-1};
    if (text == "k") return msg::Pause{};
    if (text == "l") return msg::Shuttle{1};
    if (text == "q") return msg::Quad{};
    // Only the first character counts. `3` gives index 2 and needs at least three cameras; the
    // position is then turned into the camera's id, which need not equal it.
    if (!text.empty() && text[0] >= '1' && text[0] <= '9') {
        const auto cams = engine.cameras();
        const std::size_t at = static_cast<std::size_t>(text[0] - '1');
        if (at < cams.size()) return msg::SelectCamera{cams[at].id};
    }
    return std::nullopt;
}

// Returned whatever the state, so ticks go on while a dialog is open.
std::vector<kelvra_ui::Timer> App::subscription() const { return {kelvra_ui::Timer{33, Message{msg::Tick{}}}}; }

std::optional<Message> App::on_release_anywhere() const {
    // Releases outside a drag produce no message, so ordinary clicks cause no extra update.
    if (!dragged) return std::nullopt;
    return msg::DragEnd{};
}

std::string App::title() const { return "Kelvra (" + kelvra_i18n::t("replay.product") + ")"; }

}  // namespace kelvra_3::app
