#pragma once
// A configured comment source (`SourceConfig`) and how its task is doing (`SourceStatus`).
//
// JSON (settings file): a source is an object with one member named after its variant whose value is
// an object of the variant's fields, all required ({"Irc": {"server": "irc.example.net", "channel":
// "#live"}}); the fields may also be given as an array. A bare variant name is refused.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "kelvra/json/json.hpp"

namespace kelvra_4::model {

namespace source {

struct Twitch {
    std::string channel;
    bool operator==(const Twitch&) const = default;
};
struct YouTube {
    std::string video;
    std::string api_key;
    bool operator==(const YouTube&) const = default;
};
struct Facebook {
    std::string live_video_id;
    std::string access_token;
    bool operator==(const Facebook&) const = default;
};
struct Bluesky {
    std::string query;
    bool operator==(const Bluesky&) const = default;
};
struct Kick {
    std::string channel;
    bool operator==(const Kick&) const = default;
};
struct Rss {
    std::string url;
    bool operator==(const Rss&) const = default;
};
struct Irc {
    std::string server;
    std::string channel;
    bool operator==(const Irc&) const = default;
};

using Variant = std::variant<Twitch, YouTube, Facebook, Bluesky, Kick, Rss, Irc>;

}  // namespace source

struct SourceConfig : source::Variant {
    using Twitch = source::Twitch;
    using YouTube = source::YouTube;
    using Facebook = source::Facebook;
    using Bluesky = source::Bluesky;
    using Kick = source::Kick;
    using Rss = source::Rss;
    using Irc = source::Irc;

    using source::Variant::Variant;
    using source::Variant::operator=;

    const source::Variant& variant() const { return *this; }
    source::Variant& variant() { return *this; }

    // The one-line label of the source in the sources list: "#channel" for Twitch (however many '#'
    // the channel was written with), "channel @ server" for IRC, else the video, query, channel or URL.
    std::string summary() const;

    bool operator==(const SourceConfig& o) const { return variant() == o.variant(); }
};

namespace status {
// The task is (re)starting or waiting to retry; also what a grown status list is filled with.
struct Waiting {
    bool operator==(const Waiting&) const = default;
};
struct Connected {
    bool operator==(const Connected&) const = default;
};
// The last error of the task, its causes joined by ": ".
struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
};
}  // namespace status

using SourceStatus = std::variant<status::Waiting, status::Connected, status::Failed>;

}  // namespace kelvra_4::model

namespace kelvra::json {

template <>
struct Record<kelvra_4::model::source::Twitch> {
    using T = kelvra_4::model::source::Twitch;
    static constexpr std::string_view name = "struct variant SourceConfig::Twitch";
    static constexpr auto fields = std::tuple{field("channel", &T::channel)};
};
template <>
struct Record<kelvra_4::model::source::YouTube> {
    using T = kelvra_4::model::source::YouTube;
    static constexpr std::string_view name = "struct variant SourceConfig::YouTube";
    static constexpr auto fields = std::tuple{field("video", &T::video), field("api_key", &T::api_key)};
};
template <>
struct Record<kelvra_4::model::source::Facebook> {
    using T = kelvra_4::model::source::Facebook;
    static constexpr std::string_view name = "struct variant SourceConfig::Facebook";
    static constexpr auto fields =
        std::tuple{field("live_video_id", &T::live_video_id), field("access_token", &T::access_token)};
};
template <>
struct Record<kelvra_4::model::source::Bluesky> {
    using T = kelvra_4::model::source::Bluesky;
    static constexpr std::string_view name = "struct variant SourceConfig::Bluesky";
    static constexpr auto fields = std::tuple{field("query", &T::query)};
};
template <>
struct Record<kelvra_4::model::source::Kick> {
    using T = kelvra_4::model::source::Kick;
    static constexpr std::string_view name = "struct variant SourceConfig::Kick";
    static constexpr auto fields = std::tuple{field("channel", &T::channel)};
};
template <>
struct Record<kelvra_4::model::source::Rss> {
    using T = kelvra_4::model::source::Rss;
    static constexpr std::string_view name = "struct variant SourceConfig::Rss";
    static constexpr auto fields = std::tuple{field("url", &T::url)};
};
template <>
struct Record<kelvra_4::model::source::Irc> {
    using T = kelvra_4::model::source::Irc;
    static constexpr std::string_view name = "struct variant SourceConfig::Irc";
    static constexpr auto fields = std::tuple{field("server", &T::server), field("channel", &T::channel)};
};

template <>
struct Union<kelvra_4::model::SourceConfig> {
    static constexpr std::string_view name = "SourceConfig";
    static constexpr std::array variants{struct_variant("Twitch"), struct_variant("YouTube"),
                                         struct_variant("Facebook"), struct_variant("Bluesky"),
                                         struct_variant("Kick"),     struct_variant("Rss"),
                                         struct_variant("Irc")};
};

}  // namespace kelvra::json
