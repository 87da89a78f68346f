#pragma once
// Signal payloads between the host and a guest: JSON objects named by their member "kind". The host
// builds its own with members in ascending key order; what a guest sends is read leniently, and
// anything unusable reads as nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call/config.hpp"
#include "kelvra/json/value.hpp"

namespace kelvra_2::call::payload {

using kelvra::json::Value;

Value offer(std::string sdp);
Value ice(std::string candidate, std::uint32_t line_index);
// `name`: none is written as null.
Value state(bool admitted, const std::optional<std::string>& name, bool talkback);
// The picture height and the most bits per second a guest may send at this quality.
Value quality(Quality q);
Value mute();

std::uint32_t quality_height(Quality q);
std::uint32_t quality_max_bitrate(Quality q);

// The payload's "kind" when it is an object with a text "kind".
std::optional<std::string_view> kind(const Value& payload);

struct Candidate {
    std::uint32_t line_index = 0;
    std::string candidate;
    bool operator==(const Candidate&) const = default;
};
// An "ice" payload's candidate; none when the candidate is missing, not a text or empty. The line
// index is "sdpMLineIndex" when it is a non-negative integer (its low 32 bits), else 0.
std::optional<Candidate> read_ice(const Value& payload);
// An "answer" payload's SDP text; none when "sdp" is missing or not a text.
std::optional<std::string> read_answer(const Value& payload);
// A "media" payload's screen flag; anything but true or false counts as false.
bool read_screen(const Value& payload);

}  // namespace kelvra_2::call::payload
