// State::push, the intake filter every comment passes: from every source reader and from the operator.

#include <ctime>

#include "kelvra/core/unicode.hpp"
#include "model/state.hpp"
#include "model/text.hpp"

namespace kelvra_4::model {

namespace unicode = kelvra::unicode;

namespace {

bool holds_any(std::string_view lowered, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (!w.empty() && lowered.find(w) != std::string_view::npos) return true;
    return false;
}

// Local wall-clock time, "%H:%M:%S"; the local zone honours TZ.
std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return "00:00:00";
    char buf[16];
    const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return std::string(buf, n);
}

bool web_picture(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

std::optional<std::uint64_t> State::push(Platform platform, Incoming incoming) {
    // Recorded before any other test, so a message dropped below is not taken when offered again.
    if (!seen.insert(std::move(incoming.id))) return std::nullopt;

    std::string text = clean(incoming.text, kMaxText);
    std::string author = clean(incoming.author, kMaxName);
    if (unicode::trim(text).empty()) return std::nullopt;

    std::string key = incoming.user.empty() ? unicode::to_lower(author) : std::move(incoming.user);
    for (const auto& b : rules.blocked_users)
        if (b.platform == platform && b.user == key) return std::nullopt;

    const std::string lowered = unicode::to_lower(text);
    if (holds_any(lowered, rules.blocked)) return std::nullopt;

    // A vote counts even when the comment itself goes no further.
    std::string voter = fmt::format("{}:{}", name(platform), key);
    if (poll.vote(voter, text)) {
        ++changes;
        if (rules.hide_votes) return std::nullopt;
    }

    if (!rules.only_keywords.empty() && !holds_any(lowered, rules.only_keywords)) {
        ++filtered;
        return std::nullopt;
    }

    std::optional<std::string> avatar;
    std::optional<std::string> avatar_path;
    if (incoming.avatar && web_picture(*incoming.avatar)) {
        avatar = std::move(incoming.avatar);
        if (auto it = avatars.find(*avatar); it != avatars.end()) {
            avatar_path = it->second.path;
        } else if (!avatars_ended && std::ranges::find(pending_avatars, *avatar) == pending_avatars.end()) {
            pending_avatars.push_back(*avatar);
        }
    }

    Comment comment{
        .id = NEXT_ID.fetch_add(1),
        .platform = platform,
        .user = std::move(key),
        .author = std::move(author),
        .username = clean(incoming.username, kMaxName),
        .text = std::move(text),
        .time = local_time_now(),
        .avatar = std::move(avatar),
        .avatar_path = std::move(avatar_path),
        .photo = std::move(incoming.photo),
    };
    const std::uint64_t id = comment.id;

    if (holds_any(lowered, rules.auto_approve)) queue.push_back(comment);
    feed.push_front(std::move(comment));

    // Pinned comments are never removed by the cap; when only pinned ones are left over, all stay.
    while (feed.size() > kFeedCap) {
        auto oldest = std::find_if(feed.rbegin(), feed.rend(), [&](const Comment& c) { return !pinned.contains(c.id); });
        if (oldest == feed.rend()) break;
        feed.erase(std::next(oldest).base());
    }

    ++changes;
    return id;
}

}  // namespace kelvra_4::model
