#pragma once
// The social window's whole state, `App`, on the window's thread: the runtime it owns, the shared
// moderation state, the saved settings and the copies of the state the views draw from, refreshed by
// `sync` on each 250 ms tick. Only the state handle and the server's error slot are shared with other
// threads; each use of the state takes its lock for one short step, never across a save or a restart.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/message.hpp"
#include "avatars/cache.hpp"
#include "avatars/task.hpp"
#include "app/runtime.hpp"
#include "app/saved.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/ui/chrome.hpp"
#include "kelvra/ui/element.hpp"
#include "kelvra/ui/task.hpp"
#include "model/state.hpp"
#include "server/server.hpp"
#include "sources/run.hpp"

namespace kelvra_4 {

inline constexpr std::string_view kAppId = "kelvra-4";

// A notice stays this long; the first tick after it clears it.
inline constexpr std::chrono::seconds kNoticeFor{4};

using Instant = std::chrono::steady_clock::time_point;

struct Notice {
    std::string text;
    Instant at;
};

// The open add-source form.
struct NewSourceForm {
    NewKind kind = NewKind::Twitch;
    std::array<std::string, 2> fields;
};

// The open comment editor.
struct Editing {
    std::uint64_t id = 0;
    std::string text;
};

struct App {
    // Declared first so it goes last: the tasks below run on it.
    std::unique_ptr<Runtime> runtime;
    model::SharedState state;
    app::Saved saved;
    // None without a settings folder: nothing is saved.
    std::optional<kelvra::files::SettingsWriter> writer;
    kelvra_ui::LanguageMenu language_menu{kAppId};
    std::unique_ptr<avatars::Task> avatar_task;
    std::unique_ptr<sources::Tasks> source_tasks;
    server::Handle server_task;
    server::ErrorSlot server_error;

    // Copies of the state, refreshed by `sync`.
    std::deque<model::Comment> feed;
    std::vector<model::Comment> queue;
    std::vector<model::Comment> favourites;
    std::optional<model::Comment> on_air;
    std::set<std::uint64_t> pinned;
    std::vector<model::SourceStatus> statuses;
    std::uint64_t filtered = 0;
    std::vector<std::uint32_t> poll_votes;
    std::vector<std::uint32_t> poll_percent;
    std::uint32_t poll_total = 0;
    bool poll_open = false;
    bool poll_visible = false;
    // Pictures of the comments' authors, by URL, for as long as the state keeps them.
    std::map<std::string, kelvra_ui::ImageHandle> avatars;
    std::map<std::string, std::shared_ptr<const kelvra_media::frame::Frame>> avatar_images;
    std::optional<kelvra_ui::ImageHandle> preview;
    std::uint64_t preview_key = 0;
    std::uint64_t seen_changes = ~std::uint64_t{0};  // the first sync copies everything
    std::uint64_t seen_air = 0;
    Instant last_advance{};
    bool auto_ = false;  // never saved: every start begins with it off

    Tab tab = Tab::Feed;
    std::string filter;
    std::string manual_name;
    std::string manual_text;
    std::optional<NewSourceForm> new_source;
    std::optional<Editing> editing;
    std::string accent_hex;
    std::optional<Notice> notice;

    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };

    struct Options {
        std::optional<std::filesystem::path> path = app::saved_path();
        std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
        // Test hooks: listen here instead of the saved port (0: any free port), shorter waits for the
        // sources, server limits.
        std::optional<std::uint16_t> port;
        std::optional<std::filesystem::path> avatar_folder = avatars::cache_dir();
        avatars::Timing avatar_timing{};
        sources::Timing source_timing{};
        server::Limits server_limits{};
    };

    // Boot: language, settings (a new key saved at once), the state filled from them, the runtime,
    // the server and the sources. Fails only when the runtime cannot start.
    static kelvra::Result<App> boot(Options options);
    static kelvra::Result<App> boot() { return boot(Options{}); }

    App() = default;
    App(App&&) = default;
    App& operator=(App&&) = default;
    ~App();

    kelvra_ui::Task update(const Message& message);
    // Copies the state into the App when its change counter moved.
    void sync();
    // The tick's work: sync, auto-advance, the preview and the notice's expiry.
    void tick();
    void notify(std::string text);
    // The settings to the file as they stand.
    void save();
    void restart_server();
    void restart_sources();
    // Hands the edited poll definition to the state and saves.
    void push_poll();
    // The accent colour of the style, used for a valid accent text or a swatch.
    void set_style(style::Rgb accent);
    // Writes what is pending and stops the server and the sources (the end of the program).
    void shut_down();

    std::string title() const;
    std::vector<kelvra_ui::Timer> subscription() const;
    // The whole window and its parts.
    kelvra_ui::Element view_app() const;
    kelvra_ui::Element centre_panel() const;
    // The feed or favourites cards matching the search, or the empty-list hint.
    kelvra_ui::Element comment_list() const;
    kelvra_ui::Element comment_card(const model::Comment& c, bool favourites_tab) const;
    // The author's picture in a circle, or the initials on the platform colour.
    kelvra_ui::Element avatar(const model::Comment& c, float size) const;
    kelvra_ui::Element air_panel() const;
    kelvra_ui::Element queue_row(std::size_t index, const model::Comment& c) const;
    kelvra_ui::Element sources_panel() const;
    kelvra_ui::Element poll_view() const;
    kelvra_ui::Element style_view() const;

    // The three addresses of the copy buttons, and the moderation link.
    std::string overlay_url() const;
    std::string poll_url() const;
    std::string api_url() const;
    // The moderation page's link with its key: on this computer, or on the local network's address.
    std::string moderation_link() const;

    // Test hook: the server's port, when it listens.
    std::optional<std::uint16_t> port() const { return server_task.port(); }

    // The style as saved, copied into the state, and saved.
    void style_changed();

private:
    std::optional<std::uint16_t> port_override_;
    sources::Timing source_timing_{};
    server::Limits server_limits_{};
};

}  // namespace kelvra_4
