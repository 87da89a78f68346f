#pragma once
// The signalling protocol: what hosts and guests send the server (ClientMessage), what the server sends
// them (ServerMessage), and the records inside (SlotToken, IceServer). One message is one compact JSON
// object per WebSocket text message, tagged by its member "type".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvra/core/error.hpp"
#include "kelvra/json/value.hpp"

namespace kelvra::json {
class Writer;
}

namespace kelvra_call_signal {

// One guest slot that may join, with the token its invite link carries.
struct SlotToken {
    std::uint8_t slot = 0;
    std::string token;

    std::string serialize() const;
    void write(kelvra::json::Writer& w) const;
    bool operator==(const SlotToken&) const = default;
};

// One STUN or TURN server, in the shape a browser takes as an ICE server entry.
struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    std::string serialize() const;
    void write(kelvra::json::Writer& w) const;
    bool operator==(const IceServer&) const = default;
};

struct ClientMessage {
    struct HostJoin {
        std::string room;
        std::string secret;
        std::vector<SlotToken> slots;
        std::vector<IceServer> ice_servers;
        bool operator==(const HostJoin&) const = default;
    };
    struct GuestJoin {
        std::string room;
        std::uint8_t slot = 0;
        std::string token;
        std::string name;
        bool operator==(const GuestJoin&) const = default;
    };
    struct Signal {
        std::uint8_t slot = 0;
        kelvra::json::Value payload;
        bool operator==(const Signal&) const = default;
    };
    struct Kick {
        std::uint8_t slot = 0;
        bool reject = false;
        bool operator==(const Kick&) const = default;
    };
    struct Chat {
        std::uint8_t slot = 0;
        std::string text;
        bool operator==(const Chat&) const = default;
    };
    using Kind = std::variant<HostJoin, GuestJoin, Signal, Kick, Chat>;

    Kind kind;

    // Exactly one valid client message (object or positional array form), or a failure. The failure's
    // text is for debugging only; callers treat every failure alike.
    static kelvra::Result<ClientMessage> deserialize(std::string_view text);
    // Compact JSON, "type" first and then every field in declaration order.
    std::string serialize() const;

    bool operator==(const ClientMessage&) const = default;
};

struct ServerMessage {
    struct HostReady {
        bool operator==(const HostReady&) const = default;
    };
    struct GuestReady {
        std::vector<IceServer> ice_servers;
        bool host_online = false;
        bool operator==(const GuestReady&) const = default;
    };
    struct GuestJoined {
        std::uint8_t slot = 0;
        std::string name;
        bool operator==(const GuestJoined&) const = default;
    };
    struct GuestLeft {
        std::uint8_t slot = 0;
        bool operator==(const GuestLeft&) const = default;
    };
    struct HostOnline {
        bool operator==(const HostOnline&) const = default;
    };
    struct HostLeft {
        bool operator==(const HostLeft&) const = default;
    };
    struct Kicked {
        bool operator==(const Kicked&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    struct Signal {
        std::uint8_t slot = 0;
        kelvra::json::Value payload;
        bool operator==(const Signal&) const = default;
    };
    struct Chat {
        std::uint8_t slot = 0;
        std::string text;
        bool operator==(const Chat&) const = default;
    };
    struct Error {
        std::string code;
        bool operator==(const Error&) const = default;
    };
    using Kind = std::variant<HostReady, GuestReady, GuestJoined, GuestLeft, HostOnline, HostLeft, Kicked,
                              Rejected, Signal, Chat, Error>;

    Kind kind;

    static kelvra::Result<ServerMessage> deserialize(std::string_view text);
    std::string serialize() const;
    // Appends the compact JSON to `out`.
    void serialize_into(std::string& out) const;

    bool operator==(const ServerMessage&) const = default;
};

// The "error" codes the server answers with.
namespace codes {
inline constexpr std::string_view kBadMessage = "bad-message";
inline constexpr std::string_view kNotAllowed = "not-allowed";
inline constexpr std::string_view kRoomTaken = "room-taken";
inline constexpr std::string_view kNoRoom = "no-room";
inline constexpr std::string_view kBadLink = "bad-link";
}  // namespace codes

}  // namespace kelvra_call_signal
