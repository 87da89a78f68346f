/*
 * Builds small image files in memory for the picture tests. PNG, JPEG, WebP and GIF go through
 * encoders, while BMP is assembled byte by byte to reach variants such as unusual channel masks.
 * The functions ending in _declaring start from a small image and overwrite size fields in its
 * header, so the file claims dimensions its pixel data does not have. A failing encoder throws, so
 * a test stops there and does not run on a broken fixture.
 */
#include "fixtures.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "kelvra/media/picture/picture.hpp"

namespace picture_fixtures {

namespace {

// Low byte first, as BMP stores its numbers.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites four existing bytes, high byte first as PNG needs; b must already reach at + 3.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The CRC-32 that PNG uses for its chunks, computed bit by bit without a table.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= bytes[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Called by giflib for each piece of output; UserData is the Bytes object handed to EGifOpen.
// Returning len reports the piece as fully written.
int gif_write(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.data.data() + (std::size_t{y} * w + x) * 4;
            // Wraps at 256, so neighbouring pixels differ clearly: x = 7 gives 259, stored as 3.
            p[0] = static_cast<std::uint8_t>(x * 37);
            p[1] = static_cast<std::uint8_t>(y * 53);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 29 + 7);
            // Alpha stays between 6 and 255. No pixel is fully transparent, because lossless WebP
            // with default settings may change the colour under zero alpha.
            p[3] = alpha ? static_cast<std::uint8_t>(255 - (x * 7 + y * 11) % 250) : 255;
        }
    return f;
}

Bytes png(const Frame& f) {
    auto encoded = kelvra_media::picture::encode_png(f);
    check(encoded.has_value(), "PNG fixture");
    return Bytes(encoded->begin(), encoded->end());
}

Bytes jpeg(const Frame& f, int quality) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows, and 4:4:4 keeps colour at full resolution. JPEG has
    // no alpha, so the fourth byte is dropped.
    const int rc = tjCompress2(h, f.data.data(), static_cast<int>(f.width), 0, static_cast<int>(f.height), TJPF_RGBA,
                               &out, &size, TJSAMP_444, quality, 0);
    // Copied out and the library's buffers freed before check() can throw, so a failure leaks
    // nothing.
    Bytes bytes = rc == 0 ? Bytes(out, out + size) : Bytes();
    tjFree(out);
    tjDestroy(h);
    check(!bytes.empty(), "JPEG fixture");
    return bytes;
}

Bytes webp_lossless(const Frame& f) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(f.data.data(), static_cast<int>(f.width), static_cast<int>(f.height),
                                                 static_cast<int>(f.width * 4), &out);
    // On failure n is 0, so this is an empty range and check() below throws.
    Bytes bytes(out, out + n);
    WebPFree(out);
    check(n > 0, "WebP fixture");
    return bytes;
}

// Writes headers, masks or palette, then the padded rows. The palette must be empty unless the
// form is Palette8, since the pixel offset counts its bytes for that form alone.
Bytes bmp(const Frame& f, BmpForm form, const std::vector<std::array<std::uint8_t, 3>>& palette) {
    const std::uint32_t bpp = form == BmpForm::Rgb24BottomUp ? 24 : form == BmpForm::Bitfields32TopDown ? 32
                              : form == BmpForm::Palette8   ? 8
                                                            : 16;
    const std::uint32_t header = form == BmpForm::Bitfields32TopDown ? 108 : 40;
    const std::uint32_t extra = form == BmpForm::Rgb565 ? 12 : 0;  // masks after a 40-byte header
    const std::uint32_t pal = form == BmpForm::Palette8 ? static_cast<std::uint32_t>(palette.size()) * 4 : 0;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits give (120 + 31) / 32 * 4 =
    // 16 bytes for 15 bytes of colour.
    const std::uint32_t stride = (bpp * f.width + 31) / 32 * 4;
    // The file header takes 14 bytes; Rgb565, for example, starts its pixels at 14 + 40 + 12 = 66.
    const std::uint32_t offset = 14 + header + extra + pal;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    put32(b, offset + stride * f.height);
    put32(b, 0);
    put32(b, offset);
    put32(b, header);
    put32(b, f.width);
    // A negative height marks rows stored from the top down.
    put32(b, form == BmpForm::Bitfields32TopDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(f.height)) : f.height);
    put16(b, 1);
    put16(b, static_cast<std::uint16_t>(bpp));
    // 3 announces explicit channel masks, 0 plain uncompressed pixels.
    put32(b, form == BmpForm::Bitfields32TopDown || form == BmpForm::Rgb565 ? 3 : 0);
    put32(b, stride * f.height);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, form == BmpForm::Palette8 ? static_cast<std::uint32_t>(palette.size()) : 0);
    put32(b, 0);
    if (form == BmpForm::Bitfields32TopDown) {
        put32(b, 0x0000ff00);  // R in the second byte, to show the masks are honoured
        put32(b, 0x00ff0000);
        put32(b, 0xff000000);
        put32(b, 0x000000ff);
        // 70 bytes are written by now; zeros fill the rest of the 108-byte header, up to 122.
        b.resize(14 + header, 0);
    }
    if (form == BmpForm::Rgb565) {
        put32(b, 0xf800);
        put32(b, 0x07e0);
        put32(b, 0x001f);
    }
    for (const auto& c : palette) {
        b.push_back(c[2]);
        b.push_back(c[1]);
        b.push_back(c[0]);
        b.push_back(0);
    }
    for (std::uint32_t row = 0; row < f.height; ++row) {
        // Bottom-up files start with the picture's last row.
        const std::uint32_t y = form == BmpForm::Bitfields32TopDown ? row : f.height - 1 - row;
        Bytes line;
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
            switch (form) {
                case BmpForm::Rgb24BottomUp: line.insert(line.end(), {p[2], p[1], p[0]}); break;
                // This byte order must agree with the masks above: alpha in the lowest byte, then
                // red, green and blue.
                case BmpForm::Bitfields32TopDown: line.insert(line.end(), {p[3], p[0], p[1], p[2]}); break;
                case BmpForm::Palette8:
                    // Every match adds a byte, so each colour of the frame must be in the palette
                    // exactly once, or the row shifts.
                    for (std::size_t i = 0; i < palette.size(); ++i)
                        if (palette[i] == std::array<std::uint8_t, 3>{p[0], p[1], p[2]}) line.push_back(static_cast<std::uint8_t>(i));
                    break;
                case BmpForm::Rgb565:
                    // Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 31 << 11 | 32 << 5 | 1
                    // = 0xfc01.
                    put16(line, static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3));
                    break;
            }
        }
        line.resize(stride, 0);
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// Writes two images: the given one, with index 3 transparent, and a second filled with index 0, so
// a reader that shows the wrong one yields plain red. indices needs at least w * h entries from 0
// to 3.
Bytes gif(const std::vector<std::uint8_t>& indices, int w, int h, bool interlaced) {
    Bytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write, &err);
    check(g != nullptr, "GIF fixture");
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Selects GIF89a, the version that has the graphics control extension used below.
    EGifSetGifVersion(g, true);
    check(EGifPutScreenDesc(g, w, h, 2, 0, map) == GIF_OK, "GIF screen");
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    check(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK, "GIF extension");
    check(EGifPutImageDesc(g, 0, 0, w, h, interlaced, nullptr) == GIF_OK, "GIF image");
    std::vector<int> order;
    if (interlaced) {
        // giflib writes lines in the order it gets them, so the four interlace passes are laid out
        // here; h = 8 gives 0, 4, 2, 6, 1, 3, 5, 7.
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < h; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> row(indices.begin() + y * w, indices.begin() + (y + 1) * w);
        check(EGifPutLine(g, row.data(), w) == GIF_OK, "GIF line");
    }
    std::vector<GifPixelType> other(static_cast<std::size_t>(w * h), 0);
    check(EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK, "GIF second image");
    for (int y = 0; y < h; ++y) check(EGifPutLine(g, other.data() + y * w, w) == GIF_OK, "GIF line");
    GifFreeMapObject(map);
    // Closing writes the trailer, so out is complete only after this call.
    check(EGifCloseFile(g, &err) == GIF_OK, "GIF close");
    return out;
}

Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
    Bytes b = png(pattern(4, 4, true));
    put_be32(b, 16, width);
    put_be32(b, 20, height);
    // Width and height sit at 16 and 20, inside the header chunk. Its checksum covers the 4-byte
    // type and 13 data bytes from offset 12; left stale, it would make a decoder reject the file
    // before looking at the size.
    put_be32(b, 29, crc32(b.data() + 12, 17));
    return b;
}

// Finds the first baseline frame header (ff c0) and skips marker, length and precision, 5 bytes in
// all; height comes before width. Any other frame type ends in the exception.
Bytes jpeg_declaring(Bytes b, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xc0) {
            b[i + 5] = static_cast<std::uint8_t>(height >> 8);
            b[i + 6] = static_cast<std::uint8_t>(height & 255);
            b[i + 7] = static_cast<std::uint8_t>(width >> 8);
            b[i + 8] = static_cast<std::uint8_t>(width & 255);
            return b;
        }
    throw std::runtime_error("no frame header in the JPEG fixture");
}

Bytes gif_declaring(std::uint16_t width, std::uint16_t height) {
    Bytes b = gif(std::vector<std::uint8_t>(16, 0), 4, 4, false);
    // The logical screen and the first image both claim the size.
    b[6] = static_cast<std::uint8_t>(width), b[7] = static_cast<std::uint8_t>(width >> 8);
    b[8] = static_cast<std::uint8_t>(height), b[9] = static_cast<std::uint8_t>(height >> 8);
    return b;
}

// Width and height follow the 14-byte file header and the 4-byte header size, hence 18 and 22.
// Negative values are kept as two's complement, and the pixel data stays that of a 4 × 4 image.
Bytes bmp_declaring(std::int32_t width, std::int32_t height) {
    Bytes b = bmp(pattern(4, 4, false), BmpForm::Rgb24BottomUp);
    for (int i = 0; i < 4; ++i) {
        b[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
        b[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return b;
}

}  // namespace picture_fixtures
