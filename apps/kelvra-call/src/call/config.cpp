/*
 * Loads, repairs, encodes and saves the call settings, and derives the signalling, ICE and invite
 * addresses from them. Data comes in through load(), which reads the file, opens the two protected
 * values and then runs normalise(), so later code can index all slots and finds no blank room,
 * secret or token. It goes out through save(), which has encode() seal a copy and passes the text
 * to the writer. The address methods keep no state: signal_url() in Relay mode and invite_link()
 * both build on invite_base(), so its trailing slash matters to both.
 */
#include "call/config.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "kelvra/call_signal/helpers.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/protect.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/json/settings_file.hpp"
#include "kelvra/net/lan.hpp"

namespace kelvra_2::call {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kelvra_2::call";
constexpr std::string_view kFileName = "call-settings.json";
constexpr std::string_view kSecretSetting = "room secret";
constexpr std::string_view kTurnPassSetting = "TURN password";

// The cut lengths are upper bounds: substr from 0 gives the whole token when it is shorter.
std::string new_room() { return kelvra_call_signal::random_token().substr(0, 12); }
std::string new_secret() { return kelvra_call_signal::random_token(); }
std::string new_token() { return kelvra_call_signal::random_token().substr(0, 16); }

// Reads the file; none when there is nothing usable (no file, or one kept aside).
// A protected value gives its secret, a plain one is taken as it stands (the next save protects it);
// one that cannot be opened here (another user's key, a lost key) reads as empty and is named.
std::string open_secret(const std::string& stored, std::string_view setting, std::vector<std::string_view>& lost) {
    // Plain text passes through unchanged, so a password typed into the file by hand still works.
    if (!kelvra::protect::is_protected(stored)) return stored;
    auto plain = kelvra::protect::unseal(stored);
    if (plain) return std::move(*plain);
    // The list keeps only a view of the name, so callers must pass text that outlives it, as the
    // constants above do.
    lost.push_back(setting);
    return {};
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    // All-blank input has no first character and must leave here, since the length below would be
    // meaningless. For " ab " first is 1 and last is 2, giving length 2.
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

void replace_first(std::string& s, std::string_view from, std::string_view to) {
    if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

fs::path default_record_dir() {
    if (auto videos = kelvra::platform::videos_dir()) return *videos;
    // An empty HOME counts as unset; it would otherwise give an empty path.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return ".";
}

CallConfig CallConfig::defaults() {
    CallConfig c;
    c.normalise();
    return c;
}

bool CallConfig::normalise() {
    bool generated = false;
    // Cut before filling: a blank ninth token is dropped and does not count as generated. With 3
    // tokens, one of them blank, the loop fills one, the next adds 5, and the result is true.
    if (tokens.size() > kSlots) tokens.resize(kSlots);
    for (auto& t : tokens) {
        if (t.empty()) {
            t = new_token();
            generated = true;
        }
    }
    while (tokens.size() < kSlots) {
        tokens.push_back(new_token());
        generated = true;
    }
    // Entries already there are kept. Filling these two does not count as generated, because the
    // same defaults come back at the next load.
    volumes.resize(kSlots, 1.0f);
    slot_settings.resize(kSlots);
    if (room.empty()) {
        room = new_room();
        generated = true;
    }
    if (secret.empty()) {
        secret = new_secret();
        generated = true;
    }
    return generated;
}

std::optional<fs::path> config_path() {
    auto dir = kelvra::platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / kFileName;
}

std::optional<kelvra::files::SettingsWriter> config_writer() {
    auto path = config_path();
    if (!path) return std::nullopt;
    return std::optional<kelvra::files::SettingsWriter>(std::in_place, *path,
                                                        kelvra::files::WriteOptions{.mode = 0600, .dir_mode = 0700});
}

CallConfig::Loaded CallConfig::load() {
    auto path = config_path();
    auto read = path ? kelvra::json::read_settings_file<CallConfig>(*path) : std::nullopt;
    if (!read) {
        Loaded out;
        out.generated = out.config.normalise();
        return out;
    }
    Loaded out{std::move(*read), false};
    std::vector<std::string_view> lost;
    // Both values are opened before normalise() runs. A room secret that could not be opened is
    // blank by then and gets a fresh value with `generated` set; a lost TURN password just stays
    // blank.
    out.config.secret = open_secret(out.config.secret, kSecretSetting, lost);
    out.config.turn_pass = open_secret(out.config.turn_pass, kTurnPassSetting, lost);
    if (!lost.empty()) {
        kelvra::log::get(kLogTarget)->warn("{}: the {} could not be opened with this user's key and {} not used",
                                           path->string(), fmt::join(lost, " and the "),
                                           lost.size() == 1 ? "is" : "are");
    }
    out.generated = out.config.normalise();
    return out;
}

kelvra::Result<std::string> CallConfig::encode() const {
    // Sealing works on a copy, so the live record keeps its plain values. Either failure returns
    // before any text is made, so a secret is never written out unsealed as a fallback.
    CallConfig stored = *this;
    auto secret_sealed = kelvra::protect::seal(secret);
    if (!secret_sealed) return std::unexpected(std::move(secret_sealed.error()).context(std::string(kSecretSetting)));
    stored.secret = std::move(*secret_sealed);
    auto pass_sealed = kelvra::protect::seal(turn_pass);
    if (!pass_sealed) return std::unexpected(std::move(pass_sealed.error()).context(std::string(kTurnPassSetting)));
    stored.turn_pass = std::move(*pass_sealed);
    return kelvra::json::write_pretty(stored);
}

void CallConfig::save(kelvra::files::SettingsWriter& writer) const {
    auto text = encode();
    if (!text) {
        kelvra::log::get(kLogTarget)->warn("the settings were not saved to {}: {}", writer.path().string(),
                                           text.error().text());
        return;
    }
    writer.save(std::move(*text));
}

std::string CallConfig::signal_url() const {
    // With port 8443 guests are sent to 8443, while the host's own client uses 8444 over loopback.
    if (mode == ServerMode::Local) {
        // The embedded server's plain listener; a port without a neighbour (65535) wraps to 0 and is
        // refused by the network start before anything connects.
        return fmt::format("ws://127.0.0.1:{}/ws", static_cast<std::uint16_t>(port + 1));
    }
    std::string b = invite_base();
    replace_first(b, "https://", "wss://");
    replace_first(b, "http://", "ws://");
    b += "ws";
    return b;
}

std::vector<IceServer> CallConfig::ice_servers() const {
    auto out = kelvra_call_signal::default_ice_servers();
    // A turn_url of spaces only counts as blank and adds no entry.
    if (auto t = trim(turn_url); !t.empty())
        out.push_back(IceServer{.urls = {std::string(t)}, .username = turn_user, .credential = turn_pass});
    return out;
}

std::string CallConfig::invite_base() const {
    if (mode == ServerMode::Local) {
        // Without a LAN address the link names localhost and so opens only on this machine.
        auto ip = lan_ip();
        return fmt::format("https://{}:{}/", ip ? *ip : std::string("localhost"), port);
    }
    std::string t(trim(relay_url));
    if (t.find("://") == std::string::npos) t.insert(0, "https://");
    if (t.empty() || t.back() != '/') t += '/';
    return t;
}

std::string CallConfig::invite_link(std::uint8_t slot) const {
    // A slot past the tokens gives a link with an empty "t=" instead of reading out of bounds.
    const std::string& token = slot < tokens.size() ? tokens[slot] : std::string();
    return fmt::format("{}?r={}&s={}&t={}", invite_base(), kelvra::percent_encode(room), slot,
                       kelvra::percent_encode(token));
}

std::optional<std::string> lan_ip() { return kelvra::net::lan_ip(); }

}  // namespace kelvra_2::call
