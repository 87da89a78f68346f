/*
 * Takes IRC text apart by narrowing string views, copying only the parts that are kept. The
 * address and channel parsers refuse control characters, while the two line readers take one
 * received line and expect tags, then prefix, then command. parse_irc_line yields the value that
 * irc_incoming turns into an offer; irc_command also answers for lines that parse_irc_line
 * rejects, such as a PING. The id counter is the only state shared between calls.
 */
#include "sources/irc_line.hpp"

#include <charconv>

#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "model/text.hpp"

namespace kelvra_4::sources {

namespace unicode = kelvra::unicode;

namespace {

bool has_control(std::string_view text) {
    bool found = false;
    unicode::for_each_char(text, [&](char32_t c, std::string_view) {
        // Each character overwrites the result, so this relies on the walk stopping when the
        // callback returns false; otherwise a later harmless character would hide the control
        // character.
        found = unicode::is_control(c);
        return !found;
    });
    return found;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    std::size_t pos = 0;
    std::size_t kept = 0;
    while (pos < end) {
        const char32_t c = unicode::next_char(text, pos);
        // The position already stands behind the character just read, so kept ends after the last
        // one that is not white space, however many bytes it has.
        if (!unicode::is_white_space(c)) kept = pos;
    }
    return text.substr(0, kept);
}

}  // namespace

std::optional<IrcServer> parse_irc_server(std::string_view text) {
    if (has_control(text)) return std::nullopt;
    std::string_view rest = unicode::trim(text);
    std::optional<bool> scheme_tls;
    if (rest.starts_with("ircs://")) {
        rest.remove_prefix(7);
        scheme_tls = true;
    } else if (rest.starts_with("irc://")) {
        rest.remove_prefix(6);
        scheme_tls = false;
    }
    while (rest.ends_with('/')) rest.remove_suffix(1);

    IrcServer out;
    if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        std::string_view digits = rest.substr(colon + 1);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        // One leading '+' was dropped above, so "+6697" reads as 6697, while "++6697" and an empty
        // port fail here.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
        rest = rest.substr(0, colon);
    }
    if (rest.empty() || rest.find_first_of(" /") != std::string_view::npos) return std::nullopt;
    out.host = std::string(rest);
    // An explicit scheme wins over the port. Without one, "host:6667" is plain, and "host:7000" or
    // a bare "host" with the default 6697 is TLS.
    out.tls = scheme_tls.value_or(out.port < 6665 || out.port > 6669);
    return out;
}

std::vector<std::string> irc_channels(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(", ", start);
        // A ", " between names yields an empty piece, which is dropped: "a, &b" gives "#a" and
        // "&b". Repeated names are kept.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = unicode::trim(text.substr(start, end - start));
        if (!piece.empty() && !has_control(piece)) {
            const bool marked = piece.starts_with('#') || piece.starts_with('&');
            out.push_back(marked ? std::string(piece) : "#" + std::string(piece));
        }
        start = end + 1;
    }
    return out;
}

std::optional<IrcLine> parse_irc_line(std::string_view line) {
    std::string_view tags;
    if (line.starts_with('@')) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        tags = line.substr(1, space - 1);
        line.remove_prefix(space + 1);
    }
    if (!line.starts_with(':')) return std::nullopt;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = line.substr(1, space - 1);
    std::string_view rest = line.substr(space + 1);
    if (!rest.starts_with("PRIVMSG ")) return std::nullopt;
    rest.remove_prefix(8);
    const std::size_t mark = rest.find(" :");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view target = rest.substr(0, mark);
    if (!target.starts_with('#') && !target.starts_with('&')) return std::nullopt;  // to a nick
    std::string_view text = trim_end(rest.substr(mark + 2));
    // A prefix without '!' is taken whole as the nick. The user comes from the nick and not from
    // the display name, so a changed display name leaves the user the same.
    const std::string_view nick = prefix.substr(0, prefix.find('!'));

    IrcLine out;
    out.user = unicode::to_lower(nick);
    out.author = std::string(nick);
    std::size_t start = 0;
    while (start <= tags.size() && !tags.empty()) {
        std::size_t end = tags.find(';', start);
        if (end == std::string_view::npos) end = tags.size();
        const std::string_view tag = tags.substr(start, end - start);
        // The size check skips a tag with an empty value, so the nick stays as author. Tag values
        // cannot hold a plain space, which ends the tag section, so it arrives as "\s" and is
        // turned back here. If a tag repeats, the last one with a value wins.
        if (tag.starts_with("display-name=") && tag.size() > 13) {
            out.author = model::replace_all(std::string(tag.substr(13)), "\\s", " ");
        } else if (tag.starts_with("id=") && tag.size() > 3) {
            out.id = std::string(tag.substr(3));
        }
        start = end + 1;
    }

    // An action arrives as "ACTION waves" between two 0x01 bytes. The eight bytes removed are the
    // first marker, the word and its space, which leaves "* waves". This test must precede the
    // general 0x01 test, which would reject actions as well.
    if (text.starts_with("\x01" "ACTION ")) {
        text.remove_prefix(8);
        while (text.ends_with('\x01')) text.remove_suffix(1);
        out.text = "* " + std::string(text);
    } else if (text.starts_with('\x01')) {
        return std::nullopt;  // other CTCP requests
    } else {
        out.text = std::string(text);
    }
    return out;
}

std::string_view irc_command(std::string_view line) {
    // Tags stand before the prefix, so '@' must be tried first. "@id=1 :nick PRIVMSG #c :hi" loses
    // one word per mark and yields "PRIVMSG"; a mark with no space after it leaves no command.
    for (char mark : {'@', ':'}) {
        if (!line.starts_with(mark)) continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return {};
        line.remove_prefix(space + 1);
    }
    return line.substr(0, line.find(' '));
}

model::Incoming irc_incoming(model::Platform platform, IrcLine line) {
    // The counter moves only when the id tag is missing. Its atomic increment gives readers on
    // different threads different numbers, and the '#' marks the number as generated.
    std::string id = line.id ? fmt::format("{}:{}", model::name(platform), *line.id)
                             : fmt::format("{}:#{}", model::name(platform), IRC_GENERATED_ID.fetch_add(1));
    return model::Incoming{.id = std::move(id),
                           .user = std::move(line.user),
                           .author = std::move(line.author),
                           .text = std::move(line.text)};
}

}  // namespace kelvra_4::sources
