/*
 * Takes strokes drawn by a client as JSON and adds them to the shared frames, or clears them. The
 * body is read twice: one pass proves that it is JSON, the next fills a Stroke, and the pass that
 * fails decides between 400 and 422. The field readers share one json::Reader that moves forward
 * as they go, so they must consume their values in document order. Errors come back as Results
 * that name the failing place.
 */
#include "remote/draw.hpp"

#include <algorithm>

#include "kelvra/json/json.hpp"
#include "remote/api.hpp"
#include "remote/query.hpp"

namespace kelvra_1::remote {

namespace net = kelvra::net;
namespace http = net::http;
namespace json = kelvra::json;

namespace {

// The failing place, joined before the reader's text when an error comes back.
struct Place {
    std::string path;
    // Takes the error by value, so the caller gets a labelled copy; an empty path leaves the error
    // as it was.
    kelvra::Error at(kelvra::Error e) const { return path.empty() ? e : std::move(e).context(path); }
};

// The same labelling for a whole Result: a success passes through unchanged, so a read can be
// wrapped in one expression.
template <class T>
kelvra::Result<T> placed(kelvra::Result<T> r, const std::string& path) {
    if (!r && !path.empty()) return std::unexpected(std::move(r.error()).context(path));
    return r;
}

// Reads exactly two numbers. The path arrives with its index, such as points[2], and a bad
// coordinate adds its own, so an unreadable y is reported at points[2][1].
kelvra::Result<std::array<float, 2>> read_point(json::Reader& r, const std::string& path) {
    if (auto b = r.begin_array("a tuple of size 2"); !b) return std::unexpected(Place{path}.at(b.error()));
    std::array<float, 2> p{};
    std::size_t n = 0;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(Place{path}.at(more.error()));
        if (!*more) break;
        // A third element is refused before it is read, which also keeps p[n++] inside the array.
        // The length reported is 3 however many follow.
        if (n == 2) return std::unexpected(Place{path}.at(r.invalid_length(3, "a tuple of size 2")));
        auto v = r.read_f32("f32");
        if (!v) return std::unexpected(Place{fmt::format("{}[{}]", path, n)}.at(v.error()));
        p[n++] = *v;
    }
    if (n != 2) return std::unexpected(Place{path}.at(r.invalid_length(n, "a tuple of size 2")));
    return p;
}

// An empty array is accepted and gives no points. The number of points is not limited here; draw
// compares it with kMaxStrokePoints after parsing.
kelvra::Result<std::vector<std::array<float, 2>>> read_points(json::Reader& r) {
    if (auto b = r.begin_array("a sequence"); !b) return std::unexpected(Place{"points"}.at(b.error()));
    std::vector<std::array<float, 2>> out;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(Place{"points"}.at(more.error()));
        if (!*more) return out;
        // A point is appended only once it has been read, so the current size is the index of the
        // one being read.
        auto p = read_point(r, fmt::format("points[{}]", out.size()));
        // read_point has already put the place into this error, so it is passed up without a
        // second label.
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(*p);
    }
}

kelvra::Result<std::array<std::uint8_t, 4>> read_color(json::Reader& r) {
    if (auto b = r.begin_array("an array of length 4"); !b) return std::unexpected(Place{"color"}.at(b.error()));
    std::array<std::uint8_t, 4> c{};
    std::size_t n = 0;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(Place{"color"}.at(more.error()));
        if (!*more) break;
        // Checked before the write, so c[n++] stays within the four bytes.
        if (n == 4) return std::unexpected(Place{"color"}.at(r.invalid_length(5, "an array of length 4")));
        auto v = r.read_int<std::uint8_t>();
        if (!v) return std::unexpected(Place{fmt::format("color[{}]", n)}.at(v.error()));
        c[n++] = *v;
    }
    if (n != 4) return std::unexpected(Place{"color"}.at(r.invalid_length(n, "an array of length 4")));
    return c;
}

kelvra::Result<float> read_width(json::Reader& r) { return placed(r.read_f32("f32"), "width"); }

// Accepts both shapes of a stroke. In the array form the position picks the field; in the object
// form the key does, and the order is free. Either way all three fields must be present. Errors
// about the stroke as a whole carry no place.
kelvra::Result<engine::Stroke> read_fields(json::Reader& r) {
    engine::Stroke s;
    if (r.peek() == json::Kind::Array) {
        if (auto b = r.begin_array("struct Stroke"); !b) return std::unexpected(b.error());
        std::size_t n = 0;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // A break inside a case leaves only the switch, so a failure is kept here and returned
            // by the test after it.
            kelvra::Result<void> ok;
            switch (n) {
            case 0: {
                auto p = read_points(r);
                if (p) s.points = std::move(*p); else ok = std::unexpected(p.error());
                break;
            }
            case 1: {
                auto c = read_color(r);
                if (c) s.color = *c; else ok = std::unexpected(c.error());
                break;
            }
            case 2: {
                auto w = read_width(r);
                if (w) s.width = *w; else ok = std::unexpected(w.error());
                break;
            }
            // The fourth element arrives with n at 3, so the length reported is 4.
            default: return std::unexpected(r.invalid_length(n + 1, "struct Stroke", 3));
            }
            if (!ok) return std::unexpected(ok.error());
            ++n;
        }
        // An array that ends early lands here: points and color alone stop with n at 2 and are
        // refused.
        if (n != 3) return std::unexpected(r.invalid_length(n, "struct Stroke", 3));
        return s;
    }
    if (auto b = r.begin_object("struct Stroke"); !b) return std::unexpected(b.error());
    // One flag per entry of kKeys, in the same order. It serves twice: to refuse a repeated key
    // and, after the loop, to find a missing one.
    std::array<bool, 3> seen{};
    for (;;) {
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        static constexpr std::array<std::string_view, 3> kKeys{"points", "color", "width"};
        auto at = std::find(kKeys.begin(), kKeys.end(), key);
        if (at == kKeys.end()) {
            // The value of an unknown key still has to be consumed, or the next call to next_key
            // would begin at that value.
            if (auto skipped = r.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        // This index picks both the flag and the branch below, so the order of kKeys and of the
        // branches must agree: 0 points, 1 color, 2 width.
        const auto i = static_cast<std::size_t>(at - kKeys.begin());
        // Tested before the value is read, so a second value never overwrites the first.
        if (seen[i]) return std::unexpected(r.error_at(r.key_end(), fmt::format(fmt::runtime(json::fmt_text::kDuplicateField), kKeys[i])));
        seen[i] = true;
        if (i == 0) {
            auto p = read_points(r);
            if (!p) return std::unexpected(p.error());
            s.points = std::move(*p);
        } else if (i == 1) {
            auto c = read_color(r);
            if (!c) return std::unexpected(c.error());
            s.color = *c;
        } else {
            auto w = read_width(r);
            if (!w) return std::unexpected(w.error());
            s.width = *w;
        }
    }
    static constexpr std::array<std::string_view, 3> kKeys{"points", "color", "width"};
    // Reports the first gap in kKeys order, so an empty object is told that points is missing.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!seen[i]) return std::unexpected(r.error(fmt::format(fmt::runtime(json::fmt_text::kMissingField), kKeys[i])));
    }
    return s;
}

// An absent header gives an empty view, which is_json_type refuses, so a request without a content
// type gets 415. The view points into the request and must not outlive it.
std::string_view header(const net::Request& request, http::field name) {
    auto it = request.find(name);
    return it == request.end() ? std::string_view{} : std::string_view(it->value());
}

net::Response plain(http::status status, std::string text) {
    return net::Response::text("text/plain; charset=utf-8", std::move(text), status);
}

net::Response unsupported() {
    return plain(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
}

}  // namespace

std::expected<engine::Stroke, StrokeError> read_stroke(std::string_view text) {
    // Syntax first, so a body that is not JSON at all is told apart from one that is not a stroke.
    {
        auto r = json::Reader::open(text);
        kelvra::Result<void> ok = r ? r->skip_value() : kelvra::Result<void>(std::unexpected(r.error()));
        if (ok) ok = r->finish();
        if (!ok) return std::unexpected(StrokeError{StrokeFault::NotJson, ok.error().text()});
    }
    auto r = json::Reader::open(text);
    // The first pass opened and finished this same text, so the reader is used here without a test
    // and finish is not called again.
    auto s = read_fields(*r);
    if (!s) return std::unexpected(StrokeError{StrokeFault::NotStroke, s.error().text()});
    return *s;
}

// "Application/JSON ; charset=utf-8" is cut at the semicolon, loses the space before it and is
// lower-cased, and then matches.
bool is_json_type(std::string_view type) {
    // Without a semicolon find returns npos, and substr then keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    std::string lower(type);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto slash = lower.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string_view sub = std::string_view(lower).substr(slash + 1);
    // The length test asks for something ahead of the suffix: "application/geo+json" passes,
    // "application/+json" does not.
    return lower == "application/json" || (sub.size() > 5 && sub.ends_with("+json"));
}

net::Response draw(const Remote& remote, const net::Request& request) {
    if (!is_json_type(header(request, http::field::content_type))) return unsupported();
    auto stroke = read_stroke(request.body());
    if (!stroke) {
        if (stroke.error().fault == StrokeFault::NotJson) {
            return plain(http::status::bad_request,
                         fmt::format("Failed to parse the request body as JSON: {}", stroke.error().text));
        }
        return plain(http::status::unprocessable_entity,
                     fmt::format("Failed to deserialize the JSON body into the target type: {}", stroke.error().text));
    }
    // Comes after parsing, so a malformed body is answered with 400 or 422 whatever the password.
    // Nothing is stored until this check has passed.
    if (!authorised(*remote.password, query_map(query_of(request.target())), request)) return unauthorised();
    // A line of 4096 points is kept and one of 4097 is dropped; both are answered with 204.
    if (stroke->points.size() <= kMaxStrokePoints) {
        // NaN cannot be written in JSON, so the clamp always lands in range.
        stroke->width = std::clamp(stroke->width, kMinStrokeWidth, kMaxStrokeWidth);
        remote.frames.add_stroke(std::move(*stroke));
    }
    return net::Response::of(http::status::no_content);
}

// Works from the headers alone. The type is judged first, as in draw, so an oversized body of the
// wrong type gets 415 and not 413.
net::Response draw_too_large(const net::Request& head) {
    if (!is_json_type(header(head, http::field::content_type))) return unsupported();
    return plain(http::status::payload_too_large,
                 fmt::format("Failed to buffer the request body: length limit of {} bytes exceeded", kMaxDrawBody));
}

net::Response clear(const Remote& remote, const net::Request& request) {
    if (!authorised(*remote.password, query_map(query_of(request.target())), request)) return unauthorised();
    remote.frames.clear_strokes();
    return net::Response::of(http::status::no_content);
}

}  // namespace kelvra_1::remote
