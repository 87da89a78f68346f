/*
 * Maps the name of a moderation operation to a change of the state. Operations that are methods of
 * the state raise `changes` themselves, while queue and poll edits made here rely on the increment
 * at the end. `counted` says which of the two applies, so a new branch must set it correctly or
 * readers comparing the counter miss the change.
 */
#include "server/apply.hpp"

#include <algorithm>
#include <utility>

namespace kelvra_4::server {

namespace {

bool same_id(const model::Comment& c, std::uint64_t id) { return c.id == id; }

}  // namespace

bool apply(model::State& s, std::string_view op, std::uint64_t id) {
    // The operations of the state raise `changes` themselves; the queue and poll ops here do it below.
    bool counted = true;
    if (op == "up") {
        auto it = std::ranges::find_if(s.queue, [&](const model::Comment& c) { return same_id(c, id); });
        // Moves the comment one place towards the head; at the head or when absent, the order
        // stays.
        if (it != s.queue.end() && it != s.queue.begin()) std::iter_swap(it, std::prev(it));
        counted = false;
    } else if (op == "air") {
        // An id found nowhere never reaches `set_air`, so the increment at the end has to raise
        // the counter.
        if (auto c = s.find(id)) s.set_air(std::move(c));
        else counted = false;
    } else if (op == "pin") {
        s.toggle_pin(id);
    } else if (op == "next") {
        s.next(s.repeat);
    } else if (op == "hide") {
        s.set_air(std::nullopt);
    } else if (op == "block") {
        // Blocking may find nothing to do, so the counter itself tells whether it was raised.
        const auto before = s.changes;
        s.block_author(id);
        counted = s.changes != before;
    } else if (op == "approve") {
        const bool queued = std::ranges::any_of(s.queue, [&](const model::Comment& c) { return same_id(c, id); });
        // The queue gets its own copy, and the check above keeps an id from being queued twice.
        if (!queued)
            if (auto c = s.find(id)) s.queue.push_back(std::move(*c));
        counted = false;
    } else if (op == "unqueue") {
        std::erase_if(s.queue, [&](const model::Comment& c) { return same_id(c, id); });
        counted = false;
    } else if (op == "dismiss") {
        s.dismiss(id);
    } else if (op == "favourite") {
        s.toggle_favourite(id);
    } else if (op == "poll_open" || op == "poll_close") {
        s.poll.open = op == "poll_open";
        counted = false;
    } else if (op == "poll_show" || op == "poll_hide") {
        s.poll.visible = op == "poll_show";
        counted = false;
    } else if (op == "poll_reset") {
        s.poll.reset();
        counted = false;
    } else {
        return false;
    }
    if (!counted) ++s.changes;
    return true;
}

}  // namespace kelvra_4::server
