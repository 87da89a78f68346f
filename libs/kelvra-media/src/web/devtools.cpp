#include "kelvra/media/web/devtools.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace kelvra_media::input {

namespace {

// Screenshots come at the input's size; these only keep a hostile or broken peer from asking for
// gigabytes.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

bool valid_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

std::optional<Endpoint> parse_ws_url(std::string_view url, std::uint16_t port) {
    constexpr std::string_view scheme = "ws://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    auto slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto authority = url.substr(0, slash);
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = authority.substr(0, colon);
    auto port_text = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || value != port) {
        return std::nullopt;
    }
    auto target = url.substr(slash);
    if (!valid_target(target)) return std::nullopt;
    return Endpoint{std::string(host), port, std::string(target)};
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool size_ok(std::uint64_t w, std::uint64_t h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

kelvra::Result<frame::Frame> decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return kelvra::failf("PNG: {}", image.message);
    }
    if (!size_ok(image.width, image.height)) {
        png_image_free(&image);
        return kelvra::fail("PNG: picture too large");
    }
    image.format = PNG_FORMAT_RGBA;
    frame::Frame f;
    f.width = image.width;
    f.height = image.height;
    f.data.resize(frame::Frame::byte_len(f.width, f.height));
    if (!png_image_finish_read(&image, nullptr, f.data.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return kelvra::failf("PNG: {}", why);
    }
    return f;
}

kelvra::Result<frame::Frame> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), &tjDestroy);
    if (!tj) return kelvra::fail("JPEG: cannot start the decoder");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                            &colorspace) != 0) {
        return kelvra::failf("JPEG: {}", tjGetErrorStr2(tj.get()));
    }
    if (w <= 0 || h <= 0 || !size_ok(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
        return kelvra::fail("JPEG: picture too large");
    }
    frame::Frame f;
    f.width = static_cast<std::uint32_t>(w);
    f.height = static_cast<std::uint32_t>(h);
    f.data.resize(frame::Frame::byte_len(f.width, f.height));
    if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), f.data.data(), w, 0, h,
                      TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0) {
        return kelvra::failf("JPEG: {}", tjGetErrorStr2(tj.get()));
    }
    return f;
}

}  // namespace

std::optional<Endpoint> pick_endpoint(std::string_view list_body, std::uint16_t port) {
    auto doc = nlohmann::json::parse(list_body, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    for (const auto& target : doc) {
        if (!target.is_object()) continue;
        auto type = target.find("type");
        if (type == target.end() || !type->is_string() || type->get_ref<const std::string&>() != "page") continue;
        // Only the first page counts; a page without a usable address means "not ready yet".
        auto url = target.find("webSocketDebuggerUrl");
        if (url == target.end() || !url->is_string()) return std::nullopt;
        return parse_ws_url(url->get_ref<const std::string&>(), port);
    }
    return std::nullopt;
}

std::string devtools_command(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    // nlohmann's objects keep their keys sorted, which is the order the protocol texts use.
    nlohmann::json cmd = nlohmann::json::object();
    cmd["id"] = id;
    cmd["method"] = std::string(method);
    cmd["params"] = params.is_null() ? nlohmann::json::object() : params;
    return cmd.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

kelvra::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return kelvra::fail("base64: length is not a multiple of 4");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return kelvra::fail("base64: data after padding");
            v[k] = base64_value(c);
            if (v[k] < 0) return kelvra::fail("base64: invalid character");
        }
        std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

kelvra::Result<frame::Frame> decode_screenshot(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t png_sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof png_sig && std::memcmp(bytes.data(), png_sig, sizeof png_sig) == 0) {
        return decode_png(bytes);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return decode_jpeg(bytes);
    return kelvra::fail("not a PNG or JPEG picture");
}

}  // namespace kelvra_media::input
