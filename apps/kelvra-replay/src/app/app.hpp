#pragma once
// The replay program's state on the window thread: the engine it owns, the saved record, the
// controlled channel, the running outputs' ids, the notice, and the pictures and levels taken from the
// engine's monitor on each tick. Everything here runs on the window thread; the engine's operations
// each take one short lock and return at once.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/message.hpp"
#include "app/saved.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/element.hpp"
#include "kelvra/ui/task.hpp"
#include "replay/engine.hpp"

namespace kelvra_3::app {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

// A notice stays this long; the first tick after it clears it.
inline constexpr std::chrono::seconds kNoticeFor{5};

struct Notice {
    std::string text;
    Instant shown;
};

// Colours of the channel states, as the views take them: four floats 0 to 1.
using Rgba = std::array<float, 4>;

// What the studio should read for a listener address "srt://:PORT[?...]": "srt://127.0.0.1:PORT";
// none for a file path or an address that names a host.
std::optional<std::string> studio_address(std::string_view output);

// The device monitor's names for a class ("Video/Source", "Audio/Source"); tests give their own.
using DeviceLister = std::function<std::vector<std::string>(std::string_view)>;

inline constexpr std::string_view kAppId = "kelvra-3";

struct App {
    replay::ReplayEngine engine;
    Saved saved;
    std::optional<kelvra::files::SettingsWriter> writer;  // none without a settings folder: nothing saved
    kelvra_ui::LanguageMenu lang_menu{kAppId};
    std::size_t channel = 0;  // the controlled channel: 0 = A, 1 = B
    std::array<std::optional<std::uint64_t>, 2> output_ids;
    std::optional<Dialog> dialog;
    std::optional<Notice> notice;
    std::array<kelvra_ui::ImageHandle, 2> channel_previews;  // empty for none
    std::map<std::uint64_t, kelvra_ui::ImageHandle> camera_previews;
    std::map<std::uint64_t, float> camera_levels;
    std::array<float, 2> channel_levels{};
    std::uint64_t monitor_seq = ~std::uint64_t{0};  // the first tick always builds pictures
    std::string query;
    std::uint8_t min_rating = 0;
    std::set<std::uint64_t> selected;
    std::map<std::uint64_t, std::string> tag_drafts;
    std::optional<std::uint64_t> dragged;
    Clock now = [] { return std::chrono::steady_clock::now(); };
    DeviceLister devices;

    struct Options {
        std::optional<std::filesystem::path> path = saved_path();
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        replay::EngineOptions engine;
        DeviceLister devices;  // none: the media library's device monitor
        // Chooses the window's language from the saved choice or the system's; tests of the state alone
        // keep the language they set.
        bool init_language = true;
    };

    // Chooses the language, reads the saved record (blank addresses become the defaults), creates the
    // engine with its settings and channel count and adds the saved cameras again, up to eight. Nothing
    // is written.
    static App boot(Options options);
    static App boot() { return boot(Options{}); }

    // One message: the arm that handles it, and the task the window runs next.
    kelvra_ui::Task update(const Message& message);
    // The active list's event ids in list order (only the selected ones with `selected_only`); the
    // panel's search and star filter do not apply.
    std::vector<std::uint64_t> list_ids(bool selected_only) const;
    // The keyboard map: the message a key press stands for, none for keys that map to nothing.
    std::optional<Message> on_key(const kelvra_ui::KeyEvent& event) const;
    // The 33 ms tick.
    std::vector<kelvra_ui::Timer> subscription() const;
    // DragEnd for a left release anywhere in the window, only while a row is dragged.
    std::optional<Message> on_release_anywhere() const;
    // "Kelvra (Replay)" in the current language.
    std::string title() const;
    // The whole window: defined with the views.
    kelvra_ui::Element view_app() const;

    // The 33 ms tick: pictures and levels from a new monitor snapshot, notice expiry, and the ids of
    // outputs the engine no longer lists.
    void tick();
    // Shows the text as the notice from now on.
    void notify(std::string text);
    // The channel's state label and its colour: live, replaying or playlist at the applied speed, or
    // paused.
    std::pair<std::string, Rgba> mode(std::size_t channel) const;
    // Adds a camera (a notice when eight run already), closes the add-camera dialog and saves the camera
    // list.
    void add_camera(std::string name, kelvra_media::input::SourceKind kind);
    // The engine's cameras into the record, and the record to the file.
    void persist();
    // The record to the file as it stands.
    void save();
};

}  // namespace kelvra_3::app
