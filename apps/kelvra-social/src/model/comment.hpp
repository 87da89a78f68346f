#pragma once
// One comment: where it came from (`Platform`), what a source hands in (`Incoming`) and what the
// program keeps (`Comment`).
//
// JSON (settings file): a platform is its variant name; a comment is an object with its ten keys in
// declaration order (an array of the ten values is read too); `id`, `platform`, `author`, `text` and
// `time` are required, `user` and `username` are empty when absent, and the three optional texts are
// written as null when none and read as none when null or absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"

namespace kelvra_4::model {

// The order is the variant index.
enum class Platform : std::uint8_t { Twitch, YouTube, Facebook, Bluesky, Kick, Rss, Irc, Manual };
inline constexpr std::array<std::string_view, 8> kPlatformNames{"Twitch", "YouTube", "Facebook", "Bluesky",
                                                                "Kick",   "Rss",     "Irc",      "Manual"};

// The variant name: the settings form and the platform part of a poll voter key.
std::string_view name(Platform p);
// What the operator, the pages and the CSV export show.
std::string_view display_name(Platform p);
// The platform's colour as R, G, B.
std::array<std::uint8_t, 3> accent(Platform p);

// Limits of intake and edit, in characters.
inline constexpr std::size_t kMaxText = 400;
inline constexpr std::size_t kMaxName = 60;

struct Comment {
    std::uint64_t id = 0;  // from NEXT_ID at intake
    Platform platform = Platform::Manual;
    // The writer's platform id, or the cleaned author lower-cased when the source gave none: the key
    // for blocking and for poll votes.
    std::string user;
    std::string author;    // cleaned, at most kMaxName characters, may be empty
    std::string username;  // cleaned, at most kMaxName characters, may be empty
    std::string text;      // cleaned, at most kMaxText characters
    std::string time;      // local time of intake, "%H:%M:%S"
    std::optional<std::string> avatar;       // picture URL, http:// or https:// when set by intake
    std::optional<std::string> avatar_path;  // the cached picture on disk, once known
    std::optional<std::string> photo;        // picture attached to the message, as the source gave it

    // One or two capital letters for the avatar circle, "?" when the author's first word has no
    // letter or digit.
    std::string initials() const;

    bool operator==(const Comment&) const = default;
};

// What a source task offers to intake: raw texts, cleaned there. Never stored.
struct Incoming {
    std::string id;  // the source's own message id; drops a message offered twice
    std::string user;
    std::string author;
    std::string username;
    std::string text;
    std::optional<std::string> avatar;
    std::optional<std::string> photo;
};

}  // namespace kelvra_4::model

namespace kelvra::json {

template <>
struct Enum<kelvra_4::model::Platform> {
    static constexpr auto names = kelvra_4::model::kPlatformNames;
};

template <>
struct Record<kelvra_4::model::Comment> {
    using T = kelvra_4::model::Comment;
    static constexpr std::string_view name = "struct Comment";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("platform", &T::platform),
        field("user", &T::user, defaulted),
        field("author", &T::author),
        field("username", &T::username, defaulted),
        field("text", &T::text),
        field("time", &T::time),
        field("avatar", &T::avatar),
        field("avatar_path", &T::avatar_path),
        field("photo", &T::photo)};
};

}  // namespace kelvra::json
