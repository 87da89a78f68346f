/*
 * Reads PNG and JPEG files into RGBA frames and encodes frames as PNG. decode_picture chooses the
 * decoder by file extension, loads the file up to a byte limit and passes the bytes on; each
 * decoder checks the size given in the header before it allocates pixels. Failures come back as
 * error results.
 */
#include "kelvra/media/title/image.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>
#include <turbojpeg.h>

#include "kelvra/core/files.hpp"

namespace kelvra_media::title {

namespace {

using frame::Frame;

// Both sides arrive as 64-bit values, so the product of two 32-bit sizes cannot overflow. The
// pixel limit is separate from the side limit: a picture may pass on each side and still fail on
// area.
kelvra::Result<void> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return kelvra::fail("picture has no pixels");
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        return kelvra::failf("picture is too large ({}x{})", width, height);
    return {};
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

kelvra::Result<Frame> decode_png(std::string_view bytes) {
    png_image image;
    // libpng's simplified API needs the struct zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string message = image.message;
        png_image_free(&image);
        return kelvra::fail(std::move(message));
    }
    if (auto ok = check_size(image.width, image.height); !ok) {
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
    // Setting the format after the header is read makes libpng convert any source layout to RGBA.
    // The row stride of 0 in the finishing call means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    Frame out = Frame::new_(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return kelvra::fail(std::move(message));
    }
    png_image_free(&image);
    return out;
}

kelvra::Result<Frame> decode_jpeg(std::string_view text) {
    if (text.empty()) return kelvra::fail("empty picture file");
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The deleter releases the decoder on every return below.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return kelvra::fail("cannot start the JPEG decoder");
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, text.size(), &width, &height, &subsamp, &colorspace) != 0)
        return kelvra::fail(tjGetErrorStr2(handle.get()));
    if (width <= 0 || height <= 0) return kelvra::fail("picture has no pixels");
    if (auto ok = check_size(std::uint64_t(width), std::uint64_t(height)); !ok) return std::unexpected(ok.error());

    Frame out = Frame::new_(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // A non-zero result can also be a warning, for instance about a damaged stream. Only a fatal
    // error drops the picture; otherwise the pixels decoded so far are kept.
    if (tjDecompress2(handle.get(), bytes, text.size(), out.data.data(), width, 0, height, TJPF_RGBA, 0) != 0 &&
        tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return kelvra::fail(tjGetErrorStr2(handle.get()));
    return out;
}

}  // namespace

kelvra::Result<Frame> decode_picture(const std::filesystem::path& path) {
    const std::string ext = lower_ascii(path.extension().string());
    const bool png = ext == ".png";
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    // The extension is tested before any reading, so "A.JPG" goes on as ".jpg" while other types
    // cost no file access.
    if (!png && !jpeg) return kelvra::fail("unsupported picture format");
    auto bytes = kelvra::files::read_all(path, kMaxPictureFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return png ? decode_png(*bytes) : decode_jpeg(*bytes);
}

kelvra::Result<std::string> encode_png(const Frame& frame) {
    if (frame.empty()) return kelvra::fail("cannot write an empty picture");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = frame.width;
    image.height = frame.height;
    image.format = PNG_FORMAT_RGBA;
    // The first call has no buffer and only reports the size needed; the second writes and updates
    // size to the bytes used, to which the string is then cut.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    out.resize(size);
    return out;
}

// Encoding finishes before the path is touched, so an encoding failure leaves an existing file as
// it was.
kelvra::Result<void> write_png(const std::filesystem::path& path, const Frame& frame) {
    auto bytes = encode_png(frame);
    if (!bytes) return std::unexpected(bytes.error());
    return kelvra::files::write_atomic(path, *bytes);
}

}  // namespace kelvra_media::title
