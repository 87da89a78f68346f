#pragma once
// The call program's lasting settings: one record, `CallConfig`, stored whole as `call-settings.json`
// in the settings folder, and the addresses derived from it (the host's signalling address, the ICE
// list, the guests' invite base and links).
//
// JSON: an object with the 18 keys in declaration order (or an array of up to 18 values in that
// order); a missing key takes its default, an unknown one is skipped and not written back, a repeated
// key, a wrong type or an out-of-range integer makes the whole file unusable. `secret` and `turn_pass`
// are stored protected for this user (kelvra::protect) and held in plain form in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvra/call_signal/messages.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/source_kind.hpp"

namespace kelvra_2::call {

using kelvra_call_signal::IceServer;
using kelvra_media::input::SourceKind;

inline constexpr std::size_t kSlots = 8;

// Where the signalling routes are served: by this program on the local network, or by a call server.
enum class ServerMode : std::uint8_t { Local, Relay };

// Picture quality sent to and asked of a guest.
enum class Quality : std::uint8_t { Low, Standard, High };

namespace feed {
struct Shared {
    bool operator==(const Shared&) const = default;
};
// The picture of the guest in this slot; a number past the last slot gives black.
struct Guest {
    std::uint8_t slot = 0;
    bool operator==(const Guest&) const = default;
};
struct Multiview {
    bool operator==(const Multiview&) const = default;
};
struct Off {
    bool operator==(const Off&) const = default;
};
}  // namespace feed

// Which picture a guest is sent.
using ReturnFeed = std::variant<feed::Shared, feed::Guest, feed::Multiview, feed::Off>;

struct SlotSettings {
    ReturnFeed feed = feed::Shared{};
    bool hears_show = true;
    Quality quality = Quality::Standard;
    std::string name;  // blank: the guest's own name is shown

    bool operator==(const SlotSettings&) const = default;
};

// The Videos folder, else the home folder, else "."; asked anew on every call.
std::filesystem::path default_record_dir();

struct CallConfig {
    ServerMode mode = ServerMode::Local;
    std::uint16_t port = 8443;
    std::string relay_url;
    std::string room;    // blank only until normalise()
    std::string secret;  // a secret; blank only until normalise()
    std::vector<std::string> tokens;
    std::string turn_url;
    std::string turn_user;
    std::string turn_pass;  // a secret
    bool srt_enabled = true;
    std::uint16_t srt_base_port = 9001;
    SourceKind return_source = SourceKind::TestPattern{};
    std::optional<std::string> microphone;  // none: no talkback microphone
    std::vector<float> volumes;
    std::vector<SlotSettings> slot_settings;
    bool waiting_room = true;
    bool full_hd = false;
    std::filesystem::path record_dir = default_record_dir();

    // The defaults, with a new room, secret and tokens on every call.
    static CallConfig defaults();

    struct Loaded;
    // The settings to start with: the file's record, normalised, or the defaults when there is no
    // settings folder or no usable file. A file that cannot be used is kept aside as
    // "call-settings.json.bad-<time>" with one warning. Never writes the settings file itself.
    static Loaded load();

    // Brings `tokens`, `volumes` and `slot_settings` to exactly 8 entries and gives a blank room,
    // secret or token a fresh random value (a blank secret could not join a room, a blank token would
    // be a dead link). True when anything was generated: the record must then be saved at once, or the
    // invite links would change at the next start.
    bool normalise();

    // The text of the settings file: pretty JSON in key order, secrets protected. Fails for a path
    // that is not UTF-8 or when the secrets cannot be protected.
    kelvra::Result<std::string> encode() const;

    // Hands the whole record to the settings file's writer and returns at once. A record that cannot
    // be encoded leaves the file as it is, with one warning.
    void save(kelvra::files::SettingsWriter& writer) const;

    // ---- addresses, derived anew on every call

    // The WebSocket address on which the host's own client joins the room.
    std::string signal_url() const;
    // STUN first, then the TURN server when `turn_url` is not blank.
    std::vector<IceServer> ice_servers() const;
    // The address guests open, always ending in "/".
    std::string invite_base() const;
    // The invite link of a slot (0 to 7); room and token are percent-encoded.
    std::string invite_link(std::uint8_t slot) const;

    bool operator==(const CallConfig&) const = default;
};

struct CallConfig::Loaded {
    CallConfig config;
    // A room, secret or token was generated: save before anyone sees an invite link.
    bool generated = false;
};

// `call-settings.json` in the settings folder; none when the system names no such folder.
std::optional<std::filesystem::path> config_path();

// The writer of the settings file (mode 0600, its folder 0700); none without a settings folder.
std::optional<kelvra::files::SettingsWriter> config_writer();

// The machine's address toward the internet in dotted form; none without a route (loopback counts
// as none).
std::optional<std::string> lan_ip();

}  // namespace kelvra_2::call

namespace kelvra::json {

template <>
struct Enum<kelvra_2::call::ServerMode> {
    static constexpr std::array<std::string_view, 2> names{"Local", "Relay"};
};

template <>
struct Enum<kelvra_2::call::Quality> {
    static constexpr std::array<std::string_view, 3> names{"Low", "Standard", "High"};
};

// A guest's slot number, written bare: {"Guest": 3}.
template <>
struct Codec<kelvra_2::call::feed::Guest> {
    static Result<void> read(Reader& r, kelvra_2::call::feed::Guest& out) {
        auto v = r.read_int<std::uint8_t>();
        if (!v) return std::unexpected(std::move(v.error()));
        out.slot = *v;
        return {};
    }
    static Result<void> write(Writer& w, const kelvra_2::call::feed::Guest& v) {
        w.integer(v.slot);
        return {};
    }
};

template <>
struct Union<kelvra_2::call::ReturnFeed> {
    static constexpr std::string_view name = "ReturnFeed";
    static constexpr std::array variants{unit_variant("Shared"), newtype_variant("Guest"), unit_variant("Multiview"),
                                         unit_variant("Off")};
};

template <>
struct Record<kelvra_2::call::SlotSettings> {
    using T = kelvra_2::call::SlotSettings;
    static constexpr std::string_view name = "struct SlotSettings";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::tuple{field("feed", &T::feed, defaulted), field("hears_show", &T::hears_show, defaulted),
                   field("quality", &T::quality, defaulted), field("name", &T::name, defaulted)};
};

// A missing key keeps the default-constructed record's value; blank room, secret and token lists are
// filled by normalise().
template <>
struct Record<kelvra_2::call::CallConfig> {
    using T = kelvra_2::call::CallConfig;
    static constexpr std::string_view name = "struct CallConfig";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::tuple{
        field("mode", &T::mode, defaulted),
        field("port", &T::port, defaulted),
        field("relay_url", &T::relay_url, defaulted),
        field("room", &T::room, defaulted),
        field("secret", &T::secret, defaulted),
        field("tokens", &T::tokens, defaulted),
        field("turn_url", &T::turn_url, defaulted),
        field("turn_user", &T::turn_user, defaulted),
        field("turn_pass", &T::turn_pass, defaulted),
        field("srt_enabled", &T::srt_enabled, defaulted),
        field("srt_base_port", &T::srt_base_port, defaulted),
        field("return_source", &T::return_source, defaulted),
        field("microphone", &T::microphone, defaulted),
        field("volumes", &T::volumes, defaulted),
        field("slot_settings", &T::slot_settings, defaulted),
        field("waiting_room", &T::waiting_room, defaulted),
        field("full_hd", &T::full_hd, defaulted),
        field("record_dir", &T::record_dir, defaulted)};
};

}  // namespace kelvra::json
