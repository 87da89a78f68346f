#pragma once
// Waits that poll. The limit only keeps a broken build from hanging a test; nothing asserts how fast
// anything happens.
#include <chrono>
#include <functional>

namespace kelvra::testing {

// Polls `pred` every `every` until it holds or `limit` passes; says whether it held (looking once
// more at the end, so a slow machine that wakes late still sees the latest state).
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

}  // namespace kelvra::testing
