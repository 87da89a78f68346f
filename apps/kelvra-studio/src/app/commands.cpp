// Switching, transitions, overlays, adding inputs, the input list, transport and sound: each message
// calls the engine and returns; what it changed shows from the next tick. Also the input editor's
// open, change and commit, and the rebuild of the engine.

#include <algorithm>
#include <chrono>

#include "app/edit.hpp"
#include "app/pickers.hpp"
#include "app/studio.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_1 {

namespace {

using kelvra_i18n::t;
using kelvra_ui::Task;
using engine::SourceKind;
namespace devices = kelvra_media::input::devices;
using std::chrono::milliseconds;

// Joins the lambdas into one callable. A lambda that names a message type wins over the generic
// one at the end of the visit, so the generic one gets only what is left.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Null when no dialog is open or when it is of another kind. The pointer leads into s.dialog, so
// it must not be used after the dialog is replaced or reset.
dialog::AddInput* add_dialog(Studio& s) { return s.dialog ? std::get_if<dialog::AddInput>(&*s.dialog) : nullptr; }
dialog::Edit* edit_dialog(Studio& s) { return s.dialog ? std::get_if<dialog::Edit>(&*s.dialog) : nullptr; }

// The dialog's address without the white space around it; none when nothing is left or no add-input
// dialog is open.
std::optional<std::string> typed_url(Studio& s) {
    auto* d = add_dialog(s);
    if (!d) return std::nullopt;
    // The trimmed text becomes a string of its own, which the caller can move into a source while
    // the dialog keeps what was typed.
    std::string url(kelvra::unicode::trim(d->url));
    if (url.empty()) return std::nullopt;
    return url;
}

// Changing the kind drops the typed address and the listed devices, so nothing from the former
// kind leaks into the new one. The title draft and the transparent switch are kept.
void choose_kind(dialog::AddInput& d, AddKind kind) {
    d.url.clear();
    d.devices.clear();
    switch (kind) {
        case AddKind::Browser: d.url = "https://"; break;
        case AddKind::TemplateLive: d.url = "http://127.0.0.1:8089/api/title/current"; break;
        case AddKind::DataTitle: d.url = "http://127.0.0.1:8088/api/current"; break;
        // Devices are listed at the moment the kind is chosen; choosing it again lists them anew.
        case AddKind::Camera: d.devices = devices::list(devices::kVideoSource); break;
        case AddKind::Microphone: d.devices = devices::list(devices::kAudioSource); break;
        // These kinds need no starting value. They are written out instead of using a default, so
        // a compiler that checks enum switches can point out a new kind.
        case AddKind::Stream:
        case AddKind::Color:
        case AddKind::Title: break;
    }
    d.kind = kind;
}

// The headphones as the last tick saw them.
struct Phones {
    bool on;
    engine::MonitorSource source;
    float level;
};
// The engine takes switch, source and level in one call, so a message that changes one of them
// gets the others from here.
Phones phones(const Studio& s) { return {s.mix.headphones_on, s.mix.headphone_source, s.mix.headphone_volume}; }

milliseconds transition_time(const Studio& s) { return milliseconds(s.settings.transition_ms); }

}  // namespace

// Tries a message on the studio's commands. An empty Task means it was handled with nothing more
// to run; nullopt means that nobody took it, and update_inner then turns that into an empty Task.
std::optional<Task> Studio::command(const Message& message) {
    using R = std::optional<Task>;
    // All headphone messages pass through here. With report false a failure is dropped without a
    // word; with true it is shown through fail.
    auto headphones = [this](bool on, engine::MonitorSource source, float level, bool report) {
        auto done = engine.set_headphones(on, std::move(source), level);
        if (!done && report) fail(done.error());
    };
    // Shared by the sources that are made from an address: make turns the URL into a source. With
    // no usable address it is not called and nothing is added.
    auto add_from_url = [this](auto make) {
        if (auto url = typed_url(*this)) add(make(std::move(*url)));
    };
    return std::visit(
        Overloaded{
            // ---- switching, transitions, overlays
            [this](const msg::Preview& m) -> R {
                engine.set_preview(m.input);
                return Task{};
            },
            [this](const msg::QuickPlay& m) -> R {
                // The transition call names no input, so the chosen one has to be in preview
                // before it starts.
                engine.set_preview(m.input);
                engine.transition(settings.transition, transition_time(*this));
                return Task{};
            },
            [this](const msg::Cut&) -> R {
                // Passes its own kind and a zero duration, so the stored transition and its time
                // stay as they are for the next Auto.
                engine.transition(engine::TransitionKind::Cut, milliseconds(0));
                return Task{};
            },
            [this](const msg::Auto&) -> R {
                engine.transition(settings.transition, transition_time(*this));
                return Task{};
            },
            [this](const msg::SetTransition& m) -> R {
                // The field is set before saving, since save_settings takes no argument and can
                // only write what the settings hold.
                settings.transition = m.kind;
                save_settings();
                return Task{};
            },
            [this](const msg::SetTransitionMs& m) -> R {
                settings.transition_ms = m.ms;
                save_settings();
                return Task{};
            },
            [this](const msg::TBar& m) -> R {
                // The position is kept here as well because the release message carries none: let
                // go at 0.9995 the lever returns to 0, at 0.6 it stays at 0.6.
                tbar = m.position;
                engine.set_tbar(m.position);
                return Task{};
            },
            [this](const msg::TBarReleased&) -> R {
                // At either end the take is complete (or undone): the lever goes home. Mid-way it stays.
                if (tbar >= 0.999f || tbar <= 0.001f) tbar = 0.0f;
                return Task{};
            },
            [this](const msg::Overlay& m) -> R {
                engine.toggle_overlay(m.slot, m.input);
                return Task{};
            },
            [this](const msg::OverlayOff& m) -> R {
                engine.overlay_off(m.slot);
                return Task{};
            },
            [this](const msg::Ftb&) -> R {
                engine.toggle_ftb();
                return Task{};
            },
            [this](const msg::Stinger& m) -> R {
                engine.play_stinger(m.slot);
                return Task{};
            },

            // ---- the add-input dialog and the add flows
            [this](const msg::OpenAddInput&) -> R {
                // A fresh dialog replaces whatever was open, including an input editor with
                // changes not yet saved.
                dialog = dialog::AddInput{};
                return Task{};
            },
            [this](const msg::AddKindChosen& m) -> R {
                // Like the other edits of this dialog, this does nothing when the add-input dialog
                // is no longer open.
                if (auto* d = add_dialog(*this)) choose_kind(*d, m.kind);
                return Task{};
            },
            [this](const msg::AddDevice& m) -> R {
                // The message carries only the device, so the dialog's kind tells a camera from a
                // microphone. A camera is also given the microphone that matching_microphone finds
                // for it.
                auto* d = add_dialog(*this);
                if (d && d->kind == AddKind::Camera)
                    add(SourceKind::Camera{.device = m.device, .audio = devices::matching_microphone(m.device)});
                else
                    add(SourceKind::Microphone{.device = m.device});
                return Task{};
            },
            [this](const msg::AddUrlChanged& m) -> R {
                if (auto* d = add_dialog(*this)) d->url = m.text;
                return Task{};
            },
            [this](const msg::AddTransparent& m) -> R {
                if (auto* d = add_dialog(*this)) d->transparent = m.on;
                return Task{};
            },
            [&](const msg::AddStream&) -> R {
                add_from_url([](std::string url) { return SourceKind::Stream{std::move(url)}; });
                return Task{};
            },
            [&](const msg::AddDataTitle&) -> R {
                add_from_url([](std::string url) {
                    return SourceKind::DataTitle{std::move(url), kelvra_media::input::TitleLayout::LowerThird};
                });
                return Task{};
            },
            [&](const msg::AddTemplateLive&) -> R {
                add_from_url([](std::string url) { return SourceKind::TemplateLive{std::move(url)}; });
                return Task{};
            },
            [&](const msg::AddBrowser&) -> R {
                // The switch is copied into the lambda by value. The fallback of true never
                // reaches a source: without the dialog there is no address either, so nothing is
                // added.
                const bool transparent = add_dialog(*this) ? add_dialog(*this)->transparent : true;
                add_from_url([transparent](std::string url) { return SourceKind::Browser{std::move(url), transparent}; });
                return Task{};
            },
            [this](const msg::TemplatePicked& m) -> R {
                if (!m.path) return Task{};
                // The template is loaded before anything is added, so a file that fails to load
                // leaves a notice and no input.
                auto loaded = kelvra_media::tmpl::Template::load(*m.path);
                if (!loaded) {
                    notify(loaded.error().text());
                    return Task{};
                }
                // The input starts with the template's default values. They go into a map, so they
                // end up sorted by key, and emplace keeps the first value if a key comes twice.
                add(SourceKind::Template{.path = *m.path, .values = [&] {
                    std::map<std::string, std::string> values;
                    for (auto& [k, v] : loaded->default_values()) values.emplace(k, v);
                    return values;
                }()});
                return Task{};
            },
            [this](const msg::AddColor& m) -> R {
                add(SourceKind::Color{m.rgba});
                return Task{};
            },
            [this](const msg::AddTestPattern&) -> R {
                add(SourceKind::TestPattern{});
                return Task{};
            },
            [this](const msg::AddScreen&) -> R {
                add(SourceKind::Screen{});
                return Task{};
            },
            [this](const msg::AddSystemAudio&) -> R {
                add(SourceKind::SystemAudio{});
                return Task{};
            },
            [this](const msg::AddMix&) -> R {
                // Built by hand instead of through add, because the config needs a submix and the
                // id is needed afterwards. The source underneath is opaque black.
                auto config = engine::InputConfig::new_(t("studio.input.mix"), SourceKind::Color{{0, 0, 0, 255}});
                config.submix = engine::SubMix{};
                const std::uint64_t id = engine.add_input(std::move(config));
                // Edit looks the input up in the studio's own list, so the list is refreshed
                // first. If the new id were missing there, Edit would return without opening the
                // editor.
                refresh();
                return update(msg::Edit{id});
            },
            [this](const msg::PlaylistPicked& m) -> R {
                // An empty choice adds nothing. The playlist loops and gives each image 8 seconds.
                if (!m.paths.empty()) add(SourceKind::Playlist{.items = m.paths, .image_secs = 8, .looping = true});
                return Task{};
            },
            [this](const msg::PresentationPicked& m) -> R {
                if (m.path) add(SourceKind::Presentation{*m.path});
                return Task{};
            },
            [this](const msg::FilePicked& m) -> R {
                if (!m.path) return Task{};
                // The message says whether the file is an image; the path is not examined here.
                // Anything else is added as a file that loops.
                if (m.image) add(SourceKind::Image{*m.path});
                else add(SourceKind::File{.path = *m.path, .looping = true});
                return Task{};
            },
            [this](const msg::AddTitleChanged& m) -> R {
                if (auto* d = add_dialog(*this)) apply_title(d->title, m.field);
                return Task{};
            },
            [this](const msg::AddTitle&) -> R {
                // The title is copied from the dialog, so the draft there stays intact.
                if (auto* d = add_dialog(*this)) add(SourceKind::Title(d->title));
                return Task{};
            },

            // ---- the input list and transport
            [this](const msg::Remove& m) -> R {
                engine.remove_input(m.input);
                return Task{};
            },
            [this](const msg::MoveInput& m) -> R {
                engine.move_input(m.input, m.delta);
                return Task{};
            },
            [this](const msg::Play& m) -> R {
                engine.play(m.input);
                return Task{};
            },
            [this](const msg::Pause& m) -> R {
                engine.pause(m.input);
                return Task{};
            },
            [this](const msg::Restart& m) -> R {
                engine.restart(m.input);
                return Task{};
            },
            [this](const msg::Seek& m) -> R {
                engine.seek(m.input, m.fraction);
                return Task{};
            },
            [this](const msg::Step& m) -> R {
                engine.step_input(m.input, m.delta);
                return Task{};
            },
            [this](const msg::SubMixSelect& m) -> R {
                engine.set_submix_active(m.input, m.index);
                return Task{};
            },

            // ---- sound
            [this](const msg::Volume& m) -> R {
                engine.set_volume(m.input, m.gain);
                return Task{};
            },
            [this](const msg::Mute& m) -> R {
                engine.toggle_mute(m.input);
                return Task{};
            },
            [this](const msg::AudioFollow& m) -> R {
                engine.toggle_audio_follow(m.input);
                return Task{};
            },
            [this](const msg::Bus& m) -> R {
                // The remainder keeps the bus number within 0 to 7: bus 7 stays 7, and 8 wraps
                // round to 0.
                engine.toggle_bus(m.input, static_cast<std::uint32_t>(m.bus % 8));
                return Task{};
            },
            [&](const msg::Solo& m) -> R {
                // Solo works as a switch. With input 3 already soloed, a solo of 3 goes back to
                // the master; with 5 soloed, it moves to 3. Either way the headphones are turned
                // on and keep their level.
                const Phones p = phones(*this);
                const engine::MonitorSource solo = engine::monitor_source::Solo{m.input};
                headphones(true, p.source == solo ? engine::MonitorSource(engine::monitor_source::Master{}) : solo,
                           p.level, true);
                return Task{};
            },
            [this](const msg::MasterVolume& m) -> R {
                engine.set_master_volume(m.gain);
                return Task{};
            },
            [this](const msg::MasterMute&) -> R {
                engine.toggle_master_mute();
                return Task{};
            },
            [this](const msg::BusVolume& m) -> R {
                engine.set_bus_volume(m.bus, m.gain);
                return Task{};
            },
            [this](const msg::BusMute& m) -> R {
                engine.toggle_bus_mute(m.bus);
                return Task{};
            },
            [&](const msg::Headphones& m) -> R {
                const Phones p = phones(*this);
                headphones(m.on, p.source, p.level, true);
                return Task{};
            },
            [&](const msg::HeadphonesSource& m) -> R {
                // Choosing a source turns the headphones on, even if they were off.
                headphones(true, m.source, phones(*this).level, true);
                return Task{};
            },
            [&](const msg::HeadphonesVolume& m) -> R {
                const Phones p = phones(*this);
                // Changing the level leaves the headphones on or off as they were, and a failure
                // is not reported.
                headphones(p.on, p.source, m.level, false);
                return Task{};
            },

            // ---- the input editor
            [this](const msg::Edit& m) -> R {
                // An id that is no longer in the list, such as that of a removed input, leaves the
                // current dialog as it is.
                auto it = std::ranges::find_if(inputs, [&](const auto& in) { return in.id == m.input; });
                if (it == inputs.end()) return Task{};
                // The editor works on a copy of the config. The engine sees none of the changes
                // until EditSave, so closing the dialog discards them.
                dialog = dialog::Edit{.config = std::make_shared<engine::InputConfig>(it->config), .input = m.input};
                return Task{};
            },
            [this](const msg::EditTabChosen& m) -> R {
                if (auto* d = edit_dialog(*this)) d->tab = m.tab;
                return Task{};
            },
            [this](const msg::EditChanged& m) -> R {
                if (auto* d = edit_dialog(*this)) apply_edit(*d->config, d->trigger, m.field);
                return Task{};
            },
            [this](const msg::EditSave&) -> R {
                // The dialog is taken out first, so it is closed by the time the engine gets the
                // config. The local value keeps the config alive while its contents are moved out.
                // If another kind of dialog was open, it closes and no input is updated.
                std::optional<Dialog> taken = std::exchange(dialog, std::nullopt);
                if (taken)
                    if (auto* d = std::get_if<dialog::Edit>(&*taken)) engine.update_input(d->input, std::move(*d->config));
                return Task{};
            },
            [this](const msg::LutPicked& m) -> R {
                // The path goes into the editor's copy and takes effect with the save. A picker
                // that returns no path keeps the present one.
                auto* d = edit_dialog(*this);
                if (d && m.path) d->config->effects.lut = *m.path;
                return Task{};
            },
            [this](const msg::CloseDialog&) -> R {
                dialog.reset();
                // Learning ends together with the dialog, so it cannot go on after the dialog is
                // gone.
                learning.reset();
                return Task{};
            },
            [&](const auto&) -> R {
                // Messages without a lambda above are offered to the outputs, then the settings,
                // then the pickers. The first to return a task ends the search, so a message
                // should be handled in one of them only.
                if (auto task = output_command(message)) return task;
                if (auto task = settings_command(message)) return task;
                return pickers::open(message);
            },
        },
        message.variant());
}

// Takes the configs by value, so they do not depend on the engine that is about to be replaced.
// Sources, stingers and the multiview flag are given to the new engine first, then the studio's
// own traces of the old one are cleared.
void Studio::rebuild(engine::VideoSettings video, std::vector<engine::InputConfig> configs) {
    // The old engine goes with the assignment: its outputs finish, its mixer and inputs stop.
    engine = engine::Engine::new_(video);
    // Inputs are added in the order of the list. They get new ids, so callers must not go on using
    // the old ones.
    for (auto& config : configs) engine.add_input(std::move(config));
    load_stingers(engine, settings.stingers);
    // The new engine knows nothing of windows that are already open, so the flag is worked out
    // again from them.
    engine.shared()->multiview_wanted =
        std::ranges::any_of(windows, [](const auto& w) { return w.second.kind == OutWindow::MultiView; });

    // The new engine counts ids from the start again: nothing kept under an old id may stay.
    thumbnails.clear();
    thumbnail_frames.clear();
    // All bits set, a value that a count starting afresh will not meet, so no early serial is
    // mistaken for one already seen.
    monitor_serial = ~std::uint64_t{0};
    // The old engine's outputs ended with it. Left in place, these entries would keep the bottom
    // bar's buttons lit and its silence warning active for outputs that no longer exist.
    record_output.reset();
    stream_outputs.clear();
    vavivorozud_outputs.clear();
    extra_outputs.clear();
    dismissed_failures.clear();
    error_output.reset();
    error.reset();
    tbar = 0.0f;
    // The server serves the engine it was started with: a new engine needs a new server.
    restart_remote();
    // Comes last, so that the studio's state is read from the new engine after the old remains are
    // gone.
    refresh();
}

}  // namespace kelvra_1
