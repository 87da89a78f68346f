/*
 * Maps JSON answers to comment offers leniently: a missing key, a null or a value of the wrong
 * type becomes an absent value and then a default, not an error. at walks a path of keys, text_at
 * and non_empty_at add the type and emptiness checks, and the parse functions choose the
 * fallbacks. The platform prefix in each offer's id keeps equal ids of two platforms apart.
 * youtube_video_id stands alone and works on plain text.
 */
#include "sources/items.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kelvra/core/unicode.hpp"
#include "sources/endpoints.hpp"

namespace kelvra_4::sources {

namespace {

using nlohmann::json;

// The value at a path of object keys; null when any step is missing or not an object.
const json* at(const json& value, std::initializer_list<std::string_view> path) {
    const json* cur = &value;
    for (std::string_view key : path) {
        // This check lets a path run into a string, array or null midway and simply find nothing.
        // The result points into the given value, so that must outlive it.
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

std::optional<std::string> text_at(const json& value, std::initializer_list<std::string_view> path) {
    const json* v = at(value, path);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> non_empty_at(const json& value, std::initializer_list<std::string_view> path) {
    auto t = text_at(value, path);
    // An empty string counts as absent here, so optional pictures stay unset and value_or can move
    // on to the next choice. text_at keeps the empty string.
    if (t && t->empty()) return std::nullopt;
    return t;
}

// The first element of an array at the path.
const json* first_of(const json& value, std::initializer_list<std::string_view> path) {
    const json* v = at(value, path);
    if (!v || !v->is_array() || v->empty()) return nullptr;
    return &v->front();
}

}  // namespace

std::string youtube_video_id(std::string_view text) {
    const std::string_view t = kelvra::unicode::trim(text);
    // The "v=" form is tried first and ends at '&' or '#': "watch?v=abc&t=5" gives "abc". The path
    // forms below also end at '/' or '?', so "/shorts/abc?t=5" gives "abc" too.
    if (const std::size_t v = t.find("v="); v != std::string_view::npos) {
        const std::string_view rest = t.substr(v + 2);
        return std::string(rest.substr(0, rest.find_first_of("&#")));
    }
    // The markers below hold a view of this string, so it has to stay alive through the loop.
    const std::string short_link = std::string(endpoints::kYoutubeShortDomain) + "/";
    for (std::string_view marker : {std::string_view(short_link), std::string_view("/live/"),
                                    std::string_view("/shorts/"), std::string_view("/embed/")}) {
        if (const std::size_t m = t.find(marker); m != std::string_view::npos) {
            const std::string_view rest = t.substr(m + marker.size());
            return std::string(rest.substr(0, rest.find_first_of("/?&#")));
        }
    }
    return std::string(t);
}

model::Incoming parse_youtube_item(const json& item) {
    return model::Incoming{
        .id = fmt::format("yt:{}", text_at(item, {"id"}).value_or("")),
        .user = text_at(item, {"authorDetails", "channelId"}).value_or(""),
        .author = text_at(item, {"authorDetails", "displayName"}).value_or(""),
        .text = text_at(item, {"snippet", "displayMessage"}).value_or(""),
        .avatar = non_empty_at(item, {"authorDetails", "profileImageUrl"}),
    };
}

// The platform name replaces an author that is missing or not text, as when the answer carries no
// "from" object; the user is then empty.
model::Incoming parse_facebook_item(const json& item) {
    return model::Incoming{
        .id = fmt::format("fb:{}", text_at(item, {"id"}).value_or("")),
        .user = text_at(item, {"from", "id"}).value_or(""),
        .author = text_at(item, {"from", "name"}).value_or("Facebook"),
        .text = text_at(item, {"message"}).value_or(""),
        .avatar = non_empty_at(item, {"from", "picture", "data", "url"}),
        .photo = non_empty_at(item, {"attachment", "media", "image", "src"}),
    };
}

model::Incoming parse_bluesky_post(const json& post) {
    const std::string handle = text_at(post, {"author", "handle"}).value_or("");
    std::string author = non_empty_at(post, {"author", "displayName"}).value_or(handle);
    // Reached when both display name and handle are missing or empty, since the handle already
    // stood in for the display name.
    if (author.empty()) author = "Bluesky";

    std::optional<std::string> photo;
    // Pictures attached directly come first, then those beside other embedded content, then the
    // preview of an external link. Only the first image of a list is looked at; if it has no
    // thumb, the next place is tried.
    if (const json* image = first_of(post, {"embed", "images"})) photo = non_empty_at(*image, {"thumb"});
    if (!photo)
        if (const json* image = first_of(post, {"embed", "media", "images"})) photo = non_empty_at(*image, {"thumb"});
    if (!photo) photo = non_empty_at(post, {"embed", "external", "thumb"});

    return model::Incoming{
        .id = fmt::format("bs:{}", text_at(post, {"uri"}).value_or("")),
        .user = text_at(post, {"author", "did"}).value_or(handle),
        .author = std::move(author),
        .username = handle.empty() ? std::string() : "@" + handle,
        .text = text_at(post, {"record", "text"}).value_or(""),
        .avatar = non_empty_at(post, {"author", "avatar"}),
        .photo = std::move(photo),
    };
}

}  // namespace kelvra_4::sources
