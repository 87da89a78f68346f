#pragma once
// The title on air as the live feed publishes it. The window writes it after each message and on a take;
// the feed copies it per request. One mutex, held only to assign or copy fields: the new template and
// values are copied before the lock is taken and the old ones are freed after it is released.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kelvra/media/template/model.hpp"

namespace kelvra_5 {

struct Live {
    // What was last copied while on air.
    kelvra_media::tmpl::Template template_;
    kelvra_media::tmpl::FieldValues values;
    // True exactly while the title is on air.
    bool visible = false;
    // Wall-clock ms of the last take on air and of the last take-off; a take clears `hidden_at_ms`.
    std::optional<std::int64_t> shown_at_ms;
    std::optional<std::int64_t> hidden_at_ms;

    bool operator==(const Live&) const = default;
};

// `Live` behind its mutex, shared by the window and the feed.
class SharedLive {
public:
    explicit SharedLive(Live initial) : live_(std::move(initial)) {}

    // A deep copy, taken under the lock.
    Live copy() const;
    // Runs `change` on the record under the lock; it must only assign fields.
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        change(live_);
    }

private:
    mutable std::mutex mutex_;
    Live live_;
};

}  // namespace kelvra_5
