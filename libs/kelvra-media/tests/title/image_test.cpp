// Picture files: PNG and JPEG decoding by extension, refusals before allocation, and the PNG writer.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "helpers.hpp"
#include "kelvra/media/title/image.hpp"
#include "kelvra/testing/env.hpp"

namespace {

using kelvra_media::frame::Frame;
using namespace kelvra_media::title;
namespace fs = std::filesystem;

// Binary mode and the explicit size let pictures with zero bytes go out unchanged. An empty view
// still creates the file, which the empty.jpg case relies on.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The CRC-32 that PNG chunks carry, worked out bit by bit from the low end. The term 0u - (c & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in only for a
// set bit.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Overwrites four bytes in place, highest first, as PNG stores its integers: 16385 becomes 00 00
// 40 01. The string must already reach at least to at + 4, since nothing is appended.
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A valid small PNG whose header then claims another size (with a correct checksum).
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    std::string png = encode_png(title_test::pattern(4, 4)).value();
    // The signature takes 8 bytes, then the header chunk's length and type 4 each, so the width
    // starts at 16 and the height at 20.
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    // The checksum covers the chunk's type and its 13 data bytes, 17 in all from offset 12, and is
    // stored right behind them at 29. It has to be computed after both sizes are patched, or the
    // decoder would reject the file for a bad checksum instead of its size.
    put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

// Compresses without chroma subsampling, so colours stay close to the source at full resolution.
// Alpha is lost, as JPEG has none. Gives an empty string when compression fails.
std::string jpeg_of(const Frame& rgba, int quality = 95) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, rgba.data.data(), static_cast<int>(rgba.width), 0, static_cast<int>(rgba.height),
                               TJPF_RGBA, &out, &size, TJSAMP_444, quality, 0);
    // The library allocated this buffer because out was null, so the bytes are copied before
    // tjFree releases it.
    std::string bytes = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(h);
    return bytes;
}

// The same JPEG with its frame header claiming another size.
std::string jpeg_declaring(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    // Looks for the baseline frame marker. After its 2 bytes come a 2-byte length and 1 byte of
    // precision, so the height is at +5 and the width at +7, height first. The explicit length 2
    // is the number of pattern bytes to match.
    const std::size_t sof = jpeg.find("\xff\xc0", 0, 2);
    if (sof == std::string::npos) return {};
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 255);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 255);
    return jpeg;
}

TEST(Picture, PngRoundTripsExactlyWithAlpha) {
    Frame f = title_test::pattern(37, 11);
    // Alpha runs 39, 91, 143 and so on, wrapping at 256, so a round trip that dropped alpha or
    // multiplied the colours by it would not compare equal.
    for (std::size_t i = 3; i < f.data.size(); i += 4) f.data[i] = static_cast<std::uint8_t>(i * 13);
    const fs::path dir = kelvra::testing::test_home();
    ASSERT_TRUE(write_png(dir / "a.png", f));
    auto back = decode_picture(dir / "a.png");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, f);

    // The extension decides, in any letter case.
    fs::copy_file(dir / "a.png", dir / "B.PNG");
    EXPECT_EQ(decode_picture(dir / "B.PNG").value(), f);
    // The same PNG bytes fail under both names below: .gif is not accepted at all, and .jpg does
    // not fall back to PNG because of the contents.
    fs::copy_file(dir / "a.png", dir / "c.gif");
    EXPECT_FALSE(decode_picture(dir / "c.gif"));
    fs::copy_file(dir / "a.png", dir / "d.jpg");
    EXPECT_FALSE(decode_picture(dir / "d.jpg"));
}

TEST(Picture, JpegDecodesToOpaqueRgba) {
    // Smooth ramps that stay below 256 (63 * 4 = 252, 31 * 8 = 248), so there are no hard edges
    // for the lossy compression to smear beyond the tolerance below.
    Frame f = Frame::new_(64, 32);
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = &f.data[(std::size_t{y} * 64 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = 200;
            p[3] = 255;
        }
    const fs::path dir = kelvra::testing::test_home();
    const std::string jpeg = jpeg_of(f);
    ASSERT_FALSE(jpeg.empty());
    write_file(dir / "p.jpg", jpeg);
    write_file(dir / "q.JPEG", jpeg);
    for (const char* name : {"p.jpg", "q.JPEG"}) {
        auto back = decode_picture(dir / name);
        ASSERT_TRUE(back) << name << ": " << back.error().text();
        ASSERT_EQ(back->width, 64u);
        ASSERT_EQ(back->height, 32u);
        for (std::size_t i = 0; i < f.data.size(); ++i) {
            // Alpha must be exactly 255, while colours may be off by up to 12 levels from
            // compression.
            if (i % 4 == 3) {
                ASSERT_EQ(back->data[i], 255);
            } else {
                ASSERT_NEAR(back->data[i], f.data[i], 12) << "byte " << i;
            }
        }
    }
}

TEST(Picture, HugeDeclaredSizesAreRefusedFromTheHeader) {
    const fs::path dir = kelvra::testing::test_home();
    // Sanity: the patched files still read when they declare their true size.
    write_file(dir / "same.png", png_declaring(4, 4));
    EXPECT_TRUE(decode_picture(dir / "same.png"));
    const std::string jpeg = jpeg_of(title_test::pattern(16, 16));
    write_file(dir / "same.jpg", jpeg_declaring(jpeg, 16, 16));
    EXPECT_TRUE(decode_picture(dir / "same.jpg"));

    struct Case {
        const char* name;
        std::string bytes;
        bool beyond_libpng;  // refused by the library's own header check before ours
    };
    // Only the headers lie; the data behind them is still 4x4 or 16x16. Trusting square.png's
    // header would mean 20000 * 20000 * 4 bytes, 1.6 GB, for a tiny file.
    const Case cases[] = {
        {"wide.png", png_declaring(16385, 1), false},
        {"tall.png", png_declaring(1, 100000), false},
        {"square.png", png_declaring(20000, 20000), false},
        {"huge.png", png_declaring(0x7fffffff, 0x7fffffff), true},
        {"wide.jpg", jpeg_declaring(jpeg, 16385, 16), false},
        {"huge.jpg", jpeg_declaring(jpeg, 65000, 65000), false},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto r = decode_picture(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        // The wording is checked only where our own size check answers; huge.png just has to fail.
        if (!c.beyond_libpng)
            EXPECT_NE(r.error().text().find("too large"), std::string::npos) << c.name << ": " << r.error().text();
    }
}

TEST(Picture, OnlyReadableRegularFilesDecode) {
    const fs::path dir = kelvra::testing::test_home();
    EXPECT_FALSE(decode_picture(dir / "missing.png"));
    fs::create_directory(dir / "folder.png");
    EXPECT_FALSE(decode_picture(dir / "folder.png"));
    // A pipe under a picture's name must not block the renderer.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(decode_picture(dir / "pipe.jpg").error().text(), (dir / "pipe.jpg").string() + ": not a regular file");
    // The check has to look at the link's target, here a device that never ends, while the message
    // names the link itself.
    fs::create_symlink("/dev/zero", dir / "zero.png");
    EXPECT_EQ(decode_picture(dir / "zero.png").error().text(), (dir / "zero.png").string() + ": not a regular file");
    write_file(dir / "empty.jpg", "");
    EXPECT_FALSE(decode_picture(dir / "empty.jpg"));
    write_file(dir / "junk.png", "not a picture at all");
    EXPECT_FALSE(decode_picture(dir / "junk.png"));
    // A PNG cut short is damaged.
    const std::string png = encode_png(title_test::pattern(50, 50)).value();
    // The signature at the front is intact, so the file is taken for a PNG and must fail on what
    // is missing.
    write_file(dir / "cut.png", png.substr(0, png.size() / 2));
    EXPECT_FALSE(decode_picture(dir / "cut.png"));
}

TEST(Picture, EmptyFramesAreNotWritten) {
    EXPECT_FALSE(encode_png(Frame{}));
    // A frame with one side zero counts as empty too, and the refusal must leave no file behind.
    EXPECT_FALSE(write_png(kelvra::testing::test_home() / "e.png", Frame::new_(0, 5)));
    EXPECT_FALSE(fs::exists(kelvra::testing::test_home() / "e.png"));
}

}  // namespace
