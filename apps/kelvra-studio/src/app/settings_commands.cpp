// The settings dialog's draft and its Apply, stingers picked for the draft, shows saved and opened,
// the clipboard, the drawing, and the binding lists changed outside learning.

#include <algorithm>
#include <charconv>

#include "app/remote_ctx.hpp"
#include "app/studio.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "settings/project.hpp"

namespace kelvra_1 {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Task;

// The lowest port parse_port hands out; the ports below it are the system range, which often needs
// special rights to open.
constexpr std::uint16_t kLowestPort = 1024;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The pointer leads into the studio's dialog and is invalid once that is closed or replaced.
dialog::Settings* settings_dialog(Studio& s) {
    return s.dialog ? std::get_if<dialog::Settings>(&*s.dialog) : nullptr;
}

// Changes only the draft it is given. There is no generic case, so a new kind of field does not
// compile until it is handled here.
void apply_field(settings::AppSettings& d, const SettingsField& field) {
    namespace f = settings_field;
    std::visit(Overloaded{
                   [&](const f::Video& v) { d.video = v.video; },
                   [&](const f::Bitrate& v) { d.bitrate_kbps = v.kbps; },
                   [&](const f::Encoder& v) { d.encoder = v.encoder; },
                   [&](const f::Delay& v) { d.stream_delay_secs = v.secs; },
                   [&](const f::VirtualCamera& v) { d.virtual_camera = v.device; },
                   [&](const f::NdiName& v) { d.ndi_name = v.text; },
                   [&](const f::RemoteEnabled& v) { d.remote.enabled = v.on; },
                   [&](const f::RemotePort&) {},  // kept as typed in the dialog until Apply
                   [&](const f::RemotePassword& v) { d.remote.password = v.text; },
                   [&](const f::StingerCut& v) {
                       // An empty slot has no clip to cut, so the change is ignored, as is one for
                       // a slot past the end.
                       if (v.slot < d.stingers.size() && d.stingers[v.slot]) d.stingers[v.slot]->cut_point = v.cut;
                   },
                   [&](const f::StingerClear& v) {
                       if (v.slot < d.stingers.size()) d.stingers[v.slot].reset();
                   },
               },
               field);
}

bool same_clip(const std::optional<engine::StingerConfig>& a, const std::optional<engine::StingerConfig>& b) {
    // Two empty slots count as equal, an empty and a filled one as different.
    if (!a || !b) return !a && !b;
    return a->path == b->path && a->cut_point == b->cut_point;
}

}  // namespace

// " 8080 " gives 8080, "80" is raised to 1024, and "70000", "-1" and an empty text give none.
std::optional<std::uint16_t> parse_port(std::string_view typed) {
    const std::string_view text = kelvra::unicode::trim(typed);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint16_t n = 0;
    // A number above 65535 is reported as out of range here, not cut down to 16 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return std::max(n, kLowestPort);
}

// An empty Task means the message was handled and needs nothing more; no value means it is not one
// of the messages handled here.
std::optional<Task> Studio::settings_command(const Message& message) {
    using R = std::optional<Task>;
    return std::visit(
        Overloaded{
            [&](const msg::OpenSettings&) -> R {
                // The draft is a copy, so edits stay out of the live settings until Apply, and
                // opening the dialog again starts from the live ones.
                dialog = dialog::Settings{.draft = std::make_shared<settings::AppSettings>(settings),
                                          .tab = SettingsTab::Video,
                                          .port_text = std::to_string(settings.remote.port)};
                return Task{};
            },
            [&](const msg::SettingsTabChosen& m) -> R {
                if (auto* d = settings_dialog(*this)) d->tab = m.tab;
                return Task{};
            },
            [&](const msg::SettingsChanged& m) -> R {
                auto* d = settings_dialog(*this);
                if (!d) return Task{};
                // The port stays as text while it is typed; parsing each keystroke would raise the
                // "80" of "8080" to 1024.
                if (auto* port = std::get_if<settings_field::RemotePort>(&m.field)) d->port_text = port->text;
                else apply_field(*d->draft, m.field);
                return Task{};
            },
            [&](const msg::SettingsApply&) -> R {
                // Closes the dialog at once but keeps its contents in a local, because the pointer
                // below leads into it.
                std::optional<Dialog> taken = std::exchange(dialog, std::nullopt);
                auto* open = taken ? std::get_if<dialog::Settings>(&*taken) : nullptr;
                if (!open) {
                    learning.reset();
                    return Task{};
                }
                settings::AppSettings draft = *open->draft;
                // Text that is no port leaves the draft with the port it was copied with.
                if (auto port = parse_port(open->port_text)) draft.remote.port = *port;
                // These comparisons need the old values, so they come before the settings are
                // overwritten.
                const bool same_video = draft.video == settings.video;
                const bool remote_moved =
                    draft.remote.enabled != settings.remote.enabled || draft.remote.port != settings.remote.port;
                // Only slots whose clip or cut point changed are passed to the engine. A slot
                // beyond the end of the live list counts as changed.
                for (std::size_t i = 0; i < draft.stingers.size(); ++i) {
                    const bool same = i < settings.stingers.size() && same_clip(draft.stingers[i], settings.stingers[i]);
                    if (!same) engine.set_stinger(i, draft.stingers[i]);
                }
                // The video format is held back until it is known that no output is running.
                // Shortcuts and MIDI bindings are changed directly in the live settings, so the
                // draft's copies must not overwrite them.
                draft.video = settings.video;
                draft.shortcuts = settings.shortcuts;
                draft.midi = settings.midi;
                // Read from the dialog's draft, because the local copy was set back to the live
                // format just above.
                const engine::VideoSettings wanted = open->draft->video;
                settings = std::move(draft);
                // A new password reaches a running server through the shared slot; only a changed
                // port or on/off switch needs a restart.
                if (remote) *remote->shared_password->lock() = settings.remote.password;
                // Has to follow the assignment above, since restart_remote reads the port, switch
                // and password from the live settings.
                if (remote_moved) restart_remote();
                if (!same_video) {
                    // While an output runs only the video format is refused; the other changes
                    // have already been taken over.
                    if (engine.is_any_output_active()) {
                        notify(t("studio.settings.stop_outputs_first"));
                    } else {
                        settings.video = wanted;
                        rebuild(wanted, engine.input_configs());
                    }
                }
                // Saved last, so the file holds the video format really in use, not one that was
                // refused.
                save_settings();
                learning.reset();
                return Task{};
            },
            [&](const msg::StingerPicked& m) -> R {
                auto* d = settings_dialog(*this);
                // A cancelled picker, a dialog closed in the meantime or a slot out of range
                // changes nothing. The clip goes into the draft only and reaches the engine on
                // Apply.
                if (m.path && d && m.slot < d->draft->stingers.size())
                    d->draft->stingers[m.slot] = engine::StingerConfig{.path = *m.path, .cut_point = 0.5f};
                return Task{};
            },
            [&](const msg::ProjectPicked& m) -> R {
                if (!m.path) return Task{};
                if (m.save) {
                    // Inputs come from the engine, format and stingers from the live settings, so
                    // unapplied edits in an open dialog are not saved with the show.
                    settings::Project project{.video = settings.video,
                                              .inputs = engine.input_configs(),
                                              .stingers = settings.stingers};
                    if (auto saved = project.save(*m.path); saved)
                        notify(tf("studio.project.saved", {{"path", m.path->string()}}));
                    else
                        notify(saved.error().text());
                    return Task{};
                }
                // Loaded completely before anything is changed, so a file that cannot be read
                // leaves the current show as it is.
                auto project = settings::Project::load(*m.path);
                if (!project) {
                    notify(project.error().text());
                    return Task{};
                }
                // Unlike Apply, which takes over the rest, opening a show is refused as a whole
                // while an output runs.
                if (engine.is_any_output_active()) {
                    notify(t("studio.settings.stop_outputs_first"));
                    return Task{};
                }
                settings.video = project->video;
                // A show without stingers keeps the present ones. Otherwise its list replaces them
                // and is brought to the fixed number of slots, filled up with empty ones or cut
                // off at the end.
                if (!project->stingers.empty()) {
                    settings.stingers = project->stingers;
                    settings.stingers.resize(settings::kStingerSlots);
                }
                save_settings();
                // The inputs are moved out of the project, so this has to stay its last use.
                rebuild(project->video, std::move(project->inputs));
                return Task{};
            },
            [&](const msg::CopyText& m) -> R {
                notify(t("studio.copied"));
                // The clipboard is written by the returned task, so the notice appears before the
                // text is there.
                return Task(kelvra_ui::effect::WriteClipboard{m.text});
            },
            [&](const msg::ClearDrawing&) -> R {
                engine.clear_drawing();
                return Task{};
            },
            [&](const msg::Key& m) -> R { return on_key(m.event); },
            [&](const msg::LearnShortcut& m) -> R {
                learning = m.action;
                return Task{};
            },
            [&](const msg::ClearShortcuts& m) -> R {
                // Removes each key and MIDI binding of the action, not just one, and saves at once
                // without waiting for Apply.
                std::erase_if(settings.shortcuts, [&](const auto& b) { return b.action == m.action; });
                std::erase_if(settings.midi, [&](const auto& b) { return b.action == m.action; });
                save_settings();
                sync_settings_draft();
                return Task{};
            },
            [](const auto&) -> R { return std::nullopt; },
        },
        message.variant());
}

}  // namespace kelvra_1
