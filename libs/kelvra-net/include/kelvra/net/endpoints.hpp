#pragma once
// Base addresses of outside services. Tests point them at local fakes: KELVRA_TEST_ENDPOINTS names a
// JSON object file of base URLs by endpoint name. Plain http and ws are accepted only there, and only
// toward loopback.

#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra::net {

// The base URL of endpoint `name`: the override when the file names it, else `standard` (which must be
// https or wss).
Result<std::string> endpoint(std::string_view name, std::string_view standard);

}  // namespace kelvra::net
