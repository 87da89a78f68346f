/*
 * Turns the bytes of a PNG, JPEG, GIF, BMP or WebP picture into a Frame of 8-bit RGBA pixels with
 * straight alpha, and writes a Frame back as PNG. decode_picture reads the file and passes its
 * bytes on to decode_picture_bytes, which picks a decoder by signature and falls back on the file
 * extension. Each decoder runs check_size on the declared size before it makes its Frame, so a
 * small file cannot demand a huge buffer. Failures come back as error results, and no state is
 * kept between calls. contain stands apart and only computes a size that fits a box.
 */
#include "kelvra/media/picture/picture.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra_media::picture {

using frame::Frame;

namespace {

// Takes 64-bit sides so that callers can pass sums and widened values without wrapping. A caller
// holding a signed side must first bring a negative one to 0 or reject it, because the conversion
// would make it huge.
kelvra::Result<void> check_size(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return kelvra::fail("the picture has no pixels");
    // The product is only formed once both sides are within kMaxSide, since || stops at the first
    // true test.
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) return kelvra::failf("the picture is too large ({}x{})", w, h);
    return {};
}

Frame blank(std::uint32_t w, std::uint32_t h) { return Frame::new_(w, h); }

// Changes only the letters A to Z and ignores the locale, so the bytes of non-ASCII characters
// pass through as they are.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Gives the extension without its dot and in lower case: "photo.JPG" gives "jpg", and a name with
// no extension gives an empty string.
std::string extension_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return lower_ascii(ext);
}

// ---------------------------------------------------------------- PNG

kelvra::Result<Frame> decode_png(std::span<const std::uint8_t> bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return kelvra::fail(std::string("PNG: ") + img.message);
    // The header has been read but no pixels yet. Returning here skips png_image_finish_read,
    // which would otherwise release libpng's read state, so png_image_free has to do it.
    if (auto ok = check_size(img.width, img.height); !ok) {
        png_image_free(&img);
        return std::unexpected(ok.error());
    }
    img.format = PNG_FORMAT_RGBA;  // 8-bit formats come out with straight alpha
    Frame f = blank(img.width, img.height);
    // A row stride of 0 means tightly packed rows, which is the layout of Frame::data. No
    // background is needed because the alpha channel is kept.
    if (!png_image_finish_read(&img, nullptr, f.data.data(), 0, nullptr)) {
        // The message lives inside img, so it is copied before the image is released.
        std::string msg = std::string("PNG: ") + img.message;
        png_image_free(&img);
        return kelvra::fail(std::move(msg));
    }
    return f;
}

// ---------------------------------------------------------------- JPEG

kelvra::Result<Frame> decode_jpeg(std::span<const std::uint8_t> bytes) {
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) return kelvra::fail("JPEG: the decoder could not start");
    // Destroys the decoder on every return below. The error text is copied into a std::string
    // while the return value is built, which happens before this destructor runs.
    struct Close {
        tjhandle h;
        ~Close() { tjDestroy(h); }
    } close{tj};
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    // Where unsigned long has 32 bits, a longer input would be cut short by the cast, so the
    // length is tested before the header is parsed.
    if (bytes.size() > std::numeric_limits<unsigned long>::max() ||
        tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &colorspace) != 0)
        return kelvra::fail(std::string("JPEG: ") + tjGetErrorStr2(tj));
    // A negative side becomes 0 here, which check_size rejects, so the casts to unsigned below
    // only see positive values.
    if (auto ok = check_size(static_cast<std::uint64_t>(std::max(w, 0)), static_cast<std::uint64_t>(std::max(h, 0))); !ok)
        return std::unexpected(ok.error());
    Frame f = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // The pitch of 0 stands for w * 4 bytes per row, matching the packed Frame.
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), f.data.data(), w, 0, h, TJPF_RGBA, 0) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING)  // a warning still leaves a picture (a truncated scan, say)
        return kelvra::fail(std::string("JPEG: ") + tjGetErrorStr2(tj));
    return f;
}

// ---------------------------------------------------------------- GIF (first frame)

struct GifInput {
    // Read position for gif_read, which reaches it through UserData. The object must outlive the
    // GIF handle; decode_gif declares it before the guard that closes the handle.
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// Read callback for giflib. It copies at most what is left and returns that count, so at the end
// of the input it returns 0 and giflib sees a short read. `at` never passes the size of the input,
// which keeps the subtraction from wrapping.
int gif_read(GifFileType* gif, GifByteType* buf, int len) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), in->bytes.size() - in->at);
    std::memcpy(buf, in->bytes.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

// Walks the records up to the first image, remembering transparency on the way, then paints that
// image's rows at its offset on a canvas the size of the logical screen. Later frames are not
// read.
kelvra::Result<Frame> decode_gif(std::span<const std::uint8_t> bytes) {
    GifInput input{bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&input, gif_read, &err);
    if (gif == nullptr) return kelvra::fail(std::string("GIF: ") + GifErrorString(err));
    struct Close {
        GifFileType* g;
        ~Close() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } close{gif};
    // GifErrorString returns null for a code it does not know, and a null pointer must not be
    // appended to a std::string, hence the fallback text.
    auto gif_error = [&] { return kelvra::fail(std::string("GIF: ") + (GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "damaged file")); };

    GraphicsControlBlock gcb{};
    // Zero-initialising alone would make palette index 0 transparent. NO_TRANSPARENT_COLOR is
    // negative, so no pixel index equals it when the file has no graphics control extension.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return gif_error();
        if (type == TERMINATE_RECORD_TYPE) return kelvra::fail("GIF: the file holds no picture");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return gif_error();
            // ext[0] is the length of the sub-block and its data starts at ext + 1. A later
            // control block before the image replaces the values of an earlier one.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            // All sub-blocks must be consumed before the next record type can be read; giflib sets
            // ext to null after the last one.
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return gif_error();
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return gif_error();
        break;
    }
    const GifImageDesc& d = gif->Image;
    // A colour table belonging to the image takes precedence over the one shared by the whole
    // file.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return kelvra::fail("GIF: the picture has no colour table");
    if (d.Width <= 0 || d.Height <= 0) return kelvra::fail("the picture has no pixels");
    // The logical screen is the picture; a frame that reaches past it grows it.
    const std::int64_t cw = std::max<std::int64_t>(gif->SWidth, std::int64_t{d.Left} + d.Width);
    // Summed in 64 bits like the width. A 10-row image at Top 5 on a 12-row screen gives a canvas
    // of 15 rows, so put_row stays inside the frame.
    const std::int64_t ch = std::max<std::int64_t>(gif->SHeight, std::int64_t{d.Top} + d.Height);
    // A negative offset would make put_row start before the frame's first row or pixel.
    if (d.Left < 0 || d.Top < 0) return kelvra::fail("GIF: damaged picture position");
    if (auto ok = check_size(static_cast<std::uint64_t>(cw), static_cast<std::uint64_t>(ch)); !ok) return std::unexpected(ok.error());
    Frame f = blank(static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch));

    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Expands the indices in `line` to RGBA at image row y, shifted by the image's position on the
    // canvas.
    auto put_row = [&](int y) {
        std::uint8_t* out = f.data.data() + (static_cast<std::size_t>(d.Top + y) * f.width + static_cast<std::size_t>(d.Left)) * 4;
        for (int x = 0; x < d.Width; ++x, out += 4) {
            int idx = line[static_cast<std::size_t>(x)];
            // Transparent pixels, and indices past the end of the colour table, leave the canvas
            // as blank made it.
            if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[idx];
            out[0] = c.Red;
            out[1] = c.Green;
            out[2] = c.Blue;
            out[3] = 255;
        }
    };
    if (d.Interlace) {
        // Interlaced rows are stored in four passes. With 10 rows the order is 0, 8, then 4, then
        // 2, 6, then 1, 3, 5, 7, 9, so the n-th line read is not row n.
        constexpr int start[] = {0, 4, 2, 1};
        constexpr int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < d.Height; y += step[pass]) {
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return gif_error();
                put_row(y);
            }
    } else {
        for (int y = 0; y < d.Height; ++y) {
            if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return gif_error();
            put_row(y);
        }
    }
    return f;
}

// ---------------------------------------------------------------- WebP (first frame)

kelvra::Result<Frame> decode_webp(std::span<const std::uint8_t> bytes) {
    // The animation decoder allocates its canvas at once, so the declared size is checked first.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return kelvra::fail("WebP: not a valid picture");
    if (auto ok = check_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                             static_cast<std::uint64_t>(std::max(features.height, 0)));
        !ok)
        return std::unexpected(ok.error());
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return kelvra::fail("WebP: the decoder could not start");
    options.color_mode = MODE_RGBA;  // straight alpha
    options.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (dec == nullptr) return kelvra::fail("WebP: not a valid picture");
    // Also frees the canvas that `pixels` points to, so the pixels must be copied before this goes
    // out of scope.
    struct Close {
        WebPAnimDecoder* d;
        ~Close() { WebPAnimDecoderDelete(d); }
    } close{dec};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec, &info)) return kelvra::fail("WebP: not a valid picture");
    // The decoder reports its own canvas size, and that is the size used for the copy below, so it
    // passes the same limits as the size from the header.
    if (auto ok = check_size(info.canvas_width, info.canvas_height); !ok) return std::unexpected(ok.error());
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &pixels, &timestamp) || pixels == nullptr)
        return kelvra::fail("WebP: damaged picture data");
    Frame f;
    f.width = info.canvas_width;
    f.height = info.canvas_height;
    // The canvas belongs to the decoder, so the frame takes a copy. `pixels` is tightly packed
    // RGBA covering the full canvas.
    f.data.assign(pixels, pixels + Frame::byte_len(f.width, f.height));
    return f;
}

// ---------------------------------------------------------------- BMP

struct Reader {
    std::span<const std::uint8_t> b;
    // Compares by subtraction because at + n could wrap for a large n. The readers below do no
    // checking of their own, so a has() call must cover their bytes first.
    bool has(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const {
        // Each byte is widened before the shift; a plain byte would be promoted to int, and
        // shifting it by 24 could reach the sign bit.
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
};

// One colour channel held under a bit mask, scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            std::uint32_t bits = static_cast<std::uint32_t>(std::popcount(m >> shift));
            // Shifting a 32-bit one by 32 is undefined, so a full mask gets its maximum directly.
            max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
        }
    }
    // Scales with rounding to nearest. For mask 0x7c00, shift is 10 and max is 31, so a field of
    // 16 gives (16 * 255 + 15) / 31 = 132 and a field of 31 gives 255. The product needs 64 bits
    // when the mask is wide. A zero mask returns early, which also avoids dividing by a max of 0.
    std::uint8_t get(std::uint32_t px) const {
        if (mask == 0) return 0;
        std::uint64_t v = (px & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Reads the header, then the palette or the channel masks, checks that all rows lie inside the
// input, and only then converts pixel by pixel. Run-length and embedded compressions are refused.
kelvra::Result<Frame> decode_bmp(std::span<const std::uint8_t> bytes) {
    Reader r{bytes};
    auto damaged = [] { return kelvra::fail("BMP: damaged file"); };
    if (!r.has(0, 18) || bytes[0] != 'B' || bytes[1] != 'M') return kelvra::fail("BMP: not a BMP file");
    const std::uint32_t pixel_offset = r.u32(10);
    const std::uint32_t header = r.u32(14);
    // Covers the whole declared header, so the fixed offsets read below are in range: 26 bytes for
    // the 12-byte header and at least 54 for the longer ones.
    if (!r.has(14, header)) return damaged();
    std::int64_t w = 0, h = 0;
    std::uint32_t bpp = 0, compression = 0, colours_used = 0;
    std::uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
    std::size_t palette_at = 14 + header;
    std::size_t palette_entry = 4;
    if (header == 12) {  // the oldest header: 16-bit sizes, 3-byte palette entries
        w = r.u16(18);
        // Read as signed so that a negative height means top-down rows here as well.
        h = static_cast<std::int16_t>(r.u16(20));
        bpp = r.u16(24);
        palette_entry = 3;
    } else if (header >= 40) {
        w = r.i32(18);
        h = r.i32(22);
        bpp = r.u16(28);
        compression = r.u32(30);
        colours_used = r.u32(46);
        if (compression == 3 || compression == 6) {
            // Masks sit inside the longer headers, or right after the 40-byte one.
            const std::size_t at = 54;
            const std::size_t count = compression == 6 ? 4 : 3;
            if (!r.has(at, count * 4)) return damaged();
            rmask = r.u32(at);
            gmask = r.u32(at + 4);
            bmask = r.u32(at + 8);
            // The alpha mask sits at offset 66, just past the end of a 52-byte header (14 + 52),
            // so with compression 3 it is read only from headers of 56 bytes or more.
            if (count == 4 || header >= 56) amask = r.has(at + 12, 4) ? r.u32(at + 12) : 0;
            // After a 40-byte header the masks lie between header and palette, moving the palette
            // by 12 or 16 bytes. In longer headers they are already counted in `header`.
            if (header == 40) palette_at += count * 4;
        } else if (compression != 0) {
            return kelvra::failf("BMP: compression {} is not supported", compression);
        }
    } else {
        return kelvra::fail("BMP: unknown header");
    }
    const bool top_down = h < 0;
    // h is 64 bits wide, so even the lowest 32-bit value can be negated.
    if (h < 0) h = -h;
    if (w <= 0) return kelvra::fail("the picture has no pixels");
    if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) return std::unexpected(ok.error());
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return kelvra::failf("BMP: {} bits per pixel is not supported", bpp);

    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bpp <= 8) {
        // A count of 0 means a full table, 256 entries at 8 bits. Larger counts are capped because
        // a pixel cannot address more entries.
        std::size_t count = colours_used != 0 ? colours_used : (std::size_t{1} << bpp);
        count = std::min<std::size_t>(count, std::size_t{1} << bpp);
        if (!r.has(palette_at, count * palette_entry)) return damaged();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = bytes.data() + palette_at + i * palette_entry;
            // Entries are stored blue, green, red; the fourth byte of a 4-byte entry is ignored.
            palette.push_back({e[2], e[1], e[0]});
        }
    }
    if (compression == 0) {
        // Uncompressed pixels have fixed layouts: five bits per channel at 16 bits, and one byte
        // per channel at 32. amask stays 0, so the spare bits do not act as alpha.
        if (bpp == 16) rmask = 0x7c00, gmask = 0x03e0, bmask = 0x001f;
        if (bpp == 32) rmask = 0x00ff0000, gmask = 0x0000ff00, bmask = 0x000000ff;
    }
    const Channel cr(rmask), cg(gmask), cb(bmask), ca(amask);

    // Rows are padded to a multiple of 4 bytes. At 24 bits and a width of 5, (120 + 31) / 32 * 4 =
    // 16, which is 15 bytes of pixels and one of padding.
    const std::uint64_t stride = (static_cast<std::uint64_t>(bpp) * static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    // The offset is tested first so that the subtraction cannot wrap. Past this point each row
    // pointer stays inside the input.
    if (!r.has(pixel_offset, 0) || stride * static_cast<std::uint64_t>(h) > bytes.size() - pixel_offset) return damaged();
    Frame f = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = bytes.data() + pixel_offset + static_cast<std::size_t>(stride * static_cast<std::uint64_t>(y));
        // Rows normally run from the bottom up, so the first stored row goes to the last output
        // row.
        const std::int64_t out_y = top_down ? y : h - 1 - y;
        std::uint8_t* out = f.data.data() + static_cast<std::size_t>(out_y) * f.row_bytes();
        for (std::int64_t x = 0; x < w; ++x, out += 4) {
            if (bpp <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte
                // 1, shifted by 8 - 4 - 4 = 0, which is the low half of that byte.
                const unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // The palette may be shorter than the index range. An index beyond it keeps the
                // colour from blank and is still made opaque.
                if (idx < palette.size()) {
                    out[0] = palette[idx][0];
                    out[1] = palette[idx][1];
                    out[2] = palette[idx][2];
                }
                out[3] = 255;
            } else if (bpp == 24) {
                const std::uint8_t* p = row + x * 3;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = 255;
            } else {
                const std::uint8_t* p = row + x * (bpp / 8);
                // Only 16 and 32 bits reach this branch. The pixel is put together low byte first,
                // and the upper two bytes are read only at 32 bits.
                const std::uint32_t px = bpp == 16 ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8
                                                   : std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
                out[0] = cr.get(px);
                out[1] = cg.get(px);
                out[2] = cb.get(px);
                out[3] = amask != 0 ? ca.get(px) : 255;
            }
        }
    }
    return f;
}

}  // namespace

// Looks only at the leading bytes. The length is tested before the compare, so short or empty
// input simply matches nothing.
std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    auto starts = [&](std::string_view sig, std::size_t at = 0) {
        return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts("\xff\xd8\xff")) return Format::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
    // RIFF is a general container; the four bytes after it hold a size, and the name at offset 8
    // tells WebP from other kinds.
    if (starts("RIFF") && starts("WEBP", 8)) return Format::WebP;
    if (starts("BM")) return Format::Bmp;
    return std::nullopt;
}

std::optional<Format> format_of_extension(const std::filesystem::path& path) {
    const std::string ext = extension_of(path);
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return Format::Jpeg;
    if (ext == "gif") return Format::Gif;
    if (ext == "webp") return Format::WebP;
    if (ext == "bmp" || ext == "dib") return Format::Bmp;
    return std::nullopt;
}

// Judges by name alone without opening the file. The list is narrower than that of
// format_of_extension, which also maps jpe, jfif and dib.
bool is_picture_path(const std::filesystem::path& path) {
    static constexpr std::string_view kPictures[] = {"png", "jpg", "jpeg", "bmp", "gif", "webp"};
    const std::string ext = extension_of(path);
    return std::find(std::begin(kPictures), std::end(kPictures), ext) != std::end(kPictures);
}

kelvra::Result<Frame> decode_picture_bytes(std::span<const std::uint8_t> bytes, std::optional<Format> hint) {
    if (bytes.empty()) return kelvra::fail("the file is empty");
    std::optional<Format> format = sniff(bytes);
    // The signature wins over the hint, so a JPEG named .png is decoded as JPEG. The hint matters
    // only when no signature matches.
    if (!format) format = hint;
    if (!format) return kelvra::fail("not a picture in a known format (PNG, JPEG, GIF, BMP or WebP)");
    switch (*format) {
        case Format::Png: return decode_png(bytes);
        case Format::Jpeg: return decode_jpeg(bytes);
        case Format::Gif: return decode_gif(bytes);
        case Format::Bmp: return decode_bmp(bytes);
        case Format::WebP: return decode_webp(bytes);
    }
    return kelvra::fail("unknown picture format");
}

kelvra::Result<Frame> decode_picture(const std::filesystem::path& path) {
    // Regular files only, opened without blocking: a pipe or a device under a picture's name would
    // otherwise hold the caller (a renderer, a build) for good. Its errors name the path already.
    auto bytes = kelvra::files::read_all(path, kMaxFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto result = decode_picture_bytes({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()},
                                       format_of_extension(path));
    // The decoders see only bytes, so the path is added to their errors here.
    if (!result) return std::unexpected(std::move(result.error()).context(kelvra::unicode::lossy(path.native())));
    return result;
}

// Scales to fit the box while keeping the proportions, then rounds each side down to an even
// number of at least 2. 1000x500 in a 250x250 box takes the smaller scale 0.25 and gives 250 by
// 125, which becomes 250x124.
Size contain(std::uint32_t width, std::uint32_t height, float box_width, float box_height) {
    const float sx = box_width / static_cast<float>(width);
    const float sy = box_height / static_cast<float>(height);
    // 0 / 0 gives NaN, for a zero side in a zero box; the other scale is then used, because
    // std::min does not handle NaN reliably.
    const float s = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
    auto side = [](float v) {
        std::uint32_t n;
        // Written as a negation so that NaN also ends up as 0. Converting NaN or a value of 2^32
        // and above to an integer is undefined, so both are caught before the cast.
        if (!(v > 0.0f)) n = 0;
        else if (v >= 4294967296.0f) n = std::numeric_limits<std::uint32_t>::max();
        else n = static_cast<std::uint32_t>(v);
        return std::max<std::uint32_t>(n, 2) & ~std::uint32_t{1};
    };
    return Size{side(static_cast<float>(width) * s), side(static_cast<float>(height) * s)};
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
    // With a null buffer libpng only works out the size needed; the second call writes into a
    // string of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, frame.data.data(), 0, nullptr))
        return kelvra::fail(image.message);
    // The second call stores the number of bytes it actually wrote in size.
    out.resize(size);
    return out;
}

kelvra::Result<void> write_png(const std::filesystem::path& path, const Frame& frame, bool create_folders) {
    auto bytes = encode_png(frame);
    // Encoding is complete before the path is touched, so a failed encode leaves an existing file
    // alone.
    if (!bytes) return std::unexpected(bytes.error());
    kelvra::files::WriteOptions options;
    options.create_parents = create_folders;
    return kelvra::files::write_atomic(path, *bytes, options);
}

}  // namespace kelvra_media::picture
