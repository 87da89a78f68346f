#pragma once
// Still pictures: the one decoder of the library (PNG, JPEG, GIF's first frame, BMP, WebP's first
// frame) with one limit policy, the "contain" fit, and the PNG writer. Picture paths can come from
// data feeds and project files, so a file is read only when it is a regular file, and a header that
// declares a huge picture is refused before anything is allocated.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::picture {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

enum class Format { Png, Jpeg, Gif, Bmp, WebP };

// The format the leading bytes announce.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);
// The format a file name's extension suggests (letter case ignored).
std::optional<Format> format_of_extension(const std::filesystem::path& path);
// Files that lists show as pictures: png, jpg, jpeg, bmp, gif, webp, in any letter case.
bool is_picture_path(const std::filesystem::path& path);

// The picture as straight-alpha RGBA. The leading bytes choose the decoder; `hint` (from a file name)
// only chooses whose words explain bytes that announce no known format.
kelvra::Result<frame::Frame> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                                  std::optional<Format> hint = std::nullopt);
// The same from a file, opened without blocking and read only when it is a regular file no larger than
// kMaxFileBytes. Errors read "<path>: <reason>".
kelvra::Result<frame::Frame> decode_picture(const std::filesystem::path& path);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// The "contain" fit of a width x height picture into a box: the scale is the smaller of the two
// ratios (the other one when a ratio is not a number), each scaled side is truncated, raised to at
// least 2 and rounded down to an even number.
Size contain(std::uint32_t width, std::uint32_t height, float box_width, float box_height);

// An 8-bit RGBA PNG of the frame (an empty frame is an error).
kelvra::Result<std::string> encode_png(const frame::Frame& frame);
// encode_png written atomically to path. The folder must exist unless `create_folders` is set.
kelvra::Result<void> write_png(const std::filesystem::path& path, const frame::Frame& frame,
                               bool create_folders = false);

}  // namespace kelvra_media::picture
