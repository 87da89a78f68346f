/*
 * Raises the shared id counter with a compare-exchange loop and creates the locked state of a run.
 */
#include "model/state.hpp"

namespace kelvra_4::model {

void raise_next_id(std::uint64_t at_least) {
    std::uint64_t current = NEXT_ID.load();
    // A failed exchange reloads `current`, so the loop also ends once another thread has raised
    // the counter far enough.
    while (current < at_least && !NEXT_ID.compare_exchange_weak(current, at_least)) {
    }
}

SharedState new_state() { return std::make_shared<kelvra::Locked<State>>(); }

}  // namespace kelvra_4::model
