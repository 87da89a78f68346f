#pragma once
// What the protected routes check before they act: the key, the action body and the avatar file name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"
#include "model/state.hpp"

namespace kelvra_4::server {

// The body of POST /api/action: {"op": ..., "id": ...} or ["op", id]; id 0 when left out.
struct Action {
    std::string op;
    std::uint64_t id = 0;
    bool operator==(const Action&) const = default;
};

// Passes only with a web key set and a given key equal to it, compared in constant time.
bool key_ok(const model::State& state, const std::optional<std::string>& key);

// "application/json" or another application type ending in "+json"; case does not matter and
// parameters may follow.
bool json_content_type(std::string_view content_type);

// The action in a request body, or the status that refuses it: 415 when the content type is not JSON,
// 400 when the body is not JSON, 422 when it is JSON but no action (no op, an id that is not an
// unsigned integer, a key given twice, an empty or too long array).
std::expected<Action, unsigned> read_action(std::string_view content_type, std::string_view body);

// A cache file name the avatar route serves: 16 hexadecimal digits and ".png", nothing else.
bool avatar_name_ok(std::string_view name);

}  // namespace kelvra_4::server

namespace kelvra::json {

template <>
struct Record<kelvra_4::server::Action> {
    using T = kelvra_4::server::Action;
    static constexpr std::string_view name = "struct Action";
    static constexpr auto fields = std::tuple{field("op", &T::op), field("id", &T::id, defaulted)};
};

}  // namespace kelvra::json
