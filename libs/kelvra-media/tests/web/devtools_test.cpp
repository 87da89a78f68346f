/*
 * Checks the helper functions of the DevTools connection on plain values, with no browser, process
 * or socket involved. They follow the path of a web page input: choosing the page's address from
 * the browser's target list, writing commands as JSON, decoding the base64 of a screenshot and
 * turning its PNG or JPEG bytes into RGBA pixels. Most inputs are tables of accepted and refused
 * values, where an empty optional stands for refusal. The image tests encode their own small
 * pictures first, so the expected pixels are known. No test depends on another.
 */
#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/web/devtools.hpp"

using kelvra_media::input::Endpoint;

namespace {

// The address is pasted into the JSON unescaped. A "\\r\\n" in a case below therefore reaches the
// parser as a JSON escape and becomes a real line break in the address.
std::string page(const std::string& url, const std::string& type = "page") {
    return R"({"type":")" + type + R"(","webSocketDebuggerUrl":")" + url + "\"}";
}

TEST(PickEndpoint, OnlyOurOwnLoopbackPortIsUsed) {
    struct Case {
        std::string body;
        std::optional<Endpoint> want;
    };
    const std::vector<Case> cases = {
        {"[" + page("ws://127.0.0.1:9222/devtools/page/AB12") + "]", Endpoint{"127.0.0.1", 9222, "/devtools/page/AB12"}},
        {"[" + page("ws://localhost:9222/devtools/page/AB12") + "]", Endpoint{"localhost", 9222, "/devtools/page/AB12"}},
        // Other targets before the page are passed over.
        {"[" + page("ws://127.0.0.1:9222/x", "browser_ui") + ",42," + page("ws://127.0.0.1:9222/p") + "]",
         Endpoint{"127.0.0.1", 9222, "/p"}},
        // Someone else's port, host or scheme.
        {"[" + page("ws://127.0.0.1:9223/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.2:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://example.com:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://localhost.:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://[::1]:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://user@127.0.0.1:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("wss://127.0.0.1:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("http://127.0.0.1:9222/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.1:09222/devtools/page/AB12") + "]", Endpoint{"127.0.0.1", 9222, "/devtools/page/AB12"}},
        {"[" + page("ws://127.0.0.1:9222x/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.1/devtools/page/AB12") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.1:9222") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.1:9222/a b") + "]", std::nullopt},
        {"[" + page("ws://127.0.0.1:9222/a\\r\\nHost: x") + "]", std::nullopt},
        // The first page decides; a page without a usable address means "not yet".
        {R"([{"type":"page"},)" + page("ws://127.0.0.1:9222/p") + "]", std::nullopt},
        {R"([{"type":"page","webSocketDebuggerUrl":5}])", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvra_media::input::pick_endpoint(c.body, 9222), c.want) << c.body;
    }
}

TEST(DevtoolsCommand, CompactWithSortedKeysAndEscapedTexts) {
    using kelvra_media::input::devtools_command;
    // The expected text is compared byte for byte, so the keys have to come out in sorted order
    // and without spaces.
    EXPECT_EQ(devtools_command(1, "Page.enable", nlohmann::json::object()),
              R"({"id":1,"method":"Page.enable","params":{}})");
    // The quote and the line break are escaped, while the two UTF-8 bytes of the accented letter
    // pass through unchanged.
    EXPECT_EQ(devtools_command(12, "Page.navigate", {{"url", "http://a/\"q\"\n\xc3\xa9"}}),
              "{\"id\":12,\"method\":\"Page.navigate\",\"params\":{\"url\":\"http://a/\\\"q\\\"\\n\xc3\xa9\"}}");
    // Bytes that are not UTF-8 cannot make the text invalid JSON.
    auto odd = devtools_command(2, "Page.navigate", {{"url", "http://a/\xff"}});
    // By default the JSON library throws when it writes out invalid UTF-8, so the command has to
    // handle such bytes itself. Parsing without exceptions reports bad JSON as a discarded value.
    EXPECT_FALSE(nlohmann::json::parse(odd, nullptr, false).is_discarded()) << odd;
}

TEST(DecodeBase64, StandardPaddedAlphabetOnly) {
    using kelvra_media::input::decode_base64;
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Four characters carry three bytes: "+/+/" is 62, 63, 62, 63 in six-bit groups, which regroup
    // to fb ff bf. Lengths that aren't a multiple of four, padding before the end, whitespace and
    // the URL-safe alphabet are refused. The output that begins with a NUL needs its explicit
    // length, or the string would be empty.
    const std::vector<Case> cases = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAECAwQF", std::string("\0\1\2\3\4\5", 6)},
        {"TWF", std::nullopt},
        {"TQ=", std::nullopt},
        {"TW=u", std::nullopt},
        {"TQ==TWFu", std::nullopt},
        {"=QQQ", std::nullopt},
        {"TWFu\n", std::nullopt},
        {"TW Fu", std::nullopt},
        {"-_-_", std::nullopt},
        {"!!not*base64!!", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.in);
        // Empty input is not a refusal: it must succeed with zero bytes.
        if (!c.out) {
            EXPECT_FALSE(r) << c.in;
            continue;
        }
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(std::string(r->begin(), r->end()), *c.out) << c.in;
    }
}

std::vector<std::uint8_t> png_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call writes the image, and
    // the vector is then cut to the size really used. A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> jpeg_bytes(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    tjhandle tj = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output itself, so it must be released with tjFree
    // after the copy.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_444, 95, 0);
    std::vector<std::uint8_t> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

TEST(DecodeScreenshot, PngAndJpegByContent) {
    using kelvra_media::input::decode_screenshot;
    // Six pixels with mixed alpha. The pixel 10, 20, 30, 0 must keep its colour, so an exact match
    // also rules out premultiplied alpha.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128, 10, 20, 30, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto png = decode_screenshot(png_bytes(3, 2, rgba));
    ASSERT_TRUE(png) << png.error().text();
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    EXPECT_EQ(png->data, rgba);

    auto jpeg = decode_screenshot(jpeg_bytes(24, 8, 0, 255, 0));
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    EXPECT_EQ(jpeg->width, 24u);
    EXPECT_EQ(jpeg->height, 8u);
    // Row 4, column 12, the middle of the 24x8 picture: byte offset (4 * 24 + 12) * 4 = 432.
    const auto* p = jpeg->data.data() + (4 * 24 + 12) * 4;
    EXPECT_LE(p[0], 8);
    EXPECT_GE(p[1], 247);
    EXPECT_LE(p[2], 8);
    // JPEG has no alpha channel, so the decoder must fill in full opacity.
    EXPECT_EQ(p[3], 255);

    auto cut = png_bytes(3, 2, rgba);
    // The PNG signature survives the cut, so the failure has to come from the incomplete data and
    // not from an unknown format.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(decode_screenshot(cut));
    auto cut_jpeg = jpeg_bytes(24, 8, 0, 255, 0);
    cut_jpeg.resize(20);
    EXPECT_FALSE(decode_screenshot(cut_jpeg));
    EXPECT_FALSE(decode_screenshot({'G', 'I', 'F', '8', '9', 'a'}));
    EXPECT_FALSE(decode_screenshot({}));
}

}  // namespace
