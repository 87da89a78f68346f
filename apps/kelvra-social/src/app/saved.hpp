#pragma once
// What the social program remembers between runs, one record stored whole in `social-settings.json`
// in the settings folder: the sources, the word lists, the blocked people, the server's port and
// network switch, auto-advance, the card style, the poll, the favourites and the moderation key.
//
// JSON: the fourteen keys in field order, each optional (a missing one takes its default), unknown
// keys skipped, a repeated key an error; an array gives the values in order, trailing ones left off.
// A file that cannot be read as a whole gives the defaults and is kept aside once as
// "social-settings.json.bad-<time>" with one warning, so the next save cannot destroy it. The file is
// mode 0600 in a 0700 folder: it holds the moderation key, API keys and tokens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/core/error.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/json/json.hpp"
#include "model/comment.hpp"
#include "model/source.hpp"
#include "model/state.hpp"
#include "poll/poll.hpp"
#include "style/style.hpp"

namespace kelvra_4::app {

inline constexpr std::uint16_t kDefaultPort = 8088;

struct Saved {
    std::vector<std::pair<bool, model::SourceConfig>> sources;
    std::string blocked;
    std::string only_keywords;
    std::string auto_approve;
    std::vector<model::BlockedUser> blocked_users;
    bool hide_votes = false;
    std::uint16_t port = kDefaultPort;
    std::uint32_t auto_secs = 8;
    bool repeat = false;
    style::OverlayStyle style;
    poll::PollSpec poll;
    std::vector<model::Comment> favourites;
    bool lan = false;
    std::string web_key;

    bool operator==(const Saved&) const = default;
};

// `social-settings.json` in the settings folder; none when the system names no such folder.
std::optional<std::filesystem::path> saved_path();

// The record of a settings text; an error for anything but one whole valid document.
kelvra::Result<Saved> decode(std::string_view text);

// The file's record, or the defaults when there is no path, no file or a file that cannot be read
// (which is then kept aside).
Saved load(const std::optional<std::filesystem::path>& path = saved_path());

// The file's text: pretty JSON in key order, without a line break after the last brace.
kelvra::Result<std::string> encode(const Saved& saved);

// The writer of the settings file (mode 0600, its folder 0700); none without a settings folder.
std::optional<kelvra::files::SettingsWriter> saved_writer(
    const std::optional<std::filesystem::path>& path = saved_path());

// Hands the whole record to the writer and returns at once; the newest record wins. A record that
// cannot be encoded leaves the file as it is, with one warning.
void save(const Saved& saved, kelvra::files::SettingsWriter& writer);

}  // namespace kelvra_4::app

template <>
struct kelvra::json::Record<kelvra_4::app::Saved> {
    using T = kelvra_4::app::Saved;
    static constexpr std::string_view name = "struct Saved";
    static constexpr auto fields = std::tuple{
        field("sources", &T::sources, defaulted),
        field("blocked", &T::blocked, defaulted),
        field("only_keywords", &T::only_keywords, defaulted),
        field("auto_approve", &T::auto_approve, defaulted),
        field("blocked_users", &T::blocked_users, defaulted),
        field("hide_votes", &T::hide_votes, defaulted),
        field("port", &T::port, defaulted),
        field("auto_secs", &T::auto_secs, defaulted),
        field("repeat", &T::repeat, defaulted),
        field("style", &T::style, defaulted),
        field("poll", &T::poll, defaulted),
        field("favourites", &T::favourites, defaulted),
        field("lan", &T::lan, defaulted),
        field("web_key", &T::web_key, defaulted)};
};
