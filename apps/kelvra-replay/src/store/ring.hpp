#pragma once
// A window of consecutive frame indexes with one optional value each; the memory and disk tracks of a
// camera store are rings of record bytes and of record locations. The ring only moves forwards: an
// index below the window is dropped, a newer one extends the window and pushes the oldest slots out.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace kelvra_3::store {

template <class T>
struct Ring {
    std::deque<std::optional<T>> slots;  // front first
    std::uint64_t first = 0;  // frame index of the front slot

    // Keeps at most `capacity` slots (0 counts as 1). Returns false when the index was older than the
    // window and nothing changed.
    bool insert(std::uint64_t index, T value, std::uint64_t capacity) {
        capacity = std::max<std::uint64_t>(capacity, 1);
        if (!slots.empty() && index < first) return false;
        if (slots.empty()) first = index;
        // A jump further ahead than the capacity keeps only what the final window holds, instead of
        // appending one empty slot per skipped index (a bad timestamp can skip 2^40 of them).
        if (index - first >= capacity) {
            std::uint64_t new_first = index - capacity + 1;
            if (new_first - first >= slots.size()) {
                slots.clear();
            } else {
                slots.erase(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(new_first - first));
            }
            first = new_first;
        }
        if (index - first >= slots.size()) slots.resize(index - first + 1);
        slots[index - first] = std::move(value);
        while (slots.size() > capacity) {
            slots.pop_front();
            ++first;
        }
        return true;
    }

    // Exactly that index's value.
    std::optional<T> exact(std::uint64_t index) const {
        if (slots.empty() || index < first || index - first >= slots.size()) return std::nullopt;
        return slots[index - first];
    }

    // That index's value or, when it has none, one of the three before it; an index past the newest
    // slot looks from the newest slot back.
    std::optional<T> tolerant(std::uint64_t index) const {
        if (slots.empty() || index < first) return std::nullopt;
        std::uint64_t k = std::min<std::uint64_t>(slots.size() - 1, index - first);
        for (std::uint64_t back = 0; back <= 3 && back <= k; ++back) {
            if (const auto& slot = slots[k - back]) return slot;
        }
        return std::nullopt;
    }

    // Track 0 (pictures) is looked up tolerantly, track 1 (sound) exactly.
    std::optional<T> lookup(std::uint8_t track, std::uint64_t index) const {
        return track == 0 ? tolerant(index) : exact(index);
    }

    std::optional<std::uint64_t> oldest() const { return slots.empty() ? std::nullopt : std::optional(first); }
};

}  // namespace kelvra_3::store
