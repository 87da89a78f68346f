/*
 * Builds JSON values from the moderation state without changing it. Every comment, whether on air,
 * queued or in the feed, goes through `comment_json`, so it has the same keys in each document.
 * The functions read several lists and the style in one call, which is why the lock must be held
 * throughout: the parts then belong to the same moment.
 */
#include "server/documents.hpp"

#include <algorithm>
#include <filesystem>

namespace kelvra_4::server {

using kelvra::json::Value;

namespace {

Value rgb(const std::array<std::uint8_t, 3>& c) { return Value::Array{c[0], c[1], c[2]}; }

Value comment_or_null(const model::State& state) {
    return state.on_air ? comment_json(state, *state.on_air) : Value(nullptr);
}

Value queue_list(const model::State& state) {
    Value::Array out;
    out.reserve(state.queue.size());
    for (const auto& c : state.queue) out.push_back(comment_json(state, c));
    return out;
}

}  // namespace

Value comment_json(const model::State& state, const model::Comment& c) {
    // Being a favourite or pinned isn't stored in the comment but looked up by id, so each copy of
    // a comment shows the same marks.
    const bool favourite =
        std::ranges::any_of(state.favourites, [&](const model::Comment& f) { return f.id == c.id; });
    std::string image_local;
    if (c.avatar_path) {
        // Only the file name goes into the route, without its directory: a cached "cache/a1.png"
        // becomes "/avatar/a1.png". Without a cached file `image_local` stays empty, while `image`
        // still holds the avatar's URL if there is one.
        const std::string name = std::filesystem::path(*c.avatar_path).filename().string();
        if (!name.empty()) image_local = "/avatar/" + name;
    }
    const auto platform_colour = model::accent(c.platform);
    return Value::Object{
        {"accent", rgb(state.style.platform_accent ? platform_colour : state.style.accent)},
        {"favourite", favourite},
        {"headline", c.author},
        {"id", c.id},
        {"image", c.avatar.value_or("")},
        {"image_local", std::move(image_local)},
        {"image_path", c.avatar_path.value_or("")},
        {"initials", c.initials()},
        {"photo", c.photo.value_or("")},
        {"pinned", state.pinned.contains(c.id)},
        {"platform", model::display_name(c.platform)},
        {"platform_accent", rgb(platform_colour)},
        {"subline", c.text},
        {"time", c.time},
        {"username", c.username},
    };
}

Value current_json(const model::State& state) {
    Value doc;
    if (state.on_air) {
        doc = comment_json(state, *state.on_air);
        doc.as_object()->insert_or_assign("visible", true);
    } else {
        Value::Object empty{{"accent", rgb(state.style.accent)}, {"visible", false}, {"pinned", false}};
        // The empty card has these text keys as empty strings, but no `id`, `favourite` or
        // `platform_accent`.
        for (const char* key :
             {"headline", "image", "image_local", "image_path", "initials", "photo", "platform", "subline", "time", "username"})
            empty.emplace(key, "");
        doc = std::move(empty);
    }
    // Both branches above leave an object in `doc`, so `as_object()` can be used here.
    doc.as_object()->insert_or_assign("style", state.style.to_json());
    return doc;
}

Value queue_json(const model::State& state) {
    return Value::Object{{"on_air", comment_or_null(state)}, {"queue", queue_list(state)}, {"style", state.style.to_json()}};
}

Value poll_json(const model::State& state) {
    Value doc = state.poll.to_json();
    doc.as_object()->insert_or_assign("accent", rgb(state.style.accent));
    return doc;
}

Value feed_json(const model::State& state) {
    Value::Array feed;
    // The feed is newest first, so cutting it after `n` drops the oldest: 500 comments give the
    // newest 150.
    const std::size_t n = std::min(state.feed.size(), kFeedDocumentLength);
    feed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) feed.push_back(comment_json(state, state.feed[i]));
    // The counter belongs to exactly the lists sent with it, so a reader can keep it to tell
    // whether a later document differs.
    return Value::Object{{"changes", state.changes},
                         {"feed", std::move(feed)},
                         {"on_air", comment_or_null(state)},
                         {"queue", queue_list(state)}};
}

}  // namespace kelvra_4::server
