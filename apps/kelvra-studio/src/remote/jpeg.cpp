/*
 * Compresses one frame to JPEG in memory with TurboJPEG, after checking that its size and buffer
 * fit what the library is told.
 */
#include "remote/jpeg.hpp"

#include <turbojpeg.h>

#include <limits>
#include <memory>

namespace kelvra_1::remote {

std::optional<std::vector<std::uint8_t>> jpeg(const kelvra_media::frame::Frame& frame) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    // A buffer longer than needed is accepted; the encoder reads only the rows that width and
    // height describe.
    if (w == 0 || h == 0 || frame.data.size() < kelvra_media::frame::Frame::byte_len(w, h)) return std::nullopt;
    // The row pitch is passed as width × 4 in an int, so the width may reach only a quarter of the
    // limit for the height.
    if (w > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
        h > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) return std::nullopt;
    // RGBX reading skips the fourth byte, which is exactly dropping alpha; no progressive flag, so the
    // file is baseline.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.get(), frame.data.data(), static_cast<int>(w), static_cast<int>(w) * 4,
                               static_cast<int>(h), TJPF_RGBX, &out, &size, TJSAMP_420, 70, 0);
    // Takes ownership before rc is looked at, so the library's buffer is freed on the error return
    // too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
    if (rc != 0 || !out) return std::nullopt;
    return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace kelvra_1::remote
