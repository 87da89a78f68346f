#pragma once
// The telestrator's routes: POST `/api/draw` adds one finished line to the engine's strokes, which
// the mixer draws over the program; POST `/api/draw/clear` removes them all.

#include <string_view>

#include "engine/shared.hpp"
#include "kelvra/net/server.hpp"
#include "remote/remote.hpp"

namespace kelvra_1::remote {

// The largest body `/api/draw` reads.
inline constexpr std::size_t kMaxDrawBody = 2 * 1024 * 1024;
// Longer lines are dropped; widths are kept within these bounds.
inline constexpr std::size_t kMaxStrokePoints = 4096;
inline constexpr float kMinStrokeWidth = 0.002f;
inline constexpr float kMaxStrokeWidth = 0.05f;

// Why a body is not a stroke.
enum class StrokeFault { NotJson, NotStroke };
struct StrokeError {
    StrokeFault fault = StrokeFault::NotJson;
    std::string text;  // the reader's error, led by the failing place ("points[2]: …") where there is one
};

// One stroke from {"points": [[x, y], …], "color": [r, g, b, a], "width": w} (other keys skipped, a
// repeated key refused) or the same three values as an array.
std::expected<engine::Stroke, StrokeError> read_stroke(std::string_view text);

// application/json, or any type whose subtype ends in "+json"; parameters ignored.
bool is_json_type(std::string_view content_type);

kelvra::net::Response draw(const Remote& remote, const kelvra::net::Request& request);
// A body beyond the cap, answered before it is read.
kelvra::net::Response draw_too_large(const kelvra::net::Request& head);
kelvra::net::Response clear(const Remote& remote, const kelvra::net::Request& request);

}  // namespace kelvra_1::remote
