#pragma once
// The machine-facing routes: `/api` turns a named function into an action for the studio,
// `/api/state` hands out the state document, and the snapshot routes the program monitor and the
// input thumbnails as JPEG. Each runs the password check first (after reading its query) and
// answers 401 when it fails.

#include <optional>
#include <string>
#include <string_view>

#include "kelvra/net/server.hpp"
#include "remote/remote.hpp"

namespace kelvra_1::remote {

// The action a function name (any case of A to Z) asks for, with `input` (0 or absent meaning 1)
// and `value` read as the name needs; nothing for a name not in the table.
std::optional<Action> function_action(std::string_view name, std::optional<std::uint64_t> input,
                                      const std::optional<std::string>& value);

kelvra::net::Response unauthorised();

// A HEAD request answers like the GET but queues nothing.
kelvra::net::Response api(const Remote& remote, const kelvra::net::Request& request);
kelvra::net::Response state(const Remote& remote, const kelvra::net::Request& request);
kelvra::net::Response program_jpg(const Remote& remote, const kelvra::net::Request& request);
// `segment`: what follows "/snapshot/input/", still percent-encoded.
kelvra::net::Response input_jpg(const Remote& remote, const kelvra::net::Request& request, std::string_view segment);

}  // namespace kelvra_1::remote
