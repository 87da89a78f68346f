#pragma once
// The avatar cache: where authors' pictures are kept, how each file is named, how a downloaded picture
// becomes the small square the views draw, and the removal of files nobody asked for in a month.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "kelvra/media/frame/frame.hpp"

namespace kelvra_4::avatars {

inline constexpr std::uint32_t kSide = 128;
inline constexpr std::chrono::seconds kMaxAge{30 * 24 * 3600};

// <local data>/kelvra/social-avatars; none when there is no local data folder. Not created here.
std::optional<std::filesystem::path> cache_dir();

// The 64-bit FNV-1a of the URL's bytes as 16 lower-case hex digits, then ".png".
std::string file_name(std::string_view url);

// The centred square of the picture (the left and top offsets rounded down).
kelvra_media::frame::Frame centre_square(const kelvra_media::frame::Frame& picture);

// Resamples with a Catmull-Rom cubic, each channel on its own (straight alpha), widened when shrinking
// so every source pixel counts.
kelvra_media::frame::Frame scale_catmull_rom(const kelvra_media::frame::Frame& picture, std::uint32_t width,
                                             std::uint32_t height);

// The centred square scaled to kSide x kSide; "empty image" for a picture with no pixels.
kelvra::Result<kelvra_media::frame::Frame> avatar_picture(const kelvra_media::frame::Frame& decoded);

// Removes every entry of the folder written more than kMaxAge before `now` (temporary leftovers too);
// entries dated in the future stay. Nothing is reported.
void prune(const std::filesystem::path& folder,
           std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace kelvra_4::avatars
