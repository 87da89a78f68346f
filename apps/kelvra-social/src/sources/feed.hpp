#pragma once
// Web feeds (RSS 2.0, RSS 1.0 and Atom) read into entries that become comments of the platform Rss.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/core/error.hpp"
#include "model/comment.hpp"
#include "sources/xml.hpp"

namespace kelvra_4::sources {

struct FeedItem {
    std::string id;      // guid, else id, else link, else text; may be empty
    std::string text;    // the title, else description, summary and content together; markup stripped
    std::string author;  // markup stripped; may be empty
    std::optional<std::string> photo;  // a picture URL among the entry's media elements
    bool operator==(const FeedItem&) const = default;
};

struct Feed {
    std::string title;  // markup stripped; may be empty
    std::vector<FeedItem> items;  // in document order
    std::optional<std::string> image;  // the feed's picture URL
    bool operator==(const Feed&) const = default;
};

// The feed in a document; "not an RSS or Atom feed" when it has neither an Atom root nor a channel.
kelvra::Result<Feed> parse_feed(std::string_view text);

// The first child element with that local name.
const XmlNode* child(const XmlNode& element, std::string_view name);
// The first child element of that name, when its first node is text: that text trimmed. Else empty.
std::string text_of(const XmlNode& element, std::string_view name);
// Markup dropped, the common entities decoded once, white space collapsed to single spaces.
std::string strip_html(std::string_view text);

// The comment offer for one entry of the feed at `url` (already trimmed).
model::Incoming to_incoming(std::string_view url, const Feed& feed, const FeedItem& item);

}  // namespace kelvra_4::sources
