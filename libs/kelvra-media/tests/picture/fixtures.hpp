#pragma once
// Picture files made on the spot, in every format the decoder reads, for the decoder's own tests and for
// the inputs and templates that draw through it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvra/media/frame/frame.hpp"

namespace picture_fixtures {

using kelvra_media::frame::Frame;
using Bytes = std::vector<std::uint8_t>;

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// A picture whose pixels all differ: R from x, G from y, B from both; A varies but is never 0 (encoders
// may change hidden colours) unless the picture is opaque.
Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha);

Bytes png(const Frame& f);
Bytes jpeg(const Frame& f, int quality = 95);
Bytes webp_lossless(const Frame& f);

enum class BmpForm { Rgb24BottomUp, Bitfields32TopDown, Palette8, Rgb565 };
// A BMP written by hand in one of the layouts picture files use; Palette8 takes its colours from
// `palette`, which must hold every colour of the picture.
Bytes bmp(const Frame& f, BmpForm form, const std::vector<std::array<std::uint8_t, 3>>& palette = {});

// A GIF of four colours (red, green, blue, and index 3 transparent) from one index per pixel, followed by
// a second, all-red frame that a still must not show; `interlaced` stores the rows in four passes.
Bytes gif(const std::vector<std::uint8_t>& indices, int w, int h, bool interlaced);

// Valid small files whose headers then claim another size.
Bytes png_declaring(std::uint32_t width, std::uint32_t height);
Bytes jpeg_declaring(Bytes jpeg, std::uint16_t width, std::uint16_t height);
Bytes gif_declaring(std::uint16_t width, std::uint16_t height);
Bytes bmp_declaring(std::int32_t width, std::int32_t height);

}  // namespace picture_fixtures
