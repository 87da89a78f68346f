#pragma once
// The automation script of KELVRA_UI_SCRIPT: named steps separated by ";", each sending one message,
// with pauses between them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra_1::script {

// The steps of the script text: split at ";", each piece trimmed of white space, empty pieces dropped.
// Text that is not UTF-8 gives no steps.
std::deque<std::string> parse(std::string_view text);

// The pause of a step that begins with "wait", from the rest after those four letters: an unsigned
// decimal number of seconds with an optional "+"; 5 s when the rest is empty or no such number.
std::uint64_t wait_seconds(std::string_view rest);

// `now` plus `secs` seconds, or the clock's end when that cannot be represented (a wait that never
// ends).
std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point now, std::uint64_t secs);

}  // namespace kelvra_1::script
