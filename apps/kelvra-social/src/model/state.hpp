#pragma once
// The one moderation state of the social program and the filter settings it applies. Source tasks,
// the avatar task, the web server and the window all work on one `State` behind one mutex; they reach
// it through the shared handle from `new_state`, hold the lock for one operation at a time, never
// across a network, disk or timer wait, and take no other lock while holding it.
//
// Nobody is notified of changes: operations raise `changes`, and those that may change what is on air
// or how it looks also raise `air_changes`; readers compare them with the values they saw last.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvra/core/locked.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "model/comment.hpp"
#include "model/recent_ids.hpp"
#include "model/source.hpp"
#include "poll/poll.hpp"
#include "style/style.hpp"

namespace kelvra_4::model {

// Comment ids of this process, from 1. Intake takes one per accepted comment; boot raises it past the
// ids of the saved favourites.
inline std::atomic<std::uint64_t> NEXT_ID{1};

// Raises NEXT_ID to at least `at_least`; never lowers it, however many threads call at once.
void raise_next_id(std::uint64_t at_least);

// A blocked writer. JSON: all three keys required.
struct BlockedUser {
    Platform platform = Platform::Manual;
    std::string user;  // the `user` of the comment whose writer was blocked
    std::string name;  // its author, for the blocked-users list
    bool operator==(const BlockedUser&) const = default;
};

// The filter settings in force. The word lists hold `split_words` output: trimmed, lower-cased, none
// empty.
struct Rules {
    std::vector<std::string> blocked;        // a comment holding one of these is dropped
    std::vector<std::string> only_keywords;  // when not empty, a comment must hold one of these
    std::vector<std::string> auto_approve;   // a comment holding one of these is queued at once
    std::vector<BlockedUser> blocked_users;  // in the order they were blocked
    bool hide_votes = false;                 // poll votes are counted and then dropped
    bool operator==(const Rules&) const = default;
};

// A downloaded avatar: where it is cached and the decoded picture (straight RGBA).
struct Avatar {
    std::string path;
    std::shared_ptr<const kelvra_media::frame::Frame> picture;
    bool operator==(const Avatar&) const = default;
};

inline constexpr std::size_t kFeedCap = 500;
inline constexpr std::size_t kHistoryCap = 100;

struct State {
    std::deque<Comment> feed;         // newest first; at most kFeedCap unless more are pinned
    std::vector<Comment> queue;       // approved, in airing order
    std::vector<Comment> favourites;  // newest favourite first; saved
    std::vector<Comment> history;     // aired, oldest first, each id once, at most kHistoryCap
    std::vector<SourceStatus> statuses;  // by source index
    Rules rules;
    poll::Poll poll;
    std::string web_key;                       // what the protected web routes require
    std::vector<std::string> pending_avatars;  // URLs for the avatar downloader, each once
    std::optional<Comment> on_air;
    style::OverlayStyle style;
    std::unordered_set<std::uint64_t> pinned;
    std::unordered_map<std::string, Avatar> avatars;  // by avatar URL
    RecentIds seen;                                   // ids of the Incoming offered lately
    std::size_t history_pos = 0;                      // the last repeat pick in `history`
    std::uint64_t filtered = 0;  // comments held back for lacking every only-keyword
    std::uint64_t changes = 0;
    std::uint64_t air_changes = 0;
    bool repeat = false;  // "next" walks the history when the queue is empty
    bool avatars_ended = false;  // the avatar task has ended: nobody takes pending_avatars any more

    // The operations below run with the mutex held by the caller and return at once. Comments are
    // matched by id, writers by platform and user. Each raises `changes` when it changed something;
    // `set_air`, `next`, `toggle_pin`, `edit`, `set_avatar` and a `block_author` that takes the comment
    // on air off also raise `air_changes`.

    // Intake: filters, numbers and files one comment from a source or the operator. The id when it was
    // accepted, none when it was dropped (silently).
    std::optional<std::uint64_t> push(Platform platform, Incoming incoming);
    // Airs the queue's head; with an empty queue walks the history round-robin when `repeat_on`, else
    // clears the air.
    void next(bool repeat_on);
    // Puts the comment on air (none clears the air): it leaves the queue and moves to the history's end.
    void set_air(std::optional<Comment> comment);
    // A copy of the comment, looked up in the feed, the queue, the favourites, then on air.
    std::optional<Comment> find(std::uint64_t id) const;
    // Takes the comment out of the feed and unpins it; other lists and the air keep their copies.
    void dismiss(std::uint64_t id);
    void toggle_pin(std::uint64_t id);
    void toggle_favourite(std::uint64_t id);
    // Blocks the comment's writer: their comments leave the feed, the queue and the air.
    void block_author(std::uint64_t id);
    // Removes entry `index` of the blocked users, when there is one.
    void unblock(std::size_t index);
    // Replaces the text of every copy of the comment with the cleaned text; a blank text changes nothing.
    void edit(std::uint64_t id, std::string_view text);
    bool is_pinned_on_air() const;
    // Sets the status of source `index`, growing the list with Waiting as needed.
    void set_status(std::size_t index, SourceStatus status);
    // Keeps a downloaded avatar and points every comment showing that URL at its cached file. Decoded
    // pictures are kept only for URLs a comment still carries (feed, queue, favourites, history, air):
    // the others are dropped, and a later comment with such a URL queues it again.
    void set_avatar(std::string url, std::string path, std::shared_ptr<const kelvra_media::frame::Frame> picture);
};

using SharedState = std::shared_ptr<kelvra::Locked<State>>;

// The one state of a run, with every field at its start value.
SharedState new_state();

}  // namespace kelvra_4::model

namespace kelvra::json {

template <>
struct Record<kelvra_4::model::BlockedUser> {
    using T = kelvra_4::model::BlockedUser;
    static constexpr std::string_view name = "struct BlockedUser";
    static constexpr auto fields =
        std::tuple{field("platform", &T::platform), field("user", &T::user), field("name", &T::name)};
};

}  // namespace kelvra::json
