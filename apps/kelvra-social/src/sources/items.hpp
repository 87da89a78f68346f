#pragma once
// What the polling readers take out of the platforms' JSON answers: one chat message, comment or post
// as a comment offer, and the video id in a pasted YouTube link.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/comment.hpp"

namespace kelvra_4::sources {

// The video id in a watch link ("v="), a short link, a "/live/", "/shorts/" or "/embed/" link, or the
// trimmed text itself; may be empty.
std::string youtube_video_id(std::string_view text);

// One element of a live-chat page's "items".
model::Incoming parse_youtube_item(const nlohmann::json& item);
// One element of a comments answer's "data".
model::Incoming parse_facebook_item(const nlohmann::json& item);
// One element of a post search's "posts".
model::Incoming parse_bluesky_post(const nlohmann::json& post);

}  // namespace kelvra_4::sources
