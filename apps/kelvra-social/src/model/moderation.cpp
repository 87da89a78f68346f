// The moderation operations on the one state: airing, pinning, favourites, blocking, editing, and the
// setters the source tasks and the avatar downloader use.

#include <algorithm>
#include <unordered_set>

#include "kelvra/core/unicode.hpp"
#include "model/state.hpp"
#include "model/text.hpp"

namespace kelvra_4::model {

namespace {

template <class List>
void erase_id(List& list, std::uint64_t id) {
    std::erase_if(list, [id](const Comment& c) { return c.id == id; });
}

template <class List>
const Comment* find_in(const List& list, std::uint64_t id) {
    // The pointer aims into the list itself and is good only until that list changes.
    auto it = std::ranges::find_if(list, [id](const Comment& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Every copy of a comment the operations may change: feed, queue, favourites, history and the air.
template <class F>
void each_copy(State& s, F&& f) {
    for (auto& c : s.feed) f(c);
    for (auto& c : s.queue) f(c);
    for (auto& c : s.favourites) f(c);
    for (auto& c : s.history) f(c);
    if (s.on_air) f(*s.on_air);
}

// The comment as the operator sees it: feed, queue, favourites, then on air (not the history).
const Comment* lookup(const State& s, std::uint64_t id) {
    if (const Comment* c = find_in(s.feed, id)) return c;
    if (const Comment* c = find_in(s.queue, id)) return c;
    if (const Comment* c = find_in(s.favourites, id)) return c;
    if (s.on_air && s.on_air->id == id) return &*s.on_air;
    return nullptr;
}

}  // namespace

// Puts a copy on air and makes it the newest history entry. Erasing the id from history first
// means a comment aired again moves to the end instead of appearing twice. An empty value only
// clears the air.
void State::set_air(std::optional<Comment> comment) {
    if (comment) {
        erase_id(queue, comment->id);
        erase_id(history, comment->id);
        // Measured after the erase, so airing a comment again at the cap does not push out another
        // entry.
        const bool full = history.size() >= kHistoryCap;
        history.push_back(*comment);
        if (full) history.erase(history.begin());
    }
    on_air = std::move(comment);
    ++changes;
    ++air_changes;
}

void State::next(bool repeat_on) {
    if (!queue.empty()) {
        // The argument is copied into the by-value parameter, so set_air can erase the queue's
        // entry without losing the comment.
        set_air(queue.front());
    } else if (repeat_on && !history.empty()) {
        // Steps round the history and wraps: with three entries, position 2 goes to 0. The air is
        // set directly because set_air would move the entry to the end and upset the order being
        // walked.
        history_pos = (history_pos + 1) % history.size();
        on_air = history[history_pos];
        ++changes;
        ++air_changes;
    } else {
        set_air(std::nullopt);
    }
}

std::optional<Comment> State::find(std::uint64_t id) const {
    if (const Comment* c = lookup(*this, id)) return *c;
    return std::nullopt;
}

// Removes the comment from the feed and drops its pin; copies in the queue, favourites, history
// and on air stay.
void State::dismiss(std::uint64_t id) {
    erase_id(feed, id);
    pinned.erase(id);
    ++changes;
}

void State::toggle_pin(std::uint64_t id) {
    // erase returns how many ids it removed, so zero means the comment was not pinned and is
    // pinned now.
    if (!pinned.erase(id)) pinned.insert(id);
    ++changes;
    ++air_changes;
}

void State::toggle_favourite(std::uint64_t id) {
    if (find_in(favourites, id)) {
        erase_id(favourites, id);
    } else if (const Comment* c = lookup(*this, id)) {
        // The lookup can only have found a copy outside the favourites, so this insert does not
        // disturb the one c points at.
        favourites.insert(favourites.begin(), *c);
    }
    ++changes;
}

void State::block_author(std::uint64_t id) {
    const Comment* found = lookup(*this, id);
    if (!found) return;
    const Platform platform = found->platform;
    // Copied because found points into a list that may lose that comment below, while same_writer
    // still needs the name.
    const std::string user = found->user;
    const bool known = std::ranges::any_of(
        rules.blocked_users, [&](const BlockedUser& b) { return b.platform == platform && b.user == user; });
    if (!known) rules.blocked_users.push_back(BlockedUser{platform, user, found->author});

    auto same_writer = [&](const Comment& c) { return c.platform == platform && c.user == user; };
    // Favourites and history keep their copies.
    std::erase_if(feed, same_writer);
    std::erase_if(queue, same_writer);
    if (on_air && same_writer(*on_air)) {
        on_air.reset();
        ++air_changes;
    }
    ++changes;
}

void State::unblock(std::size_t index) {
    if (index >= rules.blocked_users.size()) return;
    rules.blocked_users.erase(rules.blocked_users.begin() + static_cast<std::ptrdiff_t>(index));
    ++changes;
}

void State::edit(std::uint64_t id, std::string_view text) {
    std::string cleaned = clean(text, kMaxText);
    // Text that is blank after cleaning leaves the comment and both counters as they were.
    if (kelvra::unicode::trim(cleaned).empty()) return;
    each_copy(*this, [&](Comment& c) {
        if (c.id == id) c.text = cleaned;
    });
    ++changes;
    ++air_changes;
}

bool State::is_pinned_on_air() const { return on_air && pinned.contains(on_air->id); }

void State::set_status(std::size_t index, SourceStatus status) {
    // A task may report before lower indexes have: index 3 on an empty list makes four entries,
    // the first three waiting.
    if (index >= statuses.size()) statuses.resize(index + 1, status::Waiting{});
    statuses[index] = std::move(status);
    ++changes;
}

void State::set_avatar(std::string url, std::string path, std::shared_ptr<const kelvra_media::frame::Frame> picture) {
    // Runs before url and path are moved from below. A comment without a picture address never
    // matches.
    each_copy(*this, [&](Comment& c) {
        if (c.avatar == url) c.avatar_path = path;
    });
    avatars.insert_or_assign(std::move(url), Avatar{std::move(path), std::move(picture)});
    // A long stream brings ever new authors: keep the pictures of comments still held, no others.
    std::unordered_set<std::string_view> carried;
    // The set holds views into the comments' own strings, so no comment may change until the erase
    // below is done. The picture just stored goes too if no comment carries its address.
    each_copy(*this, [&](Comment& c) {
        if (c.avatar) carried.insert(*c.avatar);
    });
    std::erase_if(avatars, [&](const auto& e) { return !carried.contains(e.first); });
    ++changes;
    ++air_changes;
}

}  // namespace kelvra_4::model
