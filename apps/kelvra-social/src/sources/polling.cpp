/*
 * Follows four web services by asking each again and again. A reader refuses a missing key, token
 * or search or an unusable link, builds its URL and loops: fetch, parse, hand messages to the
 * State through the Context, sleep on the token. What tells backlog from news is local to the
 * call, so each restart by the runner sorts old from new afresh. A failure ends the reader with
 * its text, apart from one retry in the Facebook loop; success is returned only once the token has
 * stopped.
 */
#include "sources/polling.hpp"

#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/core/unicode.hpp"
#include "sources/endpoints.hpp"
#include "sources/feed.hpp"
#include "sources/items.hpp"
#include "sources/outside_json.hpp"

namespace kelvra_4::sources {

namespace {

using Json = nlohmann::json;

// The answer's body as JSON, whatever its status.
kelvra::Result<Json> get_json(Context& ctx, const std::string& url, long* status = nullptr) {
    // The status is not judged here because an error answer can carry its reason as JSON, which
    // the callers look up with text_at. A body that is not JSON fails with the parser's message,
    // even on a 200.
    auto r = ctx.get(url, {{"accept", "application/json"}});
    if (!r) return std::unexpected(r.error());
    if (status) *status = r->status;
    return read_outside_json(r->body);
}

// Follows the keys down through nested objects; null when a key is missing, a step is not an
// object or the end is not a string. The pointer leads into j and must not outlive that answer.
const std::string* text_at(const Json& j, std::initializer_list<const char*> path) {
    const Json* at = &j;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

std::string trimmed(std::string_view text) { return std::string(kelvra::unicode::trim(text)); }

}  // namespace

// Two stages: one lookup turns the video into the id of its active chat, then the loop reads that
// chat page by page. The chat id is not looked up again until the runner restarts the reader.
kelvra::Result<void> youtube(Context& ctx, std::string_view video, std::string_view api_key) {
    const std::string key = trimmed(api_key);
    if (key.empty()) return kelvra::fail("YouTube API key is missing");
    auto base = endpoints::youtube_api();
    if (!base) return std::unexpected(base.error());
    const std::string id = youtube_video_id(video);
    auto lookup = get_json(ctx, fmt::format("{}/youtube/v3/videos?part=liveStreamingDetails&id={}&key={}", *base,
                                            kelvra::percent_encode(id), kelvra::percent_encode(key)));
    if (!lookup) return std::unexpected(lookup.error());
    // Checked before the items, or a refused key would be reported as a video without a live chat.
    if (const auto* m = text_at(*lookup, {"error", "message"})) return kelvra::fail(*m);
    std::string chat;
    if (auto items = lookup->find("items"); items != lookup->end() && items->is_array() && !items->empty()) {
        if (const auto* c = text_at((*items)[0], {"liveStreamingDetails", "activeLiveChatId"})) chat = *c;
    }
    if (chat.empty()) return kelvra::fail("this video has no active live chat");
    ctx.set_status(model::status::Connected{});
    // Unset until an answer brings a nextPageToken. It says where the next poll continues and also
    // marks that the backlog page has been passed.
    std::optional<std::string> page;
    while (!ctx.token.stopped()) {
        std::string url = fmt::format("{}/youtube/v3/liveChat/messages?liveChatId={}&part=snippet,authorDetails&key={}",
                                      *base, kelvra::percent_encode(chat), kelvra::percent_encode(key));
        if (page) url += "&pageToken=" + kelvra::percent_encode(*page);
        auto answer = get_json(ctx, url);
        if (!answer) return std::unexpected(answer.error());
        if (const auto* m = text_at(*answer, {"error", "message"})) return kelvra::fail(*m);
        // The first page after the lookup is the chat's backlog.
        if (page) {
            if (auto items = answer->find("items"); items != answer->end() && items->is_array())
                for (const auto& item : *items) ctx.push(model::Platform::YouTube, parse_youtube_item(item));
        }
        if (const auto* next = text_at(*answer, {"nextPageToken"})) page = *next;
        // The service may lengthen the wait but not shorten it: with a minimum of 5000 ms, an
        // asked 2000 still waits 5000 and an asked 8000 waits 8000. A missing or non-integer value
        // leaves the minimum.
        std::chrono::milliseconds wait = ctx.timing.youtube_min;
        if (auto it = answer->find("pollingIntervalMillis"); it != answer->end() && it->is_number_integer()) {
            const auto asked = it->get<std::int64_t>();
            if (asked > wait.count()) wait = std::chrono::milliseconds(asked);
        }
        ctx.token.sleep_for(wait);
    }
    return {};
}

// Each poll asks for the newest 50 comments again, without a cursor, so comments already pushed
// are offered again by later polls.
kelvra::Result<void> facebook(Context& ctx, std::string_view live_video_id, std::string_view access_token) {
    const std::string token = trimmed(access_token);
    if (token.empty()) return kelvra::fail("Facebook access token is missing");
    auto base = endpoints::graph_api();
    if (!base) return std::unexpected(base.error());
    // One path segment, whatever was typed: "/" or ".." must not pick another edge of the API.
    const std::string address =
        fmt::format("{}/v21.0/{}/comments", *base, kelvra::percent_encode(trimmed(live_video_id)));
    // The braces reach the URL as a format argument, so fmt does not take them for placeholders.
    // The view is later pointed at a shorter literal, which also lives for the whole program.
    std::string_view fields = "id,from{id,name,picture{url}},message,attachment{media{image{src}}}";
    bool first = true;
    while (!ctx.token.stopped()) {
        auto answer = get_json(ctx, fmt::format("{}?access_token={}&order=reverse_chronological&filter=stream"
                                                "&live_filter=no_filter&fields={}&limit=50",
                                                address, kelvra::percent_encode(token), kelvra::percent_encode(fields)));
        if (!answer) return std::unexpected(answer.error());
        if (const auto* m = text_at(*answer, {"error", "message"})) {
            // The field list itself records whether the fallback was used: the short list no
            // longer has this prefix, so a second error is returned. Any error message triggers
            // the retry, which comes at once and leaves first unchanged.
            if (fields.starts_with("id,from{id,name,picture")) {
                kelvra::log::get("kelvra_4::sources")
                    ->info("facebook: {}; retrying without pictures", kelvra::redact(*m, ctx.secrets));
                fields = "id,from{id,name},message";
                continue;
            }
            return kelvra::fail(*m);
        }
        ctx.set_status(model::status::Connected{});
        if (auto data = answer->find("data"); data != answer->end() && data->is_array()) {
            // Answers come newest first, so walking backwards pushes the oldest comment first and
            // keeps the order in which they were written.
            for (auto it = data->rbegin(); it != data->rend(); ++it) {
                auto incoming = parse_facebook_item(*it);
                if (first) ctx.mark_seen(std::move(incoming.id));
                else ctx.push(model::Platform::Facebook, std::move(incoming));
            }
        }
        // Reached only after a good answer. After a failure the next attempt starts with first
        // true again, so comments that came in during the retry wait count as backlog.
        first = false;
        ctx.token.sleep_for(ctx.timing.facebook);
    }
    return {};
}

kelvra::Result<void> bluesky(Context& ctx, std::string_view query) {
    const std::string q = trimmed(query);
    if (q.empty()) return kelvra::fail("search is empty");
    auto base = endpoints::bluesky_appview();
    if (!base) return std::unexpected(base.error());
    const std::string url =
        fmt::format("{}/xrpc/app.bsky.feed.searchPosts?q={}&limit=30&sort=latest", *base, kelvra::percent_encode(q));
    bool first = true;
    while (!ctx.token.stopped()) {
        long status = 0;
        auto answer = get_json(ctx, url, &status);
        if (!answer) return std::unexpected(answer.error());
        // A refusal is told by the status here, not by an error object. A 400 with a message fails
        // with that message, a 503 with an empty object fails with "503", and a body that is not
        // JSON has already failed above.
        if (status < 200 || status > 299) {
            if (const auto* m = text_at(*answer, {"message"})) return kelvra::fail(*m);
            return kelvra::fail(std::to_string(status));
        }
        ctx.set_status(model::status::Connected{});
        if (auto posts = answer->find("posts"); posts != answer->end() && posts->is_array()) {
            for (auto it = posts->rbegin(); it != posts->rend(); ++it) {
                auto incoming = parse_bluesky_post(*it);
                if (first) ctx.mark_seen(std::move(incoming.id));
                else ctx.push(model::Platform::Bluesky, std::move(incoming));
            }
        }
        first = false;
        ctx.token.sleep_for(ctx.timing.bluesky);
    }
    return {};
}

// Unlike the other readers, the first poll also pushes entries, so a slow feed is not blank until
// its next news.
kelvra::Result<void> rss(Context& ctx, std::string_view url_text) {
    const std::string url = trimmed(url_text);
    if (!url.starts_with("http://") && !url.starts_with("https://")) return kelvra::fail("the link must start with https://");
    // Entries at this position or later in the first answer of an attempt are old news.
    constexpr std::size_t kShownAtFirst = 5;
    bool first = true;
    while (!ctx.token.stopped()) {
        auto r = ctx.get(url, {{"accept", "application/rss+xml, application/atom+xml, application/xml, text/xml"}});
        if (!r) return std::unexpected(r.error());
        if (r->status >= 400) return kelvra::fail(fmt::format("the server answered {}", r->status));
        auto feed = parse_feed(kelvra::unicode::lossy(r->body));
        if (!feed) return std::unexpected(feed.error());
        ctx.set_status(model::status::Connected{});
        // Counts down so that the last entry goes first; the test comes before the decrement, so
        // an empty feed runs no round and the unsigned index never wraps. With seven entries on
        // the first poll, 6 and 5 are only marked and 4 to 0 are pushed.
        for (std::size_t i = feed->items.size(); i-- > 0;) {
            auto incoming = to_incoming(url, *feed, feed->items[i]);
            if (first && i >= kShownAtFirst) ctx.mark_seen(std::move(incoming.id));
            else ctx.push(model::Platform::Rss, std::move(incoming));
        }
        first = false;
        ctx.token.sleep_for(ctx.timing.rss);
    }
    return {};
}

}  // namespace kelvra_4::sources
