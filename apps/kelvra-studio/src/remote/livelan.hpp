#pragma once
// LiveLAN: the studio's program as HLS for any browser on the network. The HLS output writes the
// playlist and segments into the LiveLAN folder; these routes serve the player page, the folder's
// files and the HLS player script that browsers without HLS playback of their own need.

#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "kelvra/net/server.hpp"
#include "remote/pages.hpp"
#include "remote/remote.hpp"

namespace kelvra_1::remote {

// LiveLAN plays on phones over Wi-Fi: its bitrate is the settings' bitrate up to this.
inline constexpr std::uint32_t kLiveLanMaxKbps = 3000;

// Switching LiveLAN on: the folder goes with everything in it (links removed, never followed; errors
// ignored), then an HLS output of the program (master bus) starts into it at the settings' size and
// rate with the bitrate capped. The output's id, or why it did not start.
kelvra::Result<std::uint64_t> start_livelan(engine::Engine& engine, const std::filesystem::path& dir,
                                            kelvra_media::output::OutputSettings settings);

// Whether `name` may be read from the LiveLAN folder: at least 3 bytes, ending in ".ts" or ".m3u8"
// (byte for byte), holding no "/", "\", ":", "..", control byte or DEL, so it can only name a file
// directly inside the folder.
bool livelan_name_allowed(std::string_view name);

// The playlist as a password-protected server hands it out: every segment line gets "?key=" and the
// percent-encoded password, since players resolve segment names against the playlist's address
// without its query. Other lines stay as they are.
std::string playlist_with_key(std::string_view playlist, std::string_view password);

// The embedded HLS player script, byte for byte as installed, and its subresource-integrity value
// ("sha384-" and the base64 digest).
std::string_view hls_js();
const std::string& hls_js_integrity();

std::string livelan_page(const Lookup& lookup);

// GET /livelan: the player page.
kelvra::net::Response livelan(const kelvra::net::Request& request);
// GET /livelan/{file}, `segment` being the raw path segment. Reads the whole file (call it where
// blocking is allowed): 200 with the bytes, its type and no-store; 404 with an empty body for a refused
// name, a missing file, a link, a folder or a read error; 401 when a password is set and not given.
kelvra::net::Response livelan_file(const Remote& remote, const kelvra::net::Request& request,
                                   std::string_view segment);
// GET /hls.min.js.
kelvra::net::Response hls_js_file(const kelvra::net::Request& request);

}  // namespace kelvra_1::remote
