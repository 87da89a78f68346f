#pragma once
// The studio window's whole state, `Studio`, and what runs it: start-up, the update step with its
// timing warning, the tick that copies the engine's state in, and the shared operations `notify`,
// `fail` and `add`. Everything here runs on the window's thread; other threads reach it only through
// the MIDI queue, the engine's own locks and the runtime's message queue.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/message.hpp"
#include "dialogs/template_fields.hpp"
#include "engine/engine.hpp"
#include "engine/snapshots.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/media/input/title_spec.hpp"
#include "kelvra/media/output/encoder.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/element.hpp"
#include "kelvra/ui/queue.hpp"
#include "kelvra/ui/task.hpp"
#include "midi/input.hpp"
#include "settings/app_settings.hpp"
#include "view/tiles.hpp"

namespace kelvra_1 {

inline constexpr std::string_view kAppId = "kelvra-1";
inline constexpr int kMainWidth = 1500;
inline constexpr int kMainHeight = 940;

using Instant = std::chrono::steady_clock::time_point;
// Where the time comes from; tests step it by hand.
using Clock = std::function<Instant()>;

namespace dialog {
struct AddInput {
    std::vector<std::string> devices;
    std::string url;
    kelvra_media::input::TitleSpec title;
    bool transparent = true;
    std::optional<AddKind> kind;
    bool operator==(const AddInput&) const = default;
};
// A trigger picked in the Triggers tab but not added yet.
struct TriggerDraft {
    TriggerWhen when = TriggerWhen::Live;
    std::optional<Action> action;
    bool operator==(const TriggerDraft&) const = default;
};
struct Edit {
    TriggerDraft trigger;
    std::shared_ptr<engine::InputConfig> config;  // the draft, in its own allocation
    std::uint64_t input = 0;
    EditTab tab = EditTab::General;
    // The fields of a template input's file, looked at by the tick.
    dialogs::TemplateFields template_fields;
};
struct Stream {};
struct Settings {
    std::shared_ptr<settings::AppSettings> draft;
    SettingsTab tab = SettingsTab::Video;
    // Which encoders this machine has, in the Outputs tab's order; looked up once the dialog is open.
    std::optional<std::array<bool, 4>> encoders;
    // The remote port as typed; Apply reads the number from it.
    std::string port_text;
};
struct QuitConfirm {};
}  // namespace dialog
using Dialog = std::variant<dialog::AddInput, dialog::Edit, dialog::Stream, dialog::Settings, dialog::QuitConfirm>;

using view::Tile;

struct OutWin {
    std::vector<Tile> tiles;
    float aspect = 16.0f / 9.0f;
    OutWindow kind = OutWindow::Program;
    bool fullscreen = false;
};

struct Alert {
    std::string text;
    Instant since;
    std::string_view kind;  // "silence", "clip", "ftb", "late", "output" or "input"
};

struct Notice {
    std::string text;
    Instant shown;
};

struct RemoteCtx;

struct Studio {
    engine::Engine engine;
    kelvra_ui::LanguageMenu language_menu{kAppId};
    settings::AppSettings settings;
    std::optional<Dialog> dialog;
    std::vector<engine::InputInfo> inputs;
    std::vector<engine::OutputInfo> outputs;
    std::optional<kelvra_ui::ImageHandle> preview_image;
    std::optional<kelvra_ui::ImageHandle> program_image;
    std::map<std::uint64_t, kelvra_ui::ImageHandle> thumbnails;
    // The frame each thumbnail was made from, held weakly: a freed frame whose memory is reused never
    // passes for the same one.
    std::map<std::uint64_t, std::weak_ptr<const engine::Frame>> thumbnail_frames;
    std::vector<std::uint64_t> stream_outputs;
    std::vector<std::uint64_t> vavivorozud_outputs;
    std::map<Extra, std::uint64_t> extra_outputs;
    std::optional<Notice> notice;
    std::optional<std::string> error;
    std::vector<std::uint64_t> dismissed_failures;
    std::map<kelvra_ui::WindowId, OutWin> windows;
    std::optional<std::pair<kelvra_ui::ImageHandle, kelvra_ui::ImageHandle>> scopes;
    std::vector<Alert> alerts;
    // MIDI binding names from the MIDI thread; `midi` owns that thread and holds the queue weakly.
    std::shared_ptr<kelvra_ui::SharedQueue<std::string>> midi_messages;
    midi::Handle midi;
    std::optional<std::string> last_midi;
    std::deque<std::string> script;
    engine::MixSnapshot mix;
    std::optional<std::uint64_t> record_output;
    std::optional<std::uint64_t> error_output;
    std::optional<kelvra_ui::WindowId> main_window;
    std::optional<Action> learning;
    // The key released last and when: a press of it right after is the window system's auto-repeat.
    std::optional<std::pair<std::string, Instant>> last_release;
    Instant last_sound;
    Instant script_next;  // Instant::max(): never
    Instant last_tick;
    engine::EngineStats stats;
    std::uint64_t monitor_serial = ~std::uint64_t{0};
    std::uint64_t last_late = 0;
    std::uint64_t ticks = 0;
    float tbar = 0.0f;
    SidePanel side_tab = SidePanel::Mixer;
    Clock now;
    // Whether GStreamer can make an element of a factory; tests stand in for other machines.
    kelvra_media::output::FactoryExists factory_exists = kelvra_media::output::gst_factory_exists;
    // The settings file's writer; none where the system names no settings folder.
    std::shared_ptr<kelvra::files::SettingsWriter> settings_writer;
    // The remote-control server while it runs; dropped before the engine.
    std::shared_ptr<RemoteCtx> remote;

    // What start-up may be given instead of the real clock and environment.
    struct Boot {
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        // The automation script's text; none reads KELVRA_UI_SCRIPT.
        std::optional<std::string> script;
    };

    // Start-up: the engine with its two first inputs and the saved stingers, the MIDI thread, the
    // script, the first refresh, and the task that opens the main window.
    static kelvra::Result<std::pair<Studio, kelvra_ui::Task>> new_(Boot boot);
    static kelvra::Result<std::pair<Studio, kelvra_ui::Task>> new_() { return new_(Boot{}); }

    // One message: the dispatch, timed; a step over 250 ms is logged.
    kelvra_ui::Task update(const Message& message);
    kelvra_ui::Task update_inner(const Message& message);
    // The mixing, input, media and editor messages, and the pickers; none for every other message.
    std::optional<kelvra_ui::Task> command(const Message& message);
    // The recording, stream, extra output and destination messages; none for every other message.
    std::optional<kelvra_ui::Task> output_command(const Message& message);
    // Copies the settings changed outside the settings dialog into its open draft, so Apply keeps them.
    void sync_settings_draft();
    // The settings dialog, stingers, projects, the clipboard, the drawing and the bindings; none for
    // every other message.
    std::optional<kelvra_ui::Task> settings_command(const Message& message);

    // Stops the remote-control server and starts it again as the settings say (or not at all).
    void restart_remote();
    // The address of the remote pages while the server runs, the password in it.
    std::optional<std::string> remote_url() const;
    // Writes the state document for the server, while it runs.
    void publish_state();
    // A bindable action as the matching button's message; nothing for an input number naming none.
    kelvra_ui::Task execute(const Action& action);
    // A key no text field took: learned, a learned shortcut, a built-in key, or Escape for a dialog.
    kelvra_ui::Task on_key(const kelvra_ui::KeyEvent& event);
    // A MIDI binding name from the MIDI thread: learned, or its bound action run.
    kelvra_ui::Task on_midi(std::string name);
    // The 33 ms tick.
    kelvra_ui::Task tick();
    // Copies the engine's state in.
    void refresh();
    // Raises and drops the alerts of the alerts panel.
    void check_alerts();
    // The next script step when its time has come.
    kelvra_ui::Task run_script();

    // A new engine for that canvas with these inputs, the stingers loaded again, and everything the UI
    // kept of the old engine forgotten.
    void rebuild(engine::VideoSettings video, std::vector<engine::InputConfig> inputs);

    void notify(std::string text);
    // Shows an error as "Output stopped: …" in the notice.
    void fail(const kelvra::Error& error);
    // Adds an input of that kind under its default name, and closes any dialog.
    void add(kelvra_media::input::SourceKind kind);
    // Writes the settings file (in the background; failures are logged by the writer's side).
    void save_settings() const;

    // The window's title and view, for the main window and every output window.
    std::string title(kelvra_ui::WindowId window) const;
    kelvra_ui::Element view(kelvra_ui::WindowId window) const;
    kelvra_ui::Element view_app() const;

    // Timers the window runs: the tick.
    std::vector<kelvra_ui::Timer> subscription() const;
};

// A monitor of the main window: the label in its colour over the picture letterboxed on black in a
// frame of that colour; the frame stays when there is no picture.
kelvra_ui::Element monitor(std::string label, const std::optional<kelvra_ui::ImageHandle>& image,
                           kelvra_ui::Color color);

// The message of the button a bindable action stands for, input numbers counting in `ids` from 1;
// none for an input number naming no input. Slot numbers count from 1, with 0 meaning the first.
std::optional<Message> action_message(const Action& action, const std::vector<std::uint64_t>& ids);

// The shortcut name of a key press: "Ctrl+", "Alt+", "Shift+", "Super+" in that order before the named
// key or the upper-cased character; none for a bare modifier or a key without a name.
std::optional<std::string> key_name(const kelvra_ui::KeyEvent& event);

// A typed remote port: white space around it ignored, a decimal 16-bit number raised to at least 1024;
// none for anything else.
std::optional<std::uint16_t> parse_port(std::string_view typed);

// Loads every stinger slot of the list into the engine, emptying those that hold no clip.
void load_stingers(engine::Engine& engine, const std::vector<std::optional<engine::StingerConfig>>& stingers);

// A duration as the log shows it: "312.4ms", "1.5s", "250.000001ms", "80µs", "3ns".
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace kelvra_1
