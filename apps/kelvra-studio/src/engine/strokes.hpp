#pragma once
// The telestrator drawing over the program. Stamping hundreds of long strokes on every frame would
// not fit a frame period, so the drawing is rasterised once per change of the stroke list, on a
// thread of its own, and each frame only lays the finished raster over the program.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/shared.hpp"

namespace kelvra_1::engine {

// Strokes stamped as soft discs along their lines. Every pixel keeps what the drawing makes of a black
// and of a white pixel under it; since one stamp moves a colour channel a fixed part of the way to
// the stroke colour, any picture underneath lies between those two, and compositing interpolates.
// Pixels under an opaque core come out exactly the stroke colour; faint overlapping edges may differ
// from stamping straight onto the picture by a few levels. The picture's alpha is never changed.
class StrokeRaster {
public:
    StrokeRaster(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // Stamps the stroke over what is drawn already. Stamps that cannot reach the canvas are skipped
    // without being visited, so a point far outside the picture costs no more than one at its edge.
    // `keep_going` is asked between segments; when it says no, the stroke is left half drawn and
    // this returns false.
    bool add(const Stroke& stroke, const std::function<bool()>& keep_going = {});

    // Lays the drawing over the colours of a canvas of the raster's size, alpha untouched. Rows go
    // over the worker pool; rows and columns nothing was drawn on are skipped.
    void composite(Frame& canvas) const;

    // Nothing has been drawn.
    bool empty() const { return x0_ >= x1_; }

private:
    void stamp(double cx, double cy, double r, const std::array<std::uint8_t, 4>& color);

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> over_black_;  // R, G, B per pixel
    std::vector<std::uint8_t> over_white_;  // R, G, B per pixel
    // The columns and rows drawn on so far, half open.
    std::uint32_t x0_;
    std::uint32_t y0_;
    std::uint32_t x1_ = 0;
    std::uint32_t y1_ = 0;
};

// Keeps a raster of the shared stroke list up to date on a background thread, started at the first
// change. Rasters are built anew when strokes were removed and extended when strokes were only added.
class StrokeLayer {
public:
    explicit StrokeLayer(std::shared_ptr<Shared> shared);
    StrokeLayer(const StrokeLayer&) = delete;
    StrokeLayer& operator=(const StrokeLayer&) = delete;
    // Stops the rebuild (it gives up between two segments) and joins its thread.
    ~StrokeLayer();

    // The newest finished raster, none while nothing is drawn. When the stroke list changed since the
    // last call a rebuild is asked for; this never waits for it.
    std::shared_ptr<const StrokeRaster> current();

    // The raster that `current` hands out matches the stroke list as it stands now.
    bool settled() const;

private:
    void run(std::stop_token stop);

    std::shared_ptr<Shared> shared_;
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::uint64_t wanted_ = 0;  // the list version last asked for
    std::uint64_t built_ = 0;   // the list version `raster_` shows
    std::shared_ptr<const StrokeRaster> raster_;
    std::jthread worker_;  // last: joined before the members it uses go
};

}  // namespace kelvra_1::engine
