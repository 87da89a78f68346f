#pragma once
// A still picture as an input shows it: decoded by the library's picture decoder and fitted onto the
// input's canvas.

#include <cstdint>
#include <filesystem>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_media::input {

// A transparent width x height canvas with the picture centred on it at the "contain" size.
frame::Frame fit_picture(const frame::Frame& picture, std::uint32_t width, std::uint32_t height);

// The picture file decoded, then fitted. Errors read "<path>: <reason>".
kelvra::Result<frame::Frame> load_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace kelvra_media::input
