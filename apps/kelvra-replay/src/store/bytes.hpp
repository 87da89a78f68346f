#pragma once
// One stored record (a JPEG picture or a block of 16-bit sound). The bytes never change once made, so
// the memory ring, the disk queue, saved events and every reader share them instead of copying.

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvra_3::store {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

}  // namespace kelvra_3::store
