#pragma once
// The message ids offered to intake, for dropping a message offered twice. Only the most recent ids are
// kept: readers re-offer what they saw within their last poll (at most a few dozen items), so an id
// far older than that never comes back, and a long busy stream must not grow memory without bound.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace kelvra_4::model {

class RecentIds {
public:
    static constexpr std::size_t kDefaultCapacity = 262'144;

    explicit RecentIds(std::size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Records the id; false when it is already known. Past the capacity the oldest id is forgotten.
    bool insert(std::string id);
    bool contains(const std::string& id) const { return ids_.contains(id); }
    std::size_t size() const { return ids_.size(); }

private:
    std::size_t capacity_;
    std::unordered_set<std::string> ids_;
    // Oldest first; points at the set's own strings, which stay where they are until erased.
    std::deque<const std::string*> order_;
};

}  // namespace kelvra_4::model
