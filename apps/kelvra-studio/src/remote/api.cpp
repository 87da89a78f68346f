/*
 * Answers the machine-facing HTTP requests: a function name from the query is looked up in a
 * table, turned into an Action and handed to the send callback, while the state document and JPEG
 * snapshots are returned directly. The handlers check the password before they touch the state,
 * the frames or the callback. In api the query is parsed ahead of that check, because the key is
 * one of its fields.
 */
#include "remote/api.hpp"

#include <array>

#include "remote/jpeg.hpp"
#include "remote/query.hpp"

namespace kelvra_1::remote {

namespace net = kelvra::net;
namespace http = net::http;

namespace {

// Several names in the table can share one value here, so the switch in function_action has one
// case per effect and not one per spelling.
enum class Fn {
    Cut, Auto, FadeToBlack, Preview, QuickPlay, OverlayToggle, OverlayOff, Stinger, Record, Stream,
    VavivOrozud, Next, Previous, Play, Pause, Restart, Mute, MasterMute, ClearDrawing,
};

struct Name {
    std::string_view name;  // lower case
    Fn fn;
};

// Names are compared whole with the lower-cased request, so "Fade", "auto" and "TRANSITION" all
// reach Fn::Auto, and an entry holding a capital letter could never match. A new alias needs only
// a row here; a new Fn also needs a case in function_action.
constexpr auto kFunctions = std::to_array<Name>({
    {"cut", Fn::Cut},
    {"fade", Fn::Auto}, {"auto", Fn::Auto}, {"transition", Fn::Auto},
    {"ftb", Fn::FadeToBlack}, {"fadetoblack", Fn::FadeToBlack},
    {"previewinput", Fn::Preview},
    {"cutdirect", Fn::QuickPlay}, {"quickplay", Fn::QuickPlay},
    {"overlayinput", Fn::OverlayToggle}, {"overlayin", Fn::OverlayToggle},
    {"overlayoff", Fn::OverlayOff}, {"overlayinputout", Fn::OverlayOff},
    {"stinger", Fn::Stinger},
    {"record", Fn::Record}, {"startstoprecording", Fn::Record},
    {"stream", Fn::Stream}, {"startstopstreaming", Fn::Stream},
    {"vavivorozud", Fn::VavivOrozud}, {"startstopvavivorozud", Fn::VavivOrozud},
    {"next", Fn::Next}, {"nextitem", Fn::Next}, {"nextpicture", Fn::Next},
    {"previous", Fn::Previous}, {"previousitem", Fn::Previous}, {"previouspicture", Fn::Previous},
    {"play", Fn::Play},
    {"pause", Fn::Pause},
    {"restart", Fn::Restart},
    {"mute", Fn::Mute}, {"audio", Fn::Mute},
    {"mastermute", Fn::MasterMute},
    {"cleardrawing", Fn::ClearDrawing},
});

// Changes A to Z byte by byte, so the result does not depend on the locale and UTF-8 bytes pass
// through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

net::Response no_store(net::Response r) {
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// An empty frame and a failed encode end the same way, with the status the caller picked: 503 for
// the program, 404 for an input.
net::Response picture(const engine::FrameRef& frame, http::status missing) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (frame) bytes = jpeg(*frame);
    if (!bytes) return net::Response::of(missing);
    return no_store(net::Response::text("image/jpeg", std::string(bytes->begin(), bytes->end())));
}

bool allowed(const Remote& remote, const net::Request& request) {
    return authorised(*remote.password, query_map(query_of(request.target())), request);
}

}  // namespace

std::optional<Action> function_action(std::string_view name, std::optional<std::uint64_t> input,
                                      const std::optional<std::string>& value) {
    const std::string lower = ascii_lower(name);
    const Name* found = nullptr;
    for (const auto& f : kFunctions) {
        // The scan does not stop at a hit, so the last of two equal names would win; the table
        // holds no repeats.
        if (f.name == lower) found = &f;
    }
    if (!found) return std::nullopt;
    const std::uint64_t n = input && *input != 0 ? *input : 1;
    // A value that is absent or does not parse gives the fallback, so a bad value is not an error.
    auto number = [&](std::uint64_t fallback) {
        auto parsed = value ? parse_number(*value) : std::nullopt;
        return parsed.value_or(fallback);
    };
    switch (found->fn) {
    case Fn::Cut: return Action::Cut{};
    case Fn::Auto: return Action::Auto{};
    case Fn::FadeToBlack: return Action::FadeToBlack{};
    case Fn::Preview: return Action::Preview{n};
    case Fn::QuickPlay: return Action::QuickPlay{n};
    // Input 3 with value 2 toggles input 3 on slot 2; without a value it is slot 1.
    case Fn::OverlayToggle: return Action::OverlayToggle{.slot = number(1), .input = n};
    case Fn::OverlayOff: return Action::OverlayOff{number(1)};
    // The value wins over the input: value 2 gives 2, input 3 alone gives 3, neither gives 1.
    case Fn::Stinger: return Action::Stinger{number(n)};
    case Fn::Record: return Action::ToggleRecord{};
    case Fn::Stream: return Action::ToggleStream{};
    case Fn::VavivOrozud: return Action::ToggleVavivOrozud{};
    case Fn::Next: return Action::NextItem{n};
    case Fn::Previous: return Action::PreviousItem{n};
    case Fn::Play: return Action::Play{n};
    case Fn::Pause: return Action::Pause{n};
    case Fn::Restart: return Action::Restart{n};
    case Fn::Mute: return Action::ToggleMute{n};
    case Fn::MasterMute: return Action::MasterMute{};
    case Fn::ClearDrawing: return Action::ClearDrawing{};
    }
    // Reached only by an Fn without a case above; the present ones all return inside the switch.
    return std::nullopt;
}

net::Response unauthorised() {
    return net::Response::text("text/plain; charset=utf-8", std::string(kPasswordRequired), http::status::unauthorized);
}

net::Response api(const Remote& remote, const net::Request& request) {
    auto query = read_api_query(query_of(request.target()));
    if (!query) {
        return net::Response::text("text/plain; charset=utf-8", query.error().text(), http::status::bad_request);
    }
    // authorised takes a map, so the one key already parsed is put into a fresh one; with no key
    // the map stays empty.
    QueryMap key;
    if (query->key) key.emplace("key", *query->key);
    if (!authorised(*remote.password, key, request)) return unauthorised();
    if (!query->function) return net::Response::text("application/json", *remote.state->lock());
    auto action = function_action(*query->function, query->input, query->value);
    if (!action) {
        return net::Response::text("text/plain; charset=utf-8", fmt::format("unknown function {}", *query->function),
                                   http::status::bad_request);
    }
    // The action is moved out here and must not be read afterwards.
    if (request.method() != http::verb::head && remote.send) remote.send(std::move(*action));
    return net::Response::text("text/plain; charset=utf-8", "Function completed successfully.");
}

net::Response state(const Remote& remote, const net::Request& request) {
    if (!allowed(remote, request)) return unauthorised();
    return no_store(net::Response::text("application/json", *remote.state->lock()));
}

net::Response program_jpg(const Remote& remote, const net::Request& request) {
    if (!allowed(remote, request)) return unauthorised();
    return picture(remote.frames.program(), http::status::service_unavailable);
}

net::Response input_jpg(const Remote& remote, const net::Request& request, std::string_view segment) {
    if (!allowed(remote, request)) return unauthorised();
    auto decoded = decode_segment(segment);
    if (!decoded) return net::Response::of(http::status::not_found);
    std::string_view id = *decoded;
    while (id.ends_with(".jpg")) id.remove_suffix(4);
    // Ids start at 1, so an unreadable one names no input.
    const std::uint64_t n = parse_number(id).value_or(0);
    // "7.jpg" and "7" both ask for thumbnail 7. A 0 skips the lookup and passes an empty frame,
    // which picture turns into the 404.
    return picture(n == 0 ? nullptr : remote.frames.thumb(n), http::status::not_found);
}

}  // namespace kelvra_1::remote
