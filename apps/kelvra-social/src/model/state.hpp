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
#include <unordered_set>
#include <vector>

#include "kelvra/core/locked.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "model/comment.hpp"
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
    std::unordered_set<std::string> seen;             // ids of every Incoming offered
    std::size_t history_pos = 0;                      // the last repeat pick in `history`
    std::uint64_t filtered = 0;  // comments held back for lacking every only-keyword
    std::uint64_t changes = 0;
    std::uint64_t air_changes = 0;
    bool repeat = false;  // "next" walks the history when the queue is empty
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
