// The one picture decoder: every format to the same pixels, the leading bytes before the file name,
// one limit policy, regular files only, clear errors, the "contain" fit and the PNG writer.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/testing/files.hpp"

namespace {

using namespace kelvra_media::picture;
using namespace picture_fixtures;
namespace fs = std::filesystem;

// Encodes known frames in each lossless format, writes them to disk and compares the decoded frame
// as a whole, so a swapped channel, a flipped row order or a lost alpha value fails. JPEG is lossy
// and has its own test with a tolerance.
TEST(Picture, EveryFormatDecodesToTheSamePixels) {
    const fs::path dir = kelvra::testing::temp_dir("formats");
    const Frame opaque = pattern(13, 7, false);
    const Frame with_alpha = pattern(13, 7, true);
    // Three colours only, for the palette and the 5-6-5 forms.
    const std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {255, 255, 255}, {200, 30, 40}};
    // BMP rows are padded to a multiple of 4 bytes, so odd widths matter here: 5 palette indices
    // take 8 bytes a row, and 13 pixels of 3 bytes take 40 instead of 39. A reader that forgets
    // the padding shifts every row after the first.
    Frame paletted = Frame::new_(5, 3);
    // The 15 pixels cycle through the three colours, so pixel 4 is palette[1], white. The width of
    // 5 is no multiple of 3, which makes each row start on a different colour.
    for (std::uint32_t i = 0; i < 15; ++i) {
        const auto& c = palette[i % 3];
        paletted.data[i * 4] = c[0], paletted.data[i * 4 + 1] = c[1], paletted.data[i * 4 + 2] = c[2];
        paletted.data[i * 4 + 3] = 255;
    }
    // The colour has red in its lowest byte and alpha in its highest. Each channel is 0 or 255, so
    // 5-6-5 loses nothing and equality can be exact, provided that a stored 31 comes back as 255
    // and not as 248.
    const Frame magenta = Frame::solid(3, 2, 0xffff00ff);  // 5-6-5 scales each channel back to full range

    struct Case {
        const char* file;
        Bytes bytes;
        // A reference, so the frames above have to outlive the array of cases.
        const Frame& want;
    };
    const Case cases[] = {
        {"a.png", png(with_alpha), with_alpha},
        {"UPPER.PNG", png(with_alpha), with_alpha},
        {"rgb24.bmp", bmp(opaque, BmpForm::Rgb24BottomUp), opaque},
        {"argb.bmp", bmp(with_alpha, BmpForm::Bitfields32TopDown), with_alpha},
        {"pal.bmp", bmp(paletted, BmpForm::Palette8, palette), paletted},
        {"565.bmp", bmp(magenta, BmpForm::Rgb565), magenta},
        {"a.webp", webp_lossless(with_alpha), with_alpha},
    };
    for (const auto& c : cases) {
        write_bytes(dir / c.file, c.bytes);
        auto f = decode_picture(dir / c.file);
        // Ends the test on a failed decode, because the next line reads the frame out of the
        // result.
        ASSERT_TRUE(f) << c.file << ": " << f.error().text();
        EXPECT_EQ(*f, c.want) << c.file;
    }
}

// Decodes the same picture stored plainly and interlaced, and checks every pixel against the
// colour table. The fixture adds a second, all-red frame, so a decoder that returns the last frame
// or blends the two is caught.
TEST(Picture, GifGivesItsFirstFrameWithTransparency) {
    const fs::path dir = kelvra::testing::temp_dir("gif");
    // Eleven rows fill the four interlace passes unevenly: rows 0 and 8, then 4, then 2, 6 and 10,
    // then the five odd rows. Passes that assume a multiple of 8 rows would put some of them in
    // the wrong place.
    const int w = 6, h = 11;
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(w * h));
    // Each row is the one above shifted by one index, so swapped neighbours show. Pixel 8 is row
    // 1, column 2, and gets index 3, the transparent one.
    for (int i = 0; i < w * h; ++i) idx[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i / w + i % w) % 4);
    // A transparent pixel must come back as four zeros, its colour included.
    const std::array<std::array<std::uint8_t, 4>, 4> rgba = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}}};
    for (bool interlaced : {false, true}) {
        const fs::path p = dir / (interlaced ? "i.gif" : "p.gif");
        write_bytes(p, gif(idx, w, h, interlaced));
        auto f = decode_picture(p);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->width, 6u);
        ASSERT_EQ(f->height, 11u);
        for (int i = 0; i < w * h; ++i) {
            const std::uint8_t* got = f->data.data() + i * 4;
            ASSERT_EQ((std::array<std::uint8_t, 4>{got[0], got[1], got[2], got[3]}), rgba[idx[static_cast<std::size_t>(i)]])
                << "pixel " << i << (interlaced ? " interlaced" : "");
        }
    }
}

// A solid colour has no edges to blur, so a small tolerance per channel is enough for the lossy
// format. Alpha must be exactly 255, since JPEG stores none.
TEST(Picture, JpegDecodesCloseToItsSourceAndOpaque) {
    const fs::path dir = kelvra::testing::temp_dir("jpeg");
    const Frame src = Frame::solid(32, 16, 0xff143cc8);  // R 200, G 60, B 20
    for (const char* name : {"PHOTO.JPG", "photo.jpeg"}) {
        write_bytes(dir / name, jpeg(src));
        auto f = decode_picture(dir / name);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->width, 32u);
        ASSERT_EQ(f->height, 16u);
        for (std::size_t i = 0; i < f->data.size(); i += 4) {
            ASSERT_NEAR(f->data[i], 200, 3);
            ASSERT_NEAR(f->data[i + 1], 60, 3);
            ASSERT_NEAR(f->data[i + 2], 20, 3);
            ASSERT_EQ(f->data[i + 3], 255);
        }
    }
}

// PNG bytes must decode under a wrong, missing or unknown extension, and JPEG bytes under a PNG
// name.
TEST(Picture, TheLeadingBytesChooseTheDecoderNotTheName) {
    const fs::path dir = kelvra::testing::temp_dir("named");
    const Frame f = pattern(9, 5, true);
    for (const char* name : {"really-a-png.jpg", "really-a-png.gif", "no-extension", "avatar.tmp"}) {
        write_bytes(dir / name, png(f));
        auto back = decode_picture(dir / name);
        ASSERT_TRUE(back) << name << ": " << back.error().text();
        EXPECT_EQ(*back, f) << name;
    }
    write_bytes(dir / "really-a-jpeg.png", jpeg(pattern(9, 5, false)));
    auto jpeg_back = decode_picture(dir / "really-a-jpeg.png");
    ASSERT_TRUE(jpeg_back) << jpeg_back.error().text();
    // The size alone is compared, because JPEG does not keep exact pixels.
    EXPECT_EQ(jpeg_back->width, 9u);

    // sniff needs the signature and not a whole file: six bytes settle GIF and two settle BMP.
    EXPECT_EQ(sniff(png(f)), Format::Png);
    EXPECT_EQ(sniff(webp_lossless(f)), Format::WebP);
    EXPECT_EQ(sniff(Bytes{'G', 'I', 'F', '8', '9', 'a'}), Format::Gif);
    EXPECT_EQ(sniff(Bytes{'B', 'M'}), Format::Bmp);
    EXPECT_EQ(sniff(Bytes{0xff, 0xd8}), std::nullopt) << "too short to tell";
}

// Puts one broken or unreadable file of each kind in a folder and checks the complete error text:
// the path first, then the reason.
TEST(Picture, ErrorsNameThePathAndTheReason) {
    const fs::path dir = kelvra::testing::temp_dir("broken");
    write_bytes(dir / "junk.png", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    write_bytes(dir / "junk.jpg", {'n', 'o', 'p', 'e'});
    write_bytes(dir / "junk.gif", {'G', 'I', 'F'});
    write_bytes(dir / "junk.webp", {'R', 'I', 'F', 'F'});
    write_bytes(dir / "empty.jpg", {});
    Bytes cut = png(pattern(50, 50, true));
    // Half a PNG still begins with the PNG signature, so the failure has to come from the data
    // behind it.
    cut.resize(cut.size() / 2);
    write_bytes(dir / "cut.png", cut);
    Bytes short_bmp = bmp(pattern(8, 8, false), BmpForm::Rgb24BottomUp);
    // Ten bytes off the end leave the headers whole and make the last rows of pixels too short.
    short_bmp.resize(short_bmp.size() - 10);
    write_bytes(dir / "short.bmp", short_bmp);
    Bytes rle = bmp(pattern(2, 2, false), BmpForm::Rgb24BottomUp);
    // Byte 30 is the lowest byte of the compression field: 14 bytes of file header, then 16 into
    // the info header. The value 1 means run-length coding.
    rle[30] = 1;
    write_bytes(dir / "rle.bmp", rle);
    write_bytes(dir / "pic.tga", {0});
    write_bytes(dir / "noext", {0});
    fs::create_directory(dir / "folder.png");
    // Names that would hang or never finish a plain read.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.gif");
    { std::ofstream(dir / "huge.png"); }
    fs::resize_file(dir / "huge.png", kMaxFileBytes + 1);  // sparse, so nothing is written

    struct Case {
        std::string file;
        std::string reason;  // what follows "<path>: "; a trailing '*' matches any rest
    };
    // When the leading bytes match no format, the extension still names one for the message:
    // junk.png is reported as PNG, while pic.tga and noext get the list of known formats.
    const Case cases[] = {
        {"missing.png", "No such file or directory"},
        {"folder.png", "is a folder"},
        {"pipe.jpg", "not a regular file"},
        {"zero.gif", "not a regular file"},
        {"huge.png", "file too large"},
        {"empty.jpg", "the file is empty"},
        {"junk.png", "PNG: *"},
        {"cut.png", "PNG: *"},
        {"junk.jpg", "JPEG: *"},
        {"junk.gif", "GIF: *"},
        {"junk.webp", "WebP: not a valid picture"},
        {"short.bmp", "BMP: damaged file"},
        {"rle.bmp", "BMP: compression 1 is not supported"},
        {"pic.tga", "not a picture in a known format (PNG, JPEG, GIF, BMP or WebP)"},
        {"noext", "not a picture in a known format (PNG, JPEG, GIF, BMP or WebP)"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.file;
        auto f = decode_picture(p);
        ASSERT_FALSE(f) << c.file;
        const std::string text = f.error().text();
        const std::string head = p.string() + ": ";
        // Has to hold before the reason is cut off below, as substr throws when it starts past the
        // end of the text.
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        const std::string reason = text.substr(head.size());
        // The star stands for wording that comes from a decoder library: "PNG: *" accepts any text
        // that begins with "PNG: ".
        if (c.reason.ends_with('*'))
            EXPECT_TRUE(reason.starts_with(c.reason.substr(0, c.reason.size() - 1))) << c.file << ": " << reason;
        else
            EXPECT_EQ(reason, c.reason) << c.file;
    }
}

// The files are a few bytes long but claim enormous sizes, so the refusal has to rest on the
// header.
TEST(Picture, HugeDeclaredSizesAreRefusedFromTheHeader) {
    const fs::path dir = kelvra::testing::temp_dir("huge");
    // Sanity: the patched files still read when they declare their true size.
    write_bytes(dir / "same.png", png_declaring(4, 4));
    EXPECT_TRUE(decode_picture(dir / "same.png"));
    const Bytes small_jpeg = jpeg(pattern(16, 16, false));
    write_bytes(dir / "same.jpg", jpeg_declaring(small_jpeg, 16, 16));
    EXPECT_TRUE(decode_picture(dir / "same.jpg"));

    struct Case {
        const char* name;
        Bytes bytes;
        bool ours;  // refused by our limits, not before them by the format's own library
    };
    // 16385 by 1 holds few pixels, so it takes a limit on the side to refuse it. The negative
    // height of many.bmp marks rows stored from the top, and must count by its magnitude instead
    // of passing as a small number.
    const Case cases[] = {
        {"wide.png", png_declaring(16385, 1), true},
        {"tall.png", png_declaring(1, 100000), true},
        {"square.png", png_declaring(20000, 20000), true},
        {"huge.png", png_declaring(0x7fffffff, 0x7fffffff), false},
        {"wide.jpg", jpeg_declaring(small_jpeg, 20000, 16), true},
        {"huge.jpg", jpeg_declaring(small_jpeg, 65000, 65000), true},
        {"wide.gif", gif_declaring(20000, 4), true},
        {"wide.bmp", bmp_declaring(20000, 4), true},
        {"many.bmp", bmp_declaring(16384, -16385), true},
    };
    for (const Case& c : cases) {
        write_bytes(dir / c.name, c.bytes);
        auto r = decode_picture(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        if (c.ours) {
            EXPECT_NE(r.error().text().find("is too large"), std::string::npos) << c.name << ": " << r.error().text();
        }
    }
}

TEST(Picture, ContainKeepsTheAspectAtEvenSidesOfAtLeastTwo) {
    struct Case {
        std::uint32_t w, h;
        float bw, bh;
        Size want;
    };
    // The smaller of the two scales decides: 100x400 in 1280x720 allows 12.8 and 1.8, so the
    // result is 180x720. For 1x1000 the width would be 0.72 and is raised to 2. The saturated
    // value is the largest even 32-bit number.
    const Case cases[] = {
        {100, 400, 1280, 720, {180, 720}},   // tall
        {1920, 1080, 1280, 720, {1280, 720}}, // same aspect fills the box
        {400, 100, 640, 640, {640, 160}},    // wide
        {1, 1000, 1280, 720, {2, 720}},      // below 2 pixels is 2
        {99, 100, 100, 100, {98, 100}},      // odd sides round down
        {3, 3, 8, 6, {6, 6}},                // small pictures grow
        {40, 20, 2, 2, {2, 2}},              // the smallest box
        {10, 10, 1e30f, 1e30f, {4294967294u, 4294967294u}},  // saturates instead of wrapping
    };
    for (const auto& c : cases)
        EXPECT_EQ(contain(c.w, c.h, c.bw, c.bh), c.want) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
}

TEST(Picture, PngWritesAtomicallyAndRoundTripsExactly) {
    const fs::path dir = kelvra::testing::temp_dir("written");
    Frame f = pattern(37, 11, true);
    ASSERT_TRUE(write_png(dir / "a.png", f));
    EXPECT_EQ(decode_picture(dir / "a.png").value(), f);

    // Folders are made only when asked for.
    EXPECT_FALSE(write_png(dir / "missing" / "b.png", f));
    // The failed write must not leave the folder behind either.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    ASSERT_TRUE(write_png(dir / "made" / "b.png", f, true));
    EXPECT_EQ(decode_picture(dir / "made" / "b.png").value(), f);

    // Frames without pixels are refused, both by the encoder and by the writer, which must not
    // create the file.
    EXPECT_FALSE(encode_png(Frame{}));
    EXPECT_FALSE(write_png(dir / "e.png", Frame::new_(0, 5)));
    EXPECT_FALSE(fs::exists(dir / "e.png"));
    // The two entries are a.png and the folder "made"; anything left over beside them would be a
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary file is left";
}

}  // namespace
