#pragma once
// Measuring pictures for the operator, drawn on the window's thread from the program monitor: a luma
// waveform and a vectorscope. Each call is independent and leaves its input as it is.

#include "kelvra/media/frame/frame.hpp"

namespace kelvra_1::scopes {

using kelvra_media::frame::Frame;

inline constexpr std::uint32_t kWaveformWidth = 360;
inline constexpr std::uint32_t kWaveformHeight = 200;
inline constexpr std::uint32_t kVectorscopeSide = 200;

// Columns follow the input's columns, rows its luma (top white, bottom black).
Frame waveform(const Frame& picture);
// Columns follow Cb (left -0.5), rows Cr (top +0.5); a neutral grey lands by the centre.
Frame vectorscope(const Frame& picture);

}  // namespace kelvra_1::scopes
