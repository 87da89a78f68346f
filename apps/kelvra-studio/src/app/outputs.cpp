// The program recording, the per-input recordings, the streams and the three extra outputs, started
// and stopped by their toggles; and the output settings kept outside the settings dialog's draft.

#include "app/outputs.hpp"

#include <time.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/studio.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "remote/livelan.hpp"
#include "remote/remote.hpp"

namespace kelvra_1 {

namespace outputs {

// Size, frame rate and encoder are the same for each use; only bitrate and delay differ. A stream
// keeps the configured bitrate, a recording has a lower limit and an extra output an upper one,
// and the delay is zero except for streams.
output::OutputSettings settings_for(Use use, const settings::AppSettings& s, engine::VideoSettings canvas) {
    output::OutputSettings o{.width = canvas.width, .height = canvas.height, .fps = canvas.fps,
                             .bitrate_kbps = s.bitrate_kbps, .delay_secs = 0, .encoder = s.encoder};
    switch (use) {
        // A bitrate chosen low for streaming is raised to the minimum for the file; a higher one
        // passes unchanged.
        case Use::Recording: o.bitrate_kbps = std::max(s.bitrate_kbps, kMinRecordKbps); break;
        case Use::Stream: o.delay_secs = s.stream_delay_secs; break;
        case Use::Extra: o.bitrate_kbps = std::min(s.bitrate_kbps, kMaxExtraKbps); break;
    }
    return o;
}

// Local time to the second, so two calls within one second give the same stamp and unused_path has
// to keep the files apart.
std::string timestamp(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // Fills the caller's own struct, while localtime would return a buffer shared between threads.
    localtime_r(&t, &local);
    // The format gives 19 characters for a four-digit year, so 32 leaves room for the closing
    // zero.
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(text, n);
}

std::string record_name(std::string_view stamp, output::Container container) {
    return fmt::format("kelvra-{}.{}", stamp, container == output::Container::Mkv ? "mkv" : "mp4");
}

// The extension is fixed because input recordings are started with the Mp4 container whatever
// settings.container says; change both together.
std::string input_record_name(std::string_view stamp, std::string_view input_name) {
    return fmt::format("kelvra-{}-{}.mp4", stamp, safe_name(input_name));
}

// Makes one file name part of an input's name: letters and digits of any script and hyphens stay,
// each other character becomes one underscore. "Cam 1/A" gives "Cam_1_A". Slashes and dots go too,
// so the name cannot add a folder or an extension. An empty name stays empty.
std::string safe_name(std::string_view name) {
    namespace u = kelvra::unicode;
    std::string out;
    u::for_each_char(name, [&](char32_t c, std::string_view bytes) {
        // U+FFFD, the mark for undecodable text, is ruled out first, whatever the two classifiers
        // would say of it.
        const bool keep = c == U'-' || (c != 0xFFFD && (u::is_alphabetic(c) || u::is_numeric(c)));
        out += keep ? bytes : std::string_view("_");
        return true;
    });
    return out;
}

// Finds a name that is neither on disk nor handed out before, and records it in used. The set
// matters when several paths are chosen in a row, as a file just assigned may not exist on disk
// yet.
std::filesystem::path unused_path(const std::filesystem::path& wanted, std::set<std::filesystem::path>& used) {
    auto taken = [&](const std::filesystem::path& p) {
        std::error_code ec;
        // A dangling link is a name in use too.
        return used.contains(p) || std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
    };
    std::filesystem::path path = wanted;
    // Counting starts at 2 because the plain name is the first: a.mp4, then a-2.mp4, then a-3.mp4.
    for (int n = 2; taken(path); ++n) {
        // Each try starts again from the wanted path; otherwise the suffixes would pile up as
        // a-2-3.
        path = wanted;
        path.replace_filename(fmt::format("{}-{}{}", wanted.stem().string(), n, wanted.extension().string()));
    }
    used.insert(path);
    return path;
}

std::string stream_host(std::string_view url) {
    std::string_view rest = url;
    if (auto at = rest.find("://"); at != std::string_view::npos) {
        rest = rest.substr(at + 3);
        if (auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
    }
    return std::string(rest.substr(0, rest.find_first_of(":/")));
}

}  // namespace outputs

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Task;
using outputs::Use;
namespace output = kelvra_media::output;

// Merges several lambdas into one visitor. A lambda for the exact type wins over a generic one,
// which is why output_command can end with a catch-all.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

void edit_destination(settings::Destination& d, const DestinationField& field) {
    std::visit(Overloaded{
                   [&](const destination_field::Enabled& f) { d.enabled = f.on; },
                   [&](const destination_field::Platform& f) {
                       // A new platform brings its own defaults, so the destination is built
                       // afresh and just the enabled flag and the key are carried over. The key is
                       // moved out before d is overwritten.
                       settings::Destination fresh = settings::Destination::new_(f.platform);
                       fresh.enabled = d.enabled;
                       fresh.key = std::move(d.key);
                       d = std::move(fresh);
                   },
                   [&](const destination_field::Url& f) { d.url = f.text; },
                   [&](const destination_field::Key& f) { d.key = f.text; },
               },
               field);
}

}  // namespace

// Copies into an open settings draft the values that can change outside it. Call it after changing
// one of them in settings; otherwise the draft would go on holding the old value.
void Studio::sync_settings_draft() {
    if (!dialog) return;
    // Null if another dialog is open; then, or without a draft, there is nothing to bring up to
    // date.
    auto* open = std::get_if<dialog::Settings>(&*dialog);
    if (!open || !open->draft) return;
    open->draft->shortcuts = settings.shortcuts;
    open->draft->midi = settings.midi;
    open->draft->record_folder = settings.record_folder;
    open->draft->vavivorozud_folder = settings.vavivorozud_folder;
    open->draft->container = settings.container;
}

// Handles the output messages and returns a Task for each of them, an empty one even after a
// failure that was reported. The catch-all at the end returns nullopt, which tells the caller that
// the message does not belong here.
std::optional<Task> Studio::output_command(const Message& message) {
    using R = std::optional<Task>;
    // Read once, so the outputs started by one message share the same canvas.
    const engine::VideoSettings canvas = engine.shared()->video;
    auto start = [&](output::OutputTarget target, Use use, engine::OutputFeed feed) {
        return engine.start_output_with(std::move(target), outputs::settings_for(use, settings, canvas),
                                        std::move(feed), 0);
    };
    return std::visit(
        Overloaded{
            [&](const msg::ToggleRecord&) -> R {
                // The exchange takes the id and clears the member in one step, so the toggle
                // already counts as off when the engine is told to stop.
                if (auto running = std::exchange(record_output, std::nullopt)) {
                    engine.stop_output(*running);
                    notify(t("studio.record.saved"));
                    return Task{};
                }
                std::set<std::filesystem::path> used;
                const auto path = outputs::unused_path(
                    settings.record_folder /
                        outputs::record_name(outputs::timestamp(std::chrono::system_clock::now()), settings.container),
                    used);
                auto id = start(output::Record{path, settings.container}, Use::Recording, engine::feed::Program{});
                if (!id) {
                    // record_output is still empty here, so the next toggle tries to start again
                    // instead of stopping.
                    fail(id.error());
                    return Task{};
                }
                record_output = *id;
                notify(tf("studio.record.started", {{"path", path.string()}}));
                return Task{};
            },
            [&](const msg::ToggleVavivOrozud&) -> R {
                // One running output is enough to make this a stop, and then the whole group
                // stops.
                if (!vavivorozud_outputs.empty()) {
                    // The loop walks the list taken out by the exchange, not the member, which is
                    // already empty.
                    for (std::uint64_t id : std::exchange(vavivorozud_outputs, {})) engine.stop_output(id);
                    notify(t("studio.record.saved"));
                    return Task{};
                }
                std::vector<std::pair<std::uint64_t, std::string>> chosen;
                for (const auto& in : inputs)
                    if (in.config.vavivorozud) chosen.emplace_back(in.id, in.config.name);
                if (chosen.empty()) {
                    notify(t("studio.vavivorozud.none"));
                    return Task{};
                }
                // One stamp for the group, so files started together share the same prefix.
                const std::string stamp = outputs::timestamp(std::chrono::system_clock::now());
                // Shared by the loop below: two inputs both named Cam get names ending in -Cam.mp4
                // and -Cam-2.mp4.
                std::set<std::filesystem::path> used;
                for (const auto& [input, name] : chosen) {
                    const auto path =
                        outputs::unused_path(settings.vavivorozud_folder / outputs::input_record_name(stamp, name), used);
                    // The feed is the single input, not the program mix.
                    auto id = start(output::Record{path, output::Container::Mp4}, Use::Recording,
                                    engine::feed::Input{input});
                    // A failure is reported and the loop goes on, so the other inputs still
                    // record.
                    if (id) vavivorozud_outputs.push_back(*id);
                    else fail(id.error());
                }
                return Task{};
            },
            [&](const msg::ToggleStream&) -> R {
                if (!stream_outputs.empty()) {
                    for (std::uint64_t id : std::exchange(stream_outputs, {})) engine.stop_output(id);
                    return Task{};
                }
                std::vector<settings::Destination> enabled;
                for (const auto& d : settings.destinations)
                    if (d.enabled) enabled.push_back(d);
                // With no destination enabled, the stream dialog opens along with the notice, so
                // that one can be switched on.
                if (enabled.empty()) {
                    dialog = dialog::Stream{};
                    notify(t("studio.stream.none_enabled"));
                    return Task{};
                }
                for (const auto& d : enabled) {
                    // Only the start is trimmed: the stored address and key stay as typed.
                    output::Stream target{std::string(kelvra::unicode::trim(d.url)),
                                          std::string(kelvra::unicode::trim(d.key))};
                    auto id = start(std::move(target), Use::Stream, engine::feed::Program{});
                    // Only started streams are kept, so a later stop does not touch an output that
                    // failed.
                    if (id) stream_outputs.push_back(*id);
                    else fail(id.error());
                }
                // One running stream is enough to close the dialog; if all of them failed it stays
                // open.
                if (!stream_outputs.empty()) dialog.reset();
                return Task{};
            },
            [&](const msg::ToggleExtra& m) -> R {
                if (auto it = extra_outputs.find(m.extra); it != extra_outputs.end()) {
                    // The id is copied first because erasing the entry invalidates the iterator.
                    const std::uint64_t id = it->second;
                    extra_outputs.erase(it);
                    engine.stop_output(id);
                    return Task{};
                }
                const auto extra = outputs::settings_for(Use::Extra, settings, canvas);
                // Begins as an error, so a value that matches no case ends in fail() and not in
                // the map.
                kelvra::Result<std::uint64_t> id = std::unexpected(kelvra::Error("no output"));
                switch (m.extra) {
                    case Extra::LiveLan:
                        // Starts through the remote module and needs a folder first; an error in
                        // finding it is passed on to the same fail() below.
                        if (auto dir = remote::livelan_dir()) id = remote::start_livelan(engine, *dir, extra);
                        else id = std::unexpected(dir.error());
                        break;
                    case Extra::VirtualCamera:
                        id = start(output::VirtualCamera{settings.virtual_camera}, Use::Extra, engine::feed::Program{});
                        break;
                    case Extra::Ndi:
                        id = start(output::Ndi{settings.ndi_name}, Use::Extra, engine::feed::Program{});
                        break;
                }
                if (id) extra_outputs[m.extra] = *id;
                else fail(id.error());
                return Task{};
            },
            [&](const msg::OpenStream&) -> R {
                dialog = dialog::Stream{};
                return Task{};
            },
            [&](const msg::DestinationChanged& m) -> R {
                // An index past the end is dropped before anything is changed or saved.
                if (m.index >= settings.destinations.size()) return Task{};
                // Edits the live settings, not a draft, and saves after each change. Streams
                // already running are not restarted here.
                edit_destination(settings.destinations[m.index], m.field);
                save_settings();
                return Task{};
            },
            [&](const msg::SetContainer& m) -> R {
                settings.container = m.container;
                save_settings();
                // Must follow the assignment, since it copies the container from settings into the
                // draft.
                sync_settings_draft();
                return Task{};
            },
            [&](const msg::RecordFolderPicked& m) -> R {
                // No path means the picker gave no folder, so both settings stay as they are.
                if (!m.path) return Task{};
                settings.record_folder = *m.path;
                settings.vavivorozud_folder = *m.path;
                save_settings();
                sync_settings_draft();
                return Task{};
            },
            [](const auto&) -> R { return std::nullopt; },
        },
        message.variant());
}

}  // namespace kelvra_1
