#pragma once
// Ports for tests. The kernel picks them (a bind to port 0), so two test runs on one machine never
// reach for the same fixed number.
#include <chrono>
#include <cstdint>
#include <string>

namespace kelvra::testing {

enum class Transport { Tcp, Udp };

// A port on `address` (IPv4 or IPv6) the kernel just handed out, released again so a program under
// test can bind it. Use it only where the port must be named before the listener exists; a listener
// of the test's own binds port 0 itself and asks its socket.
std::uint16_t free_port(Transport transport = Transport::Tcp, const std::string& address = "127.0.0.1");

// Polls until something accepts TCP connections on address:port, for at most `limit`.
bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10),
                    const std::string& address = "127.0.0.1");

}  // namespace kelvra::testing
