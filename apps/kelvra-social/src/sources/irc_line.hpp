#pragma once
// The IRC pieces the IRC and Twitch chat readers share: the server address, the channel list, one
// parsed chat line and the comment offer it becomes.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/comment.hpp"

namespace kelvra_4::sources {

struct IrcServer {
    std::string host;  // never empty; no blanks, '/' or control characters
    std::uint16_t port = 6697;
    bool tls = true;
    bool operator==(const IrcServer&) const = default;
};

// "[ircs://|irc://]host[:port]" with trailing slashes ignored; none when it does not parse. Without a
// scheme the connection is TLS unless the port is one of the plain ports 6665 to 6669. A control
// character anywhere makes it invalid, as it could end the line it is written into.
std::optional<IrcServer> parse_irc_server(std::string_view text);

// The channels of a text split at ',' and ' ': trimmed, empty pieces and pieces holding a control
// character dropped, '#' put in front unless a piece starts with '#' or '&'.
std::vector<std::string> irc_channels(std::string_view text);

// One message to a channel.
struct IrcLine {
    std::string user;    // the sender's nick, lower-cased
    std::string author;  // the display-name tag, or the nick as sent
    std::string text;    // "* " and the action for an action message
    std::optional<std::string> id;  // the id tag
    bool operator==(const IrcLine&) const = default;
};

// A PRIVMSG to a channel, optionally with tags; none for anything else (private messages, notices,
// CTCP requests other than actions).
std::optional<IrcLine> parse_irc_line(std::string_view line);

// The command word of a line, after its tags ("@...") and prefix (":..."); empty when there is none.
std::string_view irc_command(std::string_view line);

// Ids for chat lines that carry none; one counter for every IRC and Twitch reader of the process.
inline std::atomic<std::uint64_t> IRC_GENERATED_ID{0};

// The offer for a parsed line: id "<platform>:<id tag>", else "<platform>:#<next generated number>".
model::Incoming irc_incoming(model::Platform platform, IrcLine line);

}  // namespace kelvra_4::sources
