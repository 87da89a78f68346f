#include "engine/strokes.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "kelvra/media/frame/rows.hpp"

namespace kelvra_1::engine {

namespace {

// Above this a segment's stamp numbers are no longer exact in a double.
constexpr double kExactCount = 4503599627370496.0;  // 2^52

// The part of a segment a + d t, t in [0, 1], inside a box (Liang–Barsky), with the box edge that
// bounds each end, so an end on an edge can be put exactly on it.
struct Clip {
    double t0 = 0.0;
    double t1 = 1.0;
    int edge0 = -1;  // none: the segment's own start
    int edge1 = -1;  // none: the segment's own end

    // Narrows to where p * t <= q holds; false when nothing is left.
    bool narrow(double p, double q, int edge) {
        if (p == 0.0) return q >= 0.0;
        const double t = q / p;
        if (p < 0.0) {
            if (t > t1) return false;
            if (t > t0) t0 = t, edge0 = edge;
        } else {
            if (t < t0) return false;
            if (t < t1) t1 = t, edge1 = edge;
        }
        return true;
    }
};

}  // namespace

StrokeRaster::StrokeRaster(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      over_black_(std::size_t{width} * height * 3, 0),
      over_white_(std::size_t{width} * height * 3, 255),
      x0_(width),
      y0_(height) {}

void StrokeRaster::stamp(double cx, double cy, double r, const std::array<std::uint8_t, 4>& color) {
    if (width_ == 0 || height_ == 0) return;
    const double max_x = width_ - 1.0;
    const double max_y = height_ - 1.0;
    const double fx0 = std::floor(cx - r);
    const double fx1 = std::ceil(cx + r);
    const double fy0 = std::floor(cy - r);
    const double fy1 = std::ceil(cy + r);
    if (!(fx0 <= max_x && fx1 >= 0.0 && fy0 <= max_y && fy1 >= 0.0)) return;
    const auto x0 = static_cast<std::uint32_t>(std::max(fx0, 0.0));
    const auto x1 = static_cast<std::uint32_t>(std::min(fx1, max_x));
    const auto y0 = static_cast<std::uint32_t>(std::max(fy0, 0.0));
    const auto y1 = static_cast<std::uint32_t>(std::min(fy1, max_y));
    const std::uint32_t alpha = color[3];

    for (std::uint32_t y = y0; y <= y1; ++y) {
        const double dy = y - cy;
        const std::size_t row = std::size_t{y} * width_;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            const double dx = x - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d <= r)) continue;
            const auto coverage = static_cast<std::uint32_t>(std::min(r - d, 1.0) * 255.0);
            const std::uint32_t a = coverage * alpha / 255;
            if (a == 0) continue;
            const std::uint32_t keep = 255 - a;
            std::uint8_t* dark = &over_black_[(row + x) * 3];
            std::uint8_t* light = &over_white_[(row + x) * 3];
            for (int c = 0; c < 3; ++c) {
                dark[c] = static_cast<std::uint8_t>((color[c] * a + dark[c] * keep) / 255);
                light[c] = static_cast<std::uint8_t>((color[c] * a + light[c] * keep) / 255);
            }
        }
    }
    x0_ = std::min(x0_, x0);
    y0_ = std::min(y0_, y0);
    x1_ = std::max(x1_, x1 + 1);
    y1_ = std::max(y1_, y1 + 1);
}

bool StrokeRaster::add(const Stroke& stroke, const std::function<bool()>& keep_going) {
    // A transparent colour leaves every pixel as it is.
    if (stroke.points.empty() || stroke.color[3] == 0) return true;
    const double w = width_;
    const double h = height_;
    double r = h * static_cast<double>(stroke.width) * 0.5;
    if (!(r >= 1.0)) r = 1.0;  // also a width that is not a number

    if (stroke.points.size() == 1) {
        const double x = stroke.points[0][0] * w;
        const double y = stroke.points[0][1] * h;
        if (std::isfinite(x) && std::isfinite(y)) stamp(x, y, r, stroke.color);
        return true;
    }

    const double spacing = std::max(r * 0.5, 1.0);
    // A disc whose centre lies outside this box has no pixel within its radius.
    const double lo = -r - 1.0;
    const double hi_x = w + r;
    const double hi_y = h + r;
    for (std::size_t k = 1; k < stroke.points.size(); ++k) {
        if (keep_going && !keep_going()) return false;
        const double ax = stroke.points[k - 1][0] * w;
        const double ay = stroke.points[k - 1][1] * h;
        const double bx = stroke.points[k][0] * w;
        const double by = stroke.points[k][1] * h;
        if (!(std::isfinite(ax) && std::isfinite(ay) && std::isfinite(bx) && std::isfinite(by))) continue;
        const double dx = bx - ax;
        const double dy = by - ay;
        const double n = std::max(std::ceil(std::max(std::abs(dx), std::abs(dy)) / spacing), 1.0);

        // The stretch of the segment whose stamps can reach the canvas. Edges: 0 left, 1 right, 2 top,
        // 3 bottom.
        Clip clip;
        if (!(clip.narrow(-dx, ax - lo, 0) && clip.narrow(dx, hi_x - ax, 1) && clip.narrow(-dy, ay - lo, 2) &&
              clip.narrow(dy, hi_y - ay, 3)))
            continue;

        if (n <= kExactCount) {
            // The same stamps as along the whole segment, minus those that cannot touch the canvas; one
            // extra on each side guards against rounding at the box's edge.
            const double i0 = std::max(std::ceil(clip.t0 * n) - 1.0, 0.0);
            const double i1 = std::min(std::floor(clip.t1 * n) + 1.0, n);
            for (double i = i0; i <= i1; i += 1.0) stamp(ax + dx * i / n, ay + dy * i / n, r, stroke.color);
        } else {
            // So long a segment that its stamps cannot be numbered exactly: spread them evenly over the
            // part near the canvas. Its ends are computed from the edge they lie on, since a + d t loses
            // every digit that matters when a and d are huge.
            auto end = [&](double t, int edge, double x, double y) {
                if (edge == 0 || edge == 1) {
                    x = edge == 0 ? lo : hi_x;
                    y = ay + dy * t;
                } else if (edge == 2 || edge == 3) {
                    y = edge == 2 ? lo : hi_y;
                    x = ax + dx * t;
                }
                return std::pair{std::clamp(x, lo, hi_x), std::clamp(y, lo, hi_y)};
            };
            const auto [px0, py0] = end(clip.t0, clip.edge0, ax, ay);
            const auto [px1, py1] = end(clip.t1, clip.edge1, bx, by);
            const double ex = px1 - px0;
            const double ey = py1 - py0;
            const double m = std::max(std::ceil(std::max(std::abs(ex), std::abs(ey)) / spacing), 1.0);
            for (double i = 0.0; i <= m; i += 1.0) stamp(px0 + ex * i / m, py0 + ey * i / m, r, stroke.color);
        }
    }
    return true;
}

void StrokeRaster::composite(Frame& canvas) const {
    if (empty() || canvas.empty() || canvas.width != width_ || canvas.height != height_) return;
    const std::uint32_t x0 = x0_;
    const std::uint32_t x1 = x1_;
    kelvra_media::frame::for_each_row(y1_ - y0_, [&](std::size_t i) {
        const std::size_t y = y0_ + i;
        std::uint8_t* d = canvas.data.data() + (y * width_ + x0) * 4;
        const std::uint8_t* dark = over_black_.data() + (y * width_ + x0) * 3;
        const std::uint8_t* light = over_white_.data() + (y * width_ + x0) * 3;
        for (std::uint32_t x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t lo = dark[c];
                const std::uint32_t span = light[c] - lo;
                d[c] = static_cast<std::uint8_t>(lo + (span * d[c] + 127) / 255);
            }
            d += 4;
            dark += 3;
            light += 3;
        }
    });
}

StrokeLayer::StrokeLayer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

StrokeLayer::~StrokeLayer() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

std::shared_ptr<const StrokeRaster> StrokeLayer::current() {
    const std::uint64_t version = shared_->strokes_version.load();
    std::lock_guard guard(lock_);
    if (version != wanted_) {
        wanted_ = version;
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        wake_.notify_one();
    }
    return raster_;
}

bool StrokeLayer::settled() const {
    const std::uint64_t version = shared_->strokes_version.load();
    std::lock_guard guard(lock_);
    return built_ == version;
}

void StrokeLayer::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "strokes");
    const std::uint32_t w = shared_->video.width;
    const std::uint32_t h = shared_->video.height;
    std::vector<Stroke> drawn;  // what `last` shows
    std::shared_ptr<const StrokeRaster> last;

    while (!stop.stop_requested()) {
        {
            std::unique_lock guard(lock_);
            if (!wake_.wait_for(guard, stop, std::chrono::milliseconds(500), [&] { return wanted_ > built_; })) continue;
        }
        std::vector<Stroke> strokes;
        std::uint64_t version = 0;
        {
            auto list = shared_->strokes.lock();
            strokes = *list;
            version = shared_->strokes_version.load();
        }

        std::shared_ptr<const StrokeRaster> raster;
        if (!strokes.empty()) {
            const bool extends = last && strokes.size() >= drawn.size() &&
                                 std::equal(drawn.begin(), drawn.end(), strokes.begin());
            if (extends && strokes.size() == drawn.size()) {
                raster = last;
            } else {
                auto fresh = extends ? std::make_shared<StrokeRaster>(*last) : std::make_shared<StrokeRaster>(w, h);
                // A clear while a long drawing is being built need not wait for it.
                auto keep_going = [&] {
                    if (stop.stop_requested()) return false;
                    return shared_->strokes_version.load() == version || !shared_->strokes.lock()->empty();
                };
                bool whole = true;
                for (std::size_t i = extends ? drawn.size() : 0; whole && i < strokes.size(); ++i)
                    whole = fresh->add(strokes[i], keep_going);
                if (!whole) continue;
                raster = std::move(fresh);
            }
        }
        drawn = std::move(strokes);
        last = raster;
        std::lock_guard guard(lock_);
        raster_ = std::move(raster);
        built_ = version;
    }
}

}  // namespace kelvra_1::engine
