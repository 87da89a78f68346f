// A still picture as an input shows it, and the one decoder seen through an input and through a
// template's Image layer alike.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kelvra/media/input/picture.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using rig::Frame;
namespace fs = std::filesystem;

namespace {

class Pictures : public rig::InputTest {};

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

// The same files give the same pictures, or the same clear errors, whether an Image input shows them or
// a template's Image layer draws them: both go through the one decoder.
TEST_F(Pictures, AnInputAndATemplateLayerShowTheSamePictures) {
    namespace fx = picture_fixtures;
    const fs::path dir = rig::temp_dir("same");
    constexpr std::uint32_t W = 64, H = 32;
    const Frame opaque = fx::pattern(W, H, false);
    std::vector<std::uint8_t> indices(W * H);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i / W + i % 5) % 3);
    fx::Bytes cut = fx::png(opaque);
    cut.resize(cut.size() / 2);

    struct Case {
        const char* file;
        fx::Bytes bytes;  // none: the file is made below
        bool picture;
    };
    const Case cases[] = {
        {"a.png", fx::png(opaque), true},
        {"a.jpg", fx::jpeg(opaque), true},
        {"a.gif", fx::gif(indices, W, H, false), true},
        {"a.bmp", fx::bmp(opaque, fx::BmpForm::Rgb24BottomUp), true},
        {"a.webp", fx::webp_lossless(opaque), true},
        {"png-named.jpg", fx::png(opaque), true},
        {"cut.png", cut, false},
        {"wide.png", fx::png_declaring(20000, H), false},
        {"pipe.png", {}, false},
        {"missing.png", {}, false},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.file;
        if (!c.bytes.empty()) fx::write_bytes(path, c.bytes);
        if (std::string_view(c.file) == "pipe.png") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const auto decoded = kelvra_media::picture::decode_picture(path);
        ASSERT_EQ(decoded.has_value(), c.picture) << c.file;

        auto input = InputRuntime::start(SourceKind::Image{path}, W, H);
        namespace tmpl = kelvra_media::tmpl;
        tmpl::Template t;
        t.layers.push_back(tmpl::Layer{"Picture", {0, 0, W, H}, tmpl::Image{path, 1.0f, ""}});
        const Frame drawn = kelvra_media::title::render(t, {}, 1920, 1080);
        Frame layer = Frame::new_(W, H);
        for (std::uint32_t y = 0; y < H; ++y)
            std::copy_n(drawn.data.data() + std::size_t{y} * drawn.row_bytes(), layer.row_bytes(),
                        layer.data.data() + std::size_t{y} * layer.row_bytes());

        if (c.picture) {
            ASSERT_TRUE(input->newest_frame()) << c.file << ": " << input->error_text().value_or("");
            EXPECT_EQ(*input->newest_frame(), *decoded) << c.file;
            EXPECT_EQ(layer, *decoded) << c.file;
        } else {
            EXPECT_EQ(input->error_text(), decoded.error().text()) << c.file;
            EXPECT_FALSE(input->newest_frame()) << c.file;
            EXPECT_EQ(drawn, Frame::new_(1920, 1080)) << c.file << ": the layer is left out";
        }
        input->shutdown();
    }
}

}  // namespace
