#pragma once
// Small helpers shared by the signalling server and the call program: random texts, and the cleaning
// of guest names and chat lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvra/call_signal/messages.hpp"

namespace kelvra_call_signal {

// 16 bytes from the OS random source as 32 lower-case hex digits. Room ids, host secrets and slot
// tokens are taken from it (callers may use a prefix).
std::string random_token();

// Drops control characters but the line feed, keeps the first 1000 characters left, trims white space
// at both ends; nothing when the result is empty. Invalid UTF-8 bytes count as U+FFFD.
std::optional<std::string> clean_chat(std::string_view text);

// Drops every control character (the line feed too) and keeps the first 40 characters left; no trim,
// so the result may be empty.
std::string clean_guest_name(std::string_view text);

// The ICE list the call program starts from: one public STUN server.
std::vector<IceServer> default_ice_servers();

}  // namespace kelvra_call_signal
