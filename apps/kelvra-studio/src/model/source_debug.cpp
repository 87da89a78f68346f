/*
 * Turns a source kind into one line of debug text and masks credentials in URLs on the way.
 * debug_write_kind picks the KindWriter overload for the variant's current alternative, which
 * writes the kind's name and fields. Fields that hold a URL go through write_url and so through
 * redact_url, which copies the text piece by piece and puts "***" in place of the user-info and of
 * listed query values.
 */
#include "model/source_debug.hpp"

#include "kelvra/json/debug_text.hpp"

namespace kelvra_1::engine {

namespace {

namespace input = kelvra_media::input;

// Folds just A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An SRT stream id carries the stream key, and the remote control's address carries its password as
// "key".
bool is_secret_param(std::string_view name) {
    // The whole name has to match, in either case: "PassPhrase" is hidden, "keyframe" is not.
    return equals_ascii_nocase(name, "passphrase") || equals_ascii_nocase(name, "password") ||
           equals_ascii_nocase(name, "streamid") || equals_ascii_nocase(name, "key");
}

void write_url(std::string& out, const std::string& url) { kelvra::debug::debug_write(out, redact_url(url)); }

void write_spec(std::string& out, const input::TitleSpec& s) {
    kelvra::debug::Fields(out, "TitleSpec")
        .field("headline", s.headline)
        .field("subline", s.subline)
        .field_with("layout", [&](std::string& o) { o += input::name(s.layout); })
        .field("text_rgb", s.text_rgb)
        .field("bar_rgba", s.bar_rgba)
        .field("accent_rgb", s.accent_rgb)
        .field("avatar", s.avatar)
        .finish();
}

// Visitor with one overload per source kind. std::visit must be callable for every alternative, so
// a kind added to the variant needs an overload here too. It holds a reference to the output and
// appends to it.
struct KindWriter {
    std::string& out;
    std::string_view name;

    kelvra::debug::Fields fields() const { return kelvra::debug::Fields(out, name); }
    // The returned callback keeps a reference to the string, so it has to run while the kind is
    // still alive; the callers here use it within the same expression.
    auto url(const std::string& u) const {
        return [&u](std::string& o) { write_url(o, u); };
    }

    void operator()(const input::source::Camera& k) const {
        fields().field("device", k.device).field("audio", k.audio).finish();
    }
    void operator()(const input::source::Microphone& k) const { fields().field("device", k.device).finish(); }
    void operator()(const input::source::File& k) const {
        fields().field("path", k.path).field("looping", k.looping).finish();
    }
    void operator()(const input::source::Stream& k) const { fields().field_with("url", url(k.url)).finish(); }
    void operator()(const input::source::Image& k) const { fields().field("path", k.path).finish(); }
    void operator()(const input::source::Color& k) const { fields().field("rgba", k.rgba).finish(); }
    void operator()(const input::source::TestPattern&) const { out += name; }
    // The alternative is the title record itself, so its own text, type name included, is nested
    // in parentheses after the kind's name.
    void operator()(const input::TitleSpec& k) const {
        out += name;
        out += '(';
        write_spec(out, k);
        out += ')';
    }
    void operator()(const input::source::DataTitle& k) const {
        fields()
            .field_with("url", url(k.url))
            .field_with("layout", [&](std::string& o) { o += input::name(k.layout); })
            .finish();
    }
    void operator()(const input::source::Template& k) const {
        fields().field("path", k.path).field("values", k.values).finish();
    }
    void operator()(const input::source::TemplateLive& k) const { fields().field_with("url", url(k.url)).finish(); }
    void operator()(const input::source::Screen&) const { out += name; }
    void operator()(const input::source::SystemAudio&) const { out += name; }
    void operator()(const input::source::Playlist& k) const {
        fields().field("items", k.items).field("image_secs", k.image_secs).field("looping", k.looping).finish();
    }
    void operator()(const input::source::Presentation& k) const { fields().field("path", k.path).finish(); }
    void operator()(const input::source::Browser& k) const {
        fields().field_with("url", url(k.url)).field("transparent", k.transparent).finish();
    }
};

}  // namespace

std::string redact_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());

    // User-info: everything before the last '@' of the authority, which ends at the first '/', '?' or '#'.
    size_t authority = 0;
    // Without "://" the authority is taken to start at the first character, so "user:pw@host" is
    // masked too.
    if (size_t scheme = url.find("://"); scheme != std::string_view::npos) authority = scheme + 3;
    size_t authority_end = url.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    // The last '@' is the separator, because a password may contain one: for "a:b@c@host" the
    // first would leave "c@host" visible.
    size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at != std::string_view::npos && at > 0) {
        out.append(url.substr(0, authority));
        out += "***";
        out.append(url.substr(authority + at, authority_end - authority - at));
    } else {
        out.append(url.substr(0, authority_end));
    }

    // Query parameters, up to the fragment.
    size_t query = url.find('?', authority_end);
    if (query == std::string_view::npos) {
        out.append(url.substr(authority_end));
        return out;
    }
    size_t fragment = url.find('#', query);
    if (fragment == std::string_view::npos) fragment = url.size();
    out.append(url.substr(authority_end, query + 1 - authority_end));
    size_t pos = query + 1;
    while (pos <= fragment) {
        size_t end = url.find('&', pos);
        // An '&' inside the fragment does not separate parameters, so the last one is cut at the
        // fragment's start.
        if (end == std::string_view::npos || end > fragment) end = fragment;
        std::string_view param = url.substr(pos, end - pos);
        size_t eq = param.find('=');
        // A parameter with no '=' or with nothing after it has no value to hide and is copied
        // unchanged.
        if (eq != std::string_view::npos && eq + 1 < param.size() && is_secret_param(param.substr(0, eq))) {
            out.append(param.substr(0, eq + 1));
            out += "***";
        } else {
            out.append(param);
        }
        if (end == fragment) break;
        out += '&';
        pos = end + 1;
    }
    out.append(url.substr(fragment));
    return out;
}

void debug_write_kind(std::string& out, const input::SourceKind& kind) {
    // std::visit throws on a variant left without a value, so such a kind adds no text.
    if (kind.valueless_by_exception()) return;
    std::visit(KindWriter{out, kind.kind_name()}, kind.variant());
}

}  // namespace kelvra_1::engine
