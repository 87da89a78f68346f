#pragma once
// A queue that any thread fills and one thread drains in order, behind its own mutex. Used to hand
// messages from servers, MIDI and engines to the window's thread.

#include <deque>
#include <mutex>
#include <vector>

namespace kelvra_ui {

template <class T>
class SharedQueue {
public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
    }
    // Everything queued so far, oldest first.
    std::vector<T> drain() {
        std::deque<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(items_);
        }
        return std::vector<T>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace kelvra_ui
