/*
 * Decodes a picture from disk and draws it centred on a canvas of the requested size; a decode
 * error goes back to the caller.
 */
#include "kelvra/media/input/picture.hpp"

#include "kelvra/media/picture/picture.hpp"

namespace kelvra_media::input {

using frame::Frame;

Frame fit_picture(const Frame& picture, std::uint32_t width, std::uint32_t height) {
    Frame canvas = Frame::new_(width, height);
    if (picture.empty() || canvas.empty()) return canvas;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const auto fitted = picture::contain(picture.width, picture.height, W, H);
    const float fw = static_cast<float>(fitted.width), fh = static_cast<float>(fitted.height);
    // The rectangle is in fractions of the canvas: a 960 by 1080 fit on 1920 by 1080 gives x 0.25,
    // y 0, width 0.5 and height 1.
    canvas.draw(picture, frame::Rect{(W - fw) / 2.0f / W, (H - fh) / 2.0f / H, fw / W, fh / H}, 1.0f);
    return canvas;
}

kelvra::Result<Frame> load_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
    auto decoded = picture::decode_picture(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return fit_picture(*decoded, width, height);
}

}  // namespace kelvra_media::input
