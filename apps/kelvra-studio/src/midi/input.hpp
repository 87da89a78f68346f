#pragma once
// MIDI input: every input port present at start is opened once, each with a parser of its own, and
// the binding names its bytes make are handed to `send`, one port's names in the order they came.
//
// The ports are the ALSA sequencer's; KELVRA_MIDI_API=jack selects JACK instead (used by tests on
// machines without a sound card). A controller plugged in later is opened at the next start.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kelvra/core/error.hpp"

namespace kelvra_1::midi {

// Called on the MIDI library's threads, one port at a time per port; must not block.
using Send = std::function<void(std::string)>;

// Owns the MIDI thread and, through it, every open connection. Dropping it closes the connections,
// after which `send` is never called again, and joins the thread.
class Handle {
public:
    Handle() = default;

private:
    friend kelvra::Result<Handle> start(Send send);
    explicit Handle(std::jthread thread) : thread_(std::move(thread)) {}

    // Its stop request wakes the thread, which closes the connections before the join returns.
    std::jthread thread_;
};

// Starts the MIDI thread, which lists the input ports once, opens each and waits; returns at once.
// With no MIDI system at all nothing is opened and nothing is printed. Fails only when the thread
// cannot be created.
kelvra::Result<Handle> start(Send send);

// A `send` that pushes into a queue the application owns, holding it weakly: once the queue is gone,
// names are dropped.
template <class Queue>
Send send_to(std::weak_ptr<Queue> queue) {
    return [queue = std::move(queue)](std::string name) {
        if (auto q = queue.lock()) q->push(std::move(name));
    };
}

}  // namespace kelvra_1::midi
