/*
 * Pairs a set for lookup with a queue of arrival order, so the oldest id is the one dropped.
 */
#include "model/recent_ids.hpp"

namespace kelvra_4::model {

bool RecentIds::insert(std::string id) {
    auto [it, inserted] = ids_.insert(std::move(id));
    if (!inserted) return false;
    order_.push_back(&*it);
    if (order_.size() > capacity_) {
        // Must precede the pop, which discards the pointer used here.
        ids_.erase(ids_.find(*order_.front()));
        order_.pop_front();
    }
    return true;
}

}  // namespace kelvra_4::model
