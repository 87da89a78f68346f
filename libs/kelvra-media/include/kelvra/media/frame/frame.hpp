#pragma once
// The one picture type: straight-alpha RGBA bytes, rows top to bottom, no gap between rows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra_media::frame {

// A rectangle in fractions of the frame it is drawn into; {0, 0, 1, 1} is the whole frame. Values outside
// 0..1 place it partly or wholly off the frame.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool operator==(const Rect&) const = default;
};

// A frame being composed has one owner that changes it in place; once finished it travels between threads
// as std::shared_ptr<const Frame> and is never changed again.
//
// data.size() is width * height * 4 (computed in size_t). A frame whose width or height is 0 is empty.
// Every operation accepts empty frames; a frame whose data length does not match its size is treated as
// empty, so a malformed frame can never make an operation read or write out of bounds.
struct Frame {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Byte count of a width x height frame.
    static constexpr std::size_t byte_len(std::uint32_t width, std::uint32_t height) {
        return std::size_t{width} * std::size_t{height} * 4;
    }
    // Bytes of one row.
    std::size_t row_bytes() const { return std::size_t{width} * 4; }
    // True when there is nothing to draw: a zero side, or data that does not match the size.
    bool empty() const { return width == 0 || height == 0 || data.size() != byte_len(width, height); }

    // width x height transparent black (every byte 0). Named with a trailing underscore because `new` is
    // taken by the language.
    static Frame new_(std::uint32_t width, std::uint32_t height);
    // width x height copies of the pixel's four little-endian bytes R, G, B, A (0xff000000 is opaque black).
    static Frame solid(std::uint32_t width, std::uint32_t height, std::uint32_t pixel);

    // Stretches src into rect (nearest neighbour, aspect not kept) and blends it over this frame with the
    // given opacity (clamped to at most 1; 0 or less draws nothing).
    void draw(const Frame& src, Rect rect, float opacity);
    // A new width x height frame resampled from this one (box average when shrinking, nearest when growing).
    Frame scaled(std::uint32_t width, std::uint32_t height) const;
    // Replaces the left t part of every row with the incoming frame (t clamped to 0..1). An incoming frame
    // of another size is first stretched over opaque black to this frame's size.
    void wipe(const Frame& incoming, float t);
    // Cross-fades every byte towards the incoming frame (t clamped to 0..1); other sizes are fitted as in wipe.
    void dissolve(const Frame& incoming, float t);
    // Scales R, G and B by amount (clamped to 0..1); alpha is kept.
    void darken(float amount);

    bool operator==(const Frame&) const = default;
};

}  // namespace kelvra_media::frame
