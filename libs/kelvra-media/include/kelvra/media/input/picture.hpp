#pragma once
// Still pictures: one decoder for the library (PNG, JPEG, GIF's first frame, BMP, WebP), chosen by the
// file name's extension, and the fit of a picture onto an input's canvas.

#include <cstdint>
#include <filesystem>
#include <span>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::input {

// Files that lists show as pictures: png, jpg, jpeg, bmp, gif, webp, in any letter case.
bool is_picture_path(const std::filesystem::path& path);

// The picture as straight-alpha RGBA. Errors read "<path>: <reason>".
kelvra::Result<frame::Frame> decode_picture(const std::filesystem::path& path);

// The same from bytes already in memory; `extension` is lower-case without the dot ("png").
kelvra::Result<frame::Frame> decode_picture_bytes(std::span<const std::uint8_t> bytes, std::string_view extension);

// A transparent width x height canvas with the picture centred on it at the largest size that keeps its
// aspect ratio; the fitted sides are even and at least 2.
frame::Frame fit_picture(const frame::Frame& picture, std::uint32_t width, std::uint32_t height);

// decode_picture, then fit_picture.
kelvra::Result<frame::Frame> load_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace kelvra_media::input
