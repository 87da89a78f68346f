#include <sys/stat.h>

#include <fstream>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include "kelvra/media/input/picture.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using rig::Frame;
namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

enum class BmpForm { Rgb24BottomUp, Bitfields32TopDown, Palette8, Rgb565 };

// A BMP written by hand in one of the layouts picture files use.
std::vector<std::uint8_t> bmp(const Frame& f, BmpForm form, const std::vector<std::array<std::uint8_t, 3>>& palette = {}) {
    const std::uint32_t bpp = form == BmpForm::Rgb24BottomUp ? 24 : form == BmpForm::Bitfields32TopDown ? 32
                              : form == BmpForm::Palette8   ? 8
                                                            : 16;
    const std::uint32_t header = form == BmpForm::Bitfields32TopDown ? 108 : 40;
    const std::uint32_t extra = form == BmpForm::Rgb565 ? 12 : 0;  // masks after a 40-byte header
    const std::uint32_t pal = form == BmpForm::Palette8 ? static_cast<std::uint32_t>(palette.size()) * 4 : 0;
    const std::uint32_t stride = (bpp * f.width + 31) / 32 * 4;
    const std::uint32_t offset = 14 + header + extra + pal;
    std::vector<std::uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, offset + stride * f.height);
    put32(b, 0);
    put32(b, offset);
    put32(b, header);
    put32(b, f.width);
    put32(b, form == BmpForm::Bitfields32TopDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(f.height)) : f.height);
    put16(b, 1);
    put16(b, static_cast<std::uint16_t>(bpp));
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
        const std::uint32_t y = form == BmpForm::Bitfields32TopDown ? row : f.height - 1 - row;
        std::vector<std::uint8_t> line;
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
            switch (form) {
                case BmpForm::Rgb24BottomUp:
                    line.insert(line.end(), {p[2], p[1], p[0]});
                    break;
                case BmpForm::Bitfields32TopDown:
                    line.insert(line.end(), {p[3], p[0], p[1], p[2]});
                    break;
                case BmpForm::Palette8:
                    for (std::size_t i = 0; i < palette.size(); ++i)
                        if (palette[i] == std::array<std::uint8_t, 3>{p[0], p[1], p[2]}) line.push_back(static_cast<std::uint8_t>(i));
                    break;
                case BmpForm::Rgb565: {
                    const std::uint16_t v = static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
                    put16(line, v);
                    break;
                }
            }
        }
        line.resize(stride, 0);
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// A GIF of four colours with index 3 transparent, written through giflib; `interlaced` stores its rows in four passes.
void write_gif(const fs::path& path, const std::vector<std::uint8_t>& indices, int w, int h, bool interlaced) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, w, h, 2, 0, map), GIF_OK);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr), GIF_OK);
    std::vector<int> order;
    if (interlaced) {
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < h; y += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> row(indices.begin() + y * w, indices.begin() + (y + 1) * w);
        ASSERT_EQ(EGifPutLine(gif, row.data(), w), GIF_OK);
    }
    // A second frame that must not show.
    std::vector<GifPixelType> other(static_cast<std::size_t>(w * h), 0);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr), GIF_OK);
    for (int y = 0; y < h; ++y) ASSERT_EQ(EGifPutLine(gif, other.data() + y * w, w), GIF_OK);
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &err), GIF_OK);
}

class Pictures : public rig::InputTest {};

TEST_F(Pictures, EveryFormatDecodesToTheSamePixels) {
    const fs::path dir = rig::temp_dir("pictures");
    const Frame opaque = rig::pattern(13, 7, false);
    const Frame with_alpha = rig::pattern(13, 7, true);

    rig::write_png(dir / "a.png", with_alpha);
    rig::write_png(dir / "UPPER.PNG", with_alpha);
    write_bytes(dir / "rgb24.bmp", bmp(opaque, BmpForm::Rgb24BottomUp));
    write_bytes(dir / "argb.bmp", bmp(with_alpha, BmpForm::Bitfields32TopDown));
    {
        std::uint8_t* out = nullptr;
        std::size_t n = WebPEncodeLosslessRGBA(with_alpha.data.data(), 13, 7, 13 * 4, &out);
        ASSERT_GT(n, 0u);
        write_bytes(dir / "a.webp", std::vector<std::uint8_t>(out, out + n));
        WebPFree(out);
    }
    struct Case {
        const char* file;
        const Frame& want;
    };
    const Case cases[] = {{"a.png", with_alpha}, {"UPPER.PNG", with_alpha}, {"rgb24.bmp", opaque},
                          {"argb.bmp", with_alpha}, {"a.webp", with_alpha}};
    for (const auto& c : cases) {
        auto f = decode_picture(dir / c.file);
        ASSERT_TRUE(f) << c.file << ": " << f.error().text();
        EXPECT_EQ(f->width, 13u) << c.file;
        EXPECT_EQ(f->height, 7u) << c.file;
        EXPECT_TRUE(f->data == c.want.data) << c.file;
    }
}

TEST_F(Pictures, PaletteAndPackedBmp) {
    const fs::path dir = rig::temp_dir("bmp");
    std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {255, 255, 255}, {200, 30, 40}};
    Frame f = Frame::new_(5, 3);
    for (std::uint32_t i = 0; i < 15; ++i) {
        const auto& c = palette[i % 3];
        f.data[i * 4] = c[0], f.data[i * 4 + 1] = c[1], f.data[i * 4 + 2] = c[2], f.data[i * 4 + 3] = 255;
    }
    write_bytes(dir / "pal.bmp", bmp(f, BmpForm::Palette8, palette));
    auto pal = decode_picture(dir / "pal.bmp");
    ASSERT_TRUE(pal) << pal.error().text();
    EXPECT_TRUE(pal->data == f.data);

    // 5-6-5: each channel scaled back to the full range.
    Frame g = rig::solid(3, 2, 255, 0, 255);
    write_bytes(dir / "565.bmp", bmp(g, BmpForm::Rgb565));
    auto packed = decode_picture(dir / "565.bmp");
    ASSERT_TRUE(packed) << packed.error().text();
    EXPECT_TRUE(packed->data == g.data);
}

TEST_F(Pictures, GifFirstFrameWithTransparency) {
    const fs::path dir = rig::temp_dir("gif");
    const int w = 6, h = 11;
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(w * h));
    for (int i = 0; i < w * h; ++i) idx[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i / w + i % w) % 4);
    for (bool interlaced : {false, true}) {
        fs::path p = dir / (interlaced ? "i.gif" : "p.gif");
        write_gif(p, idx, w, h, interlaced);
        auto f = decode_picture(p);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->width, 6u);
        ASSERT_EQ(f->height, 11u);
        const std::array<std::array<std::uint8_t, 4>, 4> rgba = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}}};
        for (int i = 0; i < w * h; ++i) {
            const auto& want = rgba[idx[static_cast<std::size_t>(i)]];
            const std::uint8_t* got = f->data.data() + i * 4;
            ASSERT_EQ((std::array<std::uint8_t, 4>{got[0], got[1], got[2], got[3]}), want) << "pixel " << i << (interlaced ? " interlaced" : "");
        }
    }
}

TEST_F(Pictures, JpegIsCloseToItsSource) {
    const fs::path dir = rig::temp_dir("jpeg");
    const Frame src = rig::solid(32, 16, 200, 60, 20);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, src.data.data(), 32, 0, 16, TJPF_RGBA, &out, &size, TJSAMP_444, 95, 0), 0);
    write_bytes(dir / "PHOTO.JPG", std::vector<std::uint8_t>(out, out + size));
    write_bytes(dir / "photo.jpeg", std::vector<std::uint8_t>(out, out + size));
    tjFree(out);
    tjDestroy(tj);
    for (const char* name : {"PHOTO.JPG", "photo.jpeg"}) {
        auto f = decode_picture(dir / name);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->width, 32u);
        for (std::size_t i = 0; i < f->data.size(); i += 4) {
            EXPECT_NEAR(f->data[i], 200, 3);
            EXPECT_NEAR(f->data[i + 1], 60, 3);
            EXPECT_NEAR(f->data[i + 2], 20, 3);
            ASSERT_EQ(f->data[i + 3], 255);
        }
    }
}

TEST_F(Pictures, ErrorsStartWithThePath) {
    const fs::path dir = rig::temp_dir("broken");
    write_bytes(dir / "junk.png", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    write_bytes(dir / "junk.jpg", {'n', 'o', 'p', 'e'});
    write_bytes(dir / "junk.gif", {'G', 'I', 'F'});
    write_bytes(dir / "junk.webp", {'R', 'I', 'F', 'F'});
    auto short_bmp = bmp(rig::pattern(8, 8, false), BmpForm::Rgb24BottomUp);
    short_bmp.resize(short_bmp.size() - 10);
    write_bytes(dir / "short.bmp", short_bmp);
    auto rle = bmp(rig::pattern(2, 2, false), BmpForm::Rgb24BottomUp);
    rle[30] = 1;
    write_bytes(dir / "rle.bmp", rle);
    write_bytes(dir / "pic.tga", {0});
    write_bytes(dir / "noext", {0});
    // Names that would hang or never finish a plain read.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink("/dev/zero", dir / "zero.gif");
    // Sparse, so the test writes nothing.
    { std::ofstream(dir / "huge.png"); }
    fs::resize_file(dir / "huge.png", (std::uintmax_t{256} << 20) + 1);

    struct Case {
        std::string file;
        std::string reason;  // what follows "<path>: "; empty: only the decoder's prefix is checked
        std::string prefix;
    };
    const Case cases[] = {
        {"missing.png", "No such file or directory", ""},
        {"pipe.png", "not a regular file", ""},
        {"folder.jpg", "is a folder", ""},
        {"zero.gif", "not a regular file", ""},
        {"huge.png", "file too large", ""},
        {"junk.png", "", "PNG: "},
        {"junk.jpg", "", "JPEG: "},
        {"junk.gif", "", "GIF: "},
        {"junk.webp", "WebP: not a valid picture", ""},
        {"short.bmp", "BMP: damaged file", ""},
        {"rle.bmp", "BMP: compression 1 is not supported", ""},
        {"pic.tga", "unknown picture format .tga", ""},
        {"noext", "the file name has no extension to tell its picture format", ""},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.file;
        auto f = decode_picture(p);
        ASSERT_FALSE(f) << c.file;
        const std::string text = f.error().text();
        const std::string head = p.string() + ": ";
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        if (!c.reason.empty()) EXPECT_EQ(text.substr(head.size()), c.reason) << c.file;
        else EXPECT_EQ(text.substr(head.size(), c.prefix.size()), c.prefix) << text;
    }
}

// The box of pixels that are not fully transparent, as {x, y, w, h}.
std::array<std::uint32_t, 4> covered(const Frame& f) {
    std::uint32_t x0 = f.width, y0 = f.height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            if (f.data[(std::size_t{y} * f.width + x) * 4 + 3] != 0) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
    if (x1 == 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

TEST_F(Pictures, FitCentresAtEvenSizesOnATransparentCanvas) {
    struct Case {
        std::uint32_t pw, ph, cw, ch;
        std::array<std::uint32_t, 4> box;
    };
    const Case cases[] = {
        {100, 400, 1280, 720, {550, 0, 180, 720}},  // tall: bars left and right
        {1920, 1080, 1280, 720, {0, 0, 1280, 720}}, // same aspect fills the canvas
        {400, 100, 640, 640, {0, 240, 640, 160}},   // wide: bars above and below
        {1, 1000, 1280, 720, {639, 0, 2, 720}},     // a fit below 2 pixels is drawn 2 wide
        {99, 100, 100, 100, {1, 0, 98, 100}},       // 99 wide fitted rounds down to 98
        {3, 3, 8, 6, {1, 0, 6, 6}},                 // small pictures grow
    };
    for (const auto& c : cases) {
        Frame fitted = fit_picture(rig::solid(c.pw, c.ph, 10, 20, 30), c.cw, c.ch);
        ASSERT_EQ(fitted.width, c.cw);
        ASSERT_EQ(fitted.height, c.ch);
        EXPECT_EQ(covered(fitted), c.box) << c.pw << "x" << c.ph << " on " << c.cw << "x" << c.ch;
        // Inside the box the picture is drawn whole and opaque.
        const auto& b = c.box;
        const std::uint8_t* mid = fitted.data.data() + ((std::size_t{b[1] + b[3] / 2}) * c.cw + b[0] + b[2] / 2) * 4;
        EXPECT_EQ((std::array<std::uint8_t, 4>{mid[0], mid[1], mid[2], mid[3]}), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
    }
}

}  // namespace
