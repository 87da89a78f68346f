/*
 * Starts an HLS output into a folder and serves that folder over HTTP, along with a player page
 * and the embedded script it may load. A file request passes the password check, the decoding of
 * its name, the name rules and a read that refuses links before its bytes go out. Playlists are
 * rewritten on the way when a password is set, because the segment requests that follow are
 * checked for it as well.
 */
#include "remote/livelan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include <openssl/evp.h>

#include "kelvra/core/percent.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/net/embedded.hpp"
#include "remote/api.hpp"
#include "remote/query.hpp"

namespace kelvra_1::remote {

// Generated from the installed player script by the build.
std::span<const kelvra::net::EmbeddedFile> livelan_files();

namespace net = kelvra::net;
namespace http = net::http;

namespace {

// Far above a segment (about 2 s at up to 3000 kbit/s), so only a stray file is refused.
constexpr std::size_t kMaxFile = std::size_t{64} << 20;

constexpr std::string_view kStyle =
    "<style>#v{width:100%;max-width:1280px;background:#000;border-radius:8px}</style>";

// The browser plays HLS itself when it can; otherwise the player script, checked against its hash,
// feeds the video element.
constexpr std::string_view kScript = R"(const v = document.getElementById("v");
const src = q("/livelan/live.m3u8");
if (v.canPlayType("application/vnd.apple.mpegurl")) {
  v.src = src;
} else {
  const s = document.createElement("script");
  s.src = "/hls.min.js";
  s.integrity = HLS_INTEGRITY;
  s.crossOrigin = "anonymous";
  s.addEventListener("load", () => {
    const hls = new Hls();
    hls.loadSource(src);
    hls.attachMedia(v);
  });
  document.head.append(s);
}
)";

// Gives an empty string when the digest fails, without the "sha384-" prefix.
std::string integrity_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha384(), nullptr) != 1) return {};
    // Base64 turns each 3 bytes into 4 characters, so the 48 bytes of SHA-384 need 64. The extra
    // byte is for the zero that EVP_EncodeBlock writes at the end, and the resize to n cuts it off
    // again.
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(size));
    b64.resize(static_cast<std::size_t>(n));
    return "sha384-" + b64;
}

// Closes the descriptor on each way out of read_regular; a negative value means that nothing was
// opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole file, if it is a regular file reached without following a link.
std::optional<std::string> read_regular(const std::filesystem::path& path) {
    // O_NOFOLLOW makes open fail when the last part of the path is a link, and O_NONBLOCK keeps it
    // from waiting on a FIFO that has no writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    // Asks about the open descriptor and not the path, so the answer holds for the very file that
    // is read below.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFile) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        // A signal arriving before any data is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // The file may grow after fstat, as an output writes into this folder, so the limit is
        // applied again to what has really been read.
        if (out.size() + static_cast<std::size_t>(n) > kMaxFile) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

net::Response not_found() { return net::Response::of(http::status::not_found); }

}  // namespace

kelvra::Result<std::uint64_t> start_livelan(engine::Engine& engine, const std::filesystem::path& dir,
                                            kelvra_media::output::OutputSettings settings) {
    // Has to come before the output starts: files of an earlier run would otherwise lie among the
    // new ones, and a later removal would delete the new ones.
    kelvra::platform::remove_tree(dir);
    // 5000 kbit/s becomes 3000, while 2000 stays 2000.
    settings.bitrate_kbps = std::min(settings.bitrate_kbps, kLiveLanMaxKbps);
    return engine.start_output_with(kelvra_media::output::Hls{dir}, settings, engine::feed::Program{}, 0);
}

bool livelan_name_allowed(std::string_view name) {
    if (name.size() < 3) return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        // Where char is signed, the bytes of a UTF-8 name are negative and would count as below
        // 0x20 without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return name.ends_with(".ts") || name.ends_with(".m3u8");
}

// Works line by line. With the password "abc" the line "seg1.ts" becomes "seg1.ts?key=abc", while
// empty lines and those starting with "#" are copied as they are.
std::string playlist_with_key(std::string_view playlist, std::string_view password) {
    const std::string suffix = "?key=" + kelvra::percent_encode(password);
    std::string out;
    // Room for 64 lines with a key. This is only an estimate to save reallocations; a longer
    // playlist still works.
    out.reserve(playlist.size() + 64 * suffix.size());
    while (!playlist.empty()) {
        const auto end = playlist.find('\n');
        std::string_view line = playlist.substr(0, end);
        // The carriage return is taken off first and put back after the suffix, or in a CRLF
        // playlist the key would land behind it.
        const bool cr = line.ends_with('\r');
        if (cr) line.remove_suffix(1);
        out += line;
        if (!line.empty() && !line.starts_with('#')) out += suffix;
        if (cr) out += '\r';
        // A last line without a newline ends the loop here, and none is added.
        if (end == std::string_view::npos) break;
        out += '\n';
        playlist.remove_prefix(end + 1);
    }
    return out;
}

std::string_view hls_js() {
    auto file = net::find_embedded(livelan_files(), "hls.min.js");
    return file ? file->data : std::string_view();
}

// Hashed on the first call and kept; the language makes this initialisation run once even when
// several threads arrive together.
const std::string& hls_js_integrity() {
    static const std::string value = integrity_of(hls_js());
    return value;
}

std::string livelan_page(const Lookup& lookup) {
    const std::string body = fmt::format(R"({}<video id="v" controls autoplay muted playsinline></video>)", kStyle);
    // The constant has to stand ahead of kScript, which reads it when it sets up the script
    // element.
    const std::string script =
        fmt::format("const HLS_INTEGRITY = {};\n{}", js_string(hls_js_integrity()), kScript);
    return page(lookup, "LiveLAN", body, script);
}

net::Response livelan(const net::Request&) {
    return net::Response::text("text/html; charset=utf-8", livelan_page(current_lookup()));
}

net::Response livelan_file(const Remote& remote, const net::Request& request, std::string_view segment) {
    if (!authorised(*remote.password, query_map(query_of(request.target())), request)) return unauthorised();
    auto name = decode_segment(segment);
    // The rules are applied to the decoded name, so a slash written as %2F is seen. An empty
    // folder path is refused because joining it with the name would give a path relative to the
    // working directory.
    if (!name || !livelan_name_allowed(*name) || remote.livelan.empty()) return not_found();
    auto bytes = read_regular(remote.livelan / *name);
    if (!bytes) return not_found();
    // The name rules let only two endings through, so whatever is not a playlist is a ".ts"
    // segment.
    const bool playlist = name->ends_with(".m3u8");
    if (playlist) {
        const std::string password = *remote.password->lock();
        // With no password set, the playlist goes out byte for byte as it was read.
        if (!password.empty()) *bytes = playlist_with_key(*bytes, password);
    }
    auto r = net::Response::text(playlist ? "application/vnd.apple.mpegurl" : "video/mp2t", std::move(*bytes));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

net::Response hls_js_file(const net::Request&) {
    const std::string_view bytes = hls_js();
    if (bytes.empty()) return not_found();
    return net::Response::view("text/javascript; charset=utf-8", bytes);
}

}  // namespace kelvra_1::remote
