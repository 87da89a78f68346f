#pragma once
// The Kick chat reader's text rules: the channel slug in what the operator typed, emote markup, and a
// chat message event as a comment offer.

#include <optional>
#include <string>
#include <string_view>

#include "model/comment.hpp"

namespace kelvra_4::sources {

// The channel's name in Kick's addresses, lower case: a pasted link is cut after the site's host,
// then at '#', '/' or '?', and leading '@' are dropped.
std::string kick_slug(std::string_view text);

// "[emote:ID:NAME]" becomes NAME, "[emote:X]" becomes X; an unclosed one stays as written.
std::string kick_text(std::string_view text);

// The chat message in the data text of a chat event: "message" and "reply" types only, with text ids.
std::optional<model::Incoming> parse_kick_message(std::string_view data);

}  // namespace kelvra_4::sources
