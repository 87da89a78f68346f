#include "kelvra/media/title/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <turbojpeg.h>

#include "kelvra/core/files.hpp"

namespace kelvra_media::title {

namespace {

using frame::Frame;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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

kelvra::Result<Frame> decode_png(int fd) {
    // The stream takes the descriptor over.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) return kelvra::fail(std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file)) {
        std::string message = image.message;
        png_image_free(&image);
        return kelvra::fail(std::move(message));
    }
    if (auto ok = check_size(image.width, image.height); !ok) {
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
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

kelvra::Result<Frame> decode_jpeg(int fd, std::uint64_t file_size) {
    if (file_size > kMaxPictureFileBytes) return kelvra::failf("picture file is too large ({} bytes)", file_size);
    std::vector<unsigned char> bytes(file_size);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kelvra::fail(std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (bytes.empty()) return kelvra::fail("empty picture file");

    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return kelvra::fail("cannot start the JPEG decoder");
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsamp, &colorspace) != 0)
        return kelvra::fail(tjGetErrorStr2(handle.get()));
    if (width <= 0 || height <= 0) return kelvra::fail("picture has no pixels");
    if (auto ok = check_size(std::uint64_t(width), std::uint64_t(height)); !ok) return std::unexpected(ok.error());

    Frame out = Frame::new_(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), out.data.data(), width, 0, height, TJPF_RGBA, 0) !=
            0 &&
        tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return kelvra::fail(tjGetErrorStr2(handle.get()));
    return out;
}

}  // namespace

kelvra::Result<Frame> decode_picture(const std::filesystem::path& path) {
    const std::string ext = lower_ascii(path.extension().string());
    const bool png = ext == ".png";
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (!png && !jpeg) return kelvra::fail("unsupported picture format");

    // Non-blocking open, so a pipe or device under a picture's name cannot stall the caller; only regular
    // files are read.
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (fd.fd < 0) return kelvra::fail(std::strerror(errno));
    struct stat st{};
    if (::fstat(fd.fd, &st) != 0) return kelvra::fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return kelvra::fail("not a regular file");

    if (png) {
        const int owned = fd.fd;
        fd.fd = -1;
        return decode_png(owned);
    }
    return decode_jpeg(fd.fd, static_cast<std::uint64_t>(st.st_size));
}

kelvra::Result<std::string> encode_png(const Frame& frame) {
    if (frame.empty()) return kelvra::fail("cannot write an empty picture");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = frame.width;
    image.height = frame.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    out.resize(size);
    return out;
}

kelvra::Result<void> write_png(const std::filesystem::path& path, const Frame& frame) {
    auto bytes = encode_png(frame);
    if (!bytes) return std::unexpected(bytes.error());
    return kelvra::files::write_atomic(path, *bytes);
}

}  // namespace kelvra_media::title
