#pragma once
// The JSON documents the web server publishes, built from the moderation state while its lock is held.
// Objects keep their keys in byte order and are written compact; the writer's `user` never appears.

#include "kelvra/json/value.hpp"
#include "model/state.hpp"

namespace kelvra_4::server {

// How many of the newest feed comments the moderation feed carries.
inline constexpr std::size_t kFeedDocumentLength = 150;

// One comment as the pages and the studio see it.
kelvra::json::Value comment_json(const model::State& state, const model::Comment& comment);
// The card on air ("visible" true), or the empty card; with the style.
kelvra::json::Value current_json(const model::State& state);
// What is on air, the whole queue and the style.
kelvra::json::Value queue_json(const model::State& state);
// The poll tally with the style's accent for its bars.
kelvra::json::Value poll_json(const model::State& state);
// The change counter, the newest feed comments, what is on air and the queue.
kelvra::json::Value feed_json(const model::State& state);

}  // namespace kelvra_4::server
