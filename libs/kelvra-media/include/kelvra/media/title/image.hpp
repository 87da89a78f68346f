#pragma once
// Picture files of Image layers: PNG and JPEG decoded to RGBA, and PNG written for exports and tools.

#include <cstdint>
#include <filesystem>
#include <string>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::title {

// Pictures whose header declares a larger side or more pixels are refused before anything is allocated:
// paths can come from data feeds, and a small file may declare gigabytes.
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;
// A JPEG is read whole before decoding; larger files are refused.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{256} << 20;

// Decodes a regular file as straight-alpha RGBA, the format chosen by the extension (".png"; ".jpg" or
// ".jpeg"; letter case ignored). Anything else, an unreadable file or a damaged picture is an error.
kelvra::Result<frame::Frame> decode_picture(const std::filesystem::path& path);

// An 8-bit RGBA PNG of the frame (an empty frame is an error).
kelvra::Result<std::string> encode_png(const frame::Frame& frame);
// encode_png written atomically to path.
kelvra::Result<void> write_png(const std::filesystem::path& path, const frame::Frame& frame);

}  // namespace kelvra_media::title
