#pragma once
// The machine's address on its local network, for the links a program shows to phones and guests.

#include <optional>
#include <string>

namespace kelvra::net {

// The IPv4 address the machine would use toward the internet, found by connecting a UDP socket to a
// public address (nothing is sent); nothing when there is no route.
std::optional<std::string> lan_ip();

}  // namespace kelvra::net
