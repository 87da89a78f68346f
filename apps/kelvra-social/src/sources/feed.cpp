/*
 * Flattens a parsed XML tree into a feed and its entries, then entries into comment offers.
 * parse_feed tells Atom from RSS by the root element, finds the element that holds the feed's own
 * data and gives each entry to read_item, which fills the fields through chains of fallbacks.
 * Titles, texts and authors pass through strip_html; picture addresses do not. to_incoming needs
 * the feed beside the item, because the feed title stands in for a missing author.
 */
#include "sources/feed.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "model/text.hpp"

namespace kelvra_4::sources {

namespace unicode = kelvra::unicode;

namespace {

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

bool picture_type(const XmlNode& e) {
    const std::string* type = e.attribute("type");
    // A media element without a type is accepted on its url alone; an enclosure marked audio/mpeg
    // is passed over.
    return !type || type->starts_with("image/");
}

// The first content, thumbnail or enclosure below the entry with a url and a picture type (or none).
const std::string* find_photo(const XmlNode& element) {
    for (const XmlNode& n : element.children) {
        if (n.is_text) continue;
        if (n.name == "content" || n.name == "thumbnail" || n.name == "enclosure") {
            const std::string* url = n.attribute("url");
            if (url && picture_type(n)) return url;
        }
        // An element's own url wins over those nested in it, and nested ones win over later
        // siblings, so wrappers around media elements are searched too. The pointer leads into the
        // tree and lasts no longer than it.
        if (const std::string* found = find_photo(n)) return found;
    }
    return nullptr;
}

FeedItem read_item(const XmlNode& entry, bool atom) {
    FeedItem item;
    item.text = strip_html(text_of(entry, "title"));
    if (item.text.empty())
        item.text = strip_html(text_of(entry, "description") + text_of(entry, "summary") + text_of(entry, "content"));

    // The link serves only as an id candidate below. Atom carries it in the href attribute, RSS as
    // the element's text.
    std::string link;
    if (atom) {
        if (const XmlNode* l = child(entry, "link"))
            if (const std::string* href = l->attribute("href")) link = *href;
    } else {
        link = text_of(entry, "link");
    }
    // The text comes last because an entry identified by it gets a new id as soon as its wording
    // changes.
    for (std::string candidate : {text_of(entry, "guid"), text_of(entry, "id"), link, item.text}) {
        if (!candidate.empty()) {
            item.id = std::move(candidate);
            break;
        }
    }

    std::string author;
    if (atom) {
        if (const XmlNode* a = child(entry, "author")) author = text_of(*a, "name");
    } else {
        author = text_of(entry, "creator");
        if (author.empty()) author = text_of(entry, "author");
    }
    item.author = strip_html(author);

    if (const std::string* photo = find_photo(entry)) item.photo = *photo;
    return item;
}

}  // namespace

const XmlNode* child(const XmlNode& element, std::string_view name) {
    for (const XmlNode& n : element.children)
        if (!n.is_text && n.name == name) return &n;
    return nullptr;
}

std::string text_of(const XmlNode& element, std::string_view name) {
    const XmlNode* c = child(element, name);
    if (!c || c->children.empty() || !c->children.front().is_text) return {};
    return std::string(unicode::trim(c->children.front().text));
}

std::string strip_html(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {  // '<' and '>' are single bytes, never inside a UTF-8 sequence
        if (c == '<') {
            in_tag = true;
        } else if (c == '>' && in_tag) {
            in_tag = false;
            // The space keeps the words on both sides of a tag apart; surplus ones vanish when the
            // words are rejoined below. Entities are decoded after this pass, so escaped angle
            // brackets are not taken for a tag.
            kept += ' ';
        } else if (!in_tag) {
            kept += c;
        }
    }
    // "&amp;" last, so an escaped entity comes out as that entity's text and is decoded no further.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities{{
        {"&nbsp;", " "}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"},
    }};
    for (const auto& [from, to] : kEntities) kept = model::replace_all(std::move(kept), from, to);

    std::string out;
    out.reserve(kept.size());
    for (std::string_view word : unicode::words(kept)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

kelvra::Result<Feed> parse_feed(std::string_view text) {
    auto root = parse_xml(text);
    if (!root) return std::unexpected(std::move(root.error()));

    const bool atom = root->name == "feed";
    // An Atom root is its own channel, which lets both formats share the title code. Any other
    // root must have a channel child.
    const XmlNode* channel = atom ? &*root : child(*root, "channel");
    if (!channel) return kelvra::fail("not an RSS or Atom feed");

    Feed feed;
    feed.title = strip_html(text_of(*channel, "title"));
    if (atom) {
        feed.image = non_empty(text_of(*channel, "icon"));
        if (!feed.image) feed.image = non_empty(text_of(*channel, "logo"));
        for (const XmlNode& n : channel->children)
            if (!n.is_text && n.name == "entry") feed.items.push_back(read_item(n, true));
    } else {
        const XmlNode* image = child(*channel, "image");
        if (!image) image = child(*root, "image");
        if (image) feed.image = non_empty(text_of(*image, "url"));
        // RSS 1.0 puts its items beside the channel.
        for (const XmlNode* parent : {channel, static_cast<const XmlNode*>(&*root)})
            for (const XmlNode& n : parent->children)
                if (!n.is_text && n.name == "item") feed.items.push_back(read_item(n, false));
    }
    return feed;
}

// The feed address in the id keeps equal guids of two feeds apart: item 7 of feed u becomes
// "rss:u:7". With an author present the feed title moves to username; without one it is the author
// and username stays empty.
model::Incoming to_incoming(std::string_view url, const Feed& feed, const FeedItem& item) {
    const std::string& writer = item.author.empty() ? feed.title : item.author;
    return model::Incoming{
        .id = fmt::format("rss:{}:{}", url, item.id),
        .user = writer,
        .author = writer,
        .username = item.author.empty() ? std::string() : feed.title,
        .text = item.text,
        .avatar = feed.image,
        .photo = item.photo,
    };
}

}  // namespace kelvra_4::sources
