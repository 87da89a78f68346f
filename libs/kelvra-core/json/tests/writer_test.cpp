// The writer: byte-exact layouts against checked-in texts, string escaping, shortest f32 text, the
// indentation base, and random round trips.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "sample.hpp"

namespace json = kelvra::json;
using namespace sample;

namespace {

// Binary mode keeps line endings as stored, since the comparison is byte for byte. A file that
// cannot be opened yields an empty string, so the test using it fails on the comparison.
std::string expected_text(const std::string& name) {
    std::ifstream in(std::string(KELVRA_JSON_EXPECTED_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One layer for each alternative of Shape, filled with awkward values. Both checked-in texts
// depend on each value here, and other tests depend on the order: one erases index 2, the layer
// with NaN and infinity, and another keeps just the first two.
Doc sample_doc() {
    Doc d;
    d.format = "kelvra-sample-1";
    d.name = "Quote \" backslash \\ tab \t newline \n bell \x07 del \x7f caf\xc3\xa9 \xf0\x9f\x8e\xac";
    Layer text;
    text.name = "Headline";
    text.bounds = {96.0f, 820.5f, 1728.0f, 0.1f};
    // The delay of -0.0f equals 0.0f under ==, so a lost sign shows only in the text comparison.
    text.kind = Text{"Breaking\r\nnews \x1b", {255, 0, 16, 128}, Anim{Motion::Slide, 1.25f, -0.0f}};
    text.anim_in = {Motion::Fade, 0.3f, 1e-7f};
    // Inserted out of order on purpose of the sort: by bytes the keys run Beta, alpha, zeta and
    // then the accented one, as capitals precede small letters and UTF-8 lead bytes follow all of
    // ASCII.
    text.values = {{"zeta", "last"}, {"alpha", "first"}, {"\xc3\xa9t\xc3\xa9", "summer"}, {"Beta", ""}};
    text.tz = -330;
    Layer pic;
    pic.name = "";
    // The largest finite float and the smallest subnormal mark the two ends of the range that must
    // be printed.
    pic.bounds = {-1920.0f, 3.4028235e38f, 1e20f, std::numeric_limits<float>::denorm_min()};
    pic.kind = Picture{"/srv/titles/logo 1.png", {0, 127, 255}};
    pic.visible = false;
    Layer blank;
    blank.name = "Blank";
    blank.kind = Blank{};
    blank.bounds = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 16777216.0f,
                    123456.79f};
    Layer area;
    area.name = "Area";
    area.kind = Box{1, 2, 3, 4};
    d.layers = {text, pic, blank, area};
    return d;
}

}  // namespace

TEST(JsonWriter, LayoutsMatchCheckedInTexts) {
    Doc d = sample_doc();
    EXPECT_EQ(json::write_pretty(d).value(), expected_text("doc_pretty.json"));
    EXPECT_EQ(json::write_compact(d).value(), expected_text("doc_compact.json"));

    // An empty document: five lines, the layers inline.
    Doc empty{"kelvra-sample-1", "", {}};
    EXPECT_EQ(json::write_pretty(empty).value(), "{\n  \"format\": \"kelvra-sample-1\",\n  \"name\": \"\",\n  \"layers\": []\n}");
    EXPECT_EQ(json::write_compact(empty).value(), R"({"format":"kelvra-sample-1","name":"","layers":[]})");
    // An empty inner array stays on one line, while one with an element opens a line for each
    // element and another for its closing bracket.
    EXPECT_EQ(json::write_pretty(std::vector<std::vector<int>>{{}, {1}}).value(), "[\n  [],\n  [\n    1\n  ]\n]");
}

TEST(JsonWriter, ReadsBackWhatItWrote) {
    Doc d = sample_doc();
    d.layers.erase(d.layers.begin() + 2);  // NaN and infinity are written as null and do not read back
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        std::string text;
        ASSERT_TRUE(json::write_to(text, d, layout));
        auto back = json::read<Doc>(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, d);
    }
    std::string with_nan = json::write_compact(sample_doc()).value();
    // Only the first 34 characters are compared, so the remainder of the message is not pinned by
    // this test.
    EXPECT_EQ(json::read<Doc>(with_nan).error().text().substr(0, 34), "invalid type: null, expected f32 a");
}

TEST(JsonWriter, StringEscapes) {
    std::string all;
    // The loop starts at NUL, so the text must be handled by length and not as a C string.
    for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
    all += "\"\\/\x7f\xc3\xa9";
    EXPECT_EQ(json::write_compact(all).value(),
              R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"
              "\\\"\\\\/\x7f\xc3\xa9\"");
    EXPECT_EQ(json::read<std::string>(json::write_compact(all).value()).value(), all);
}

TEST(JsonWriter, ShortestF32Text) {
    // Each finite text is the shortest that reads back to the same float: one third needs only
    // 0.33333334. Whole values keep a ".0", very large or small ones switch to an exponent without
    // a plus sign, and values JSON cannot express become null.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1920.0f, "1920.0"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {-2.75f, "-2.75"},
        {1.0f / 3.0f, "0.33333334"},
        {16777216.0f, "16777216.0"},
        {1e20f, "1e20"},
        {1e-7f, "1e-7"},
        {1.5e-5f, "1.5e-5"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::lowest(), "-3.4028235e38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(json::f32_text(v), text) << v;
}

namespace {
// Every finite bit pattern in [first, last) reads back to the same bits; returns the first failure.
std::string f32_round_trip(uint64_t first, uint64_t last) {
    // The counter is 64 bits wide because last can be 2^32, which a 32-bit counter could never
    // reach.
    for (uint64_t i = first; i < last; ++i) {
        float v = std::bit_cast<float>(static_cast<uint32_t>(i));
        if (!std::isfinite(v)) continue;
        std::string t = json::f32_text(v);
        auto back = json::read<float>(t);
        // Comparing bits and not values catches a lost sign on zero, since -0.0 == 0.0 holds. An
        // empty return means that no pattern in the range failed.
        if (!back || std::bit_cast<uint32_t>(*back) != static_cast<uint32_t>(i)) return t;
    }
    return {};
}
}  // namespace

TEST(JsonWriter, F32RoundTripsRandomBitPatterns) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(20261217);
    // Chosen edges come first: both zeros, the smallest subnormals, the largest subnormal beside
    // the smallest normal, and the finite extremes of either sign.
    std::vector<uint32_t> bits = {0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007fffff, 0x00800000,
                                  0x7f7fffff, 0xff7fffff, std::bit_cast<uint32_t>(0.1f)};
    constexpr size_t kCount = 10'000'000;
    bits.reserve(bits.size() + kCount);
    for (size_t i = 0; i < kCount; ++i) bits.push_back(rng());
    size_t finite = 0;
    for (uint32_t b : bits) {
        float v = std::bit_cast<float>(b);
        if (!std::isfinite(v)) continue;
        ++finite;
        std::string t = json::f32_text(v);
        auto back = json::read<float>(t);
        ASSERT_TRUE(back) << t;
        ASSERT_EQ(std::bit_cast<uint32_t>(*back), b) << t;
    }
    // NaN and infinity take up 1 in 256 of all bit patterns, so about 99.6 percent should be
    // finite. The bound makes sure the loop did not pass by skipping its work.
    EXPECT_GT(finite, kCount * 9 / 10);
}

// Opt-in (--gtest_also_run_disabled_tests): every one of the 2^32 patterns, on all cores.
TEST(JsonWriter, DISABLED_F32RoundTripsEveryBitPattern) {
    // hardware_concurrency may return 0 when the count is unknown, and the slices below divide by
    // n.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    // Sized before the threads start and read only after they are joined. Each thread writes its
    // own slot, so no lock is needed.
    std::vector<std::string> failures(n);
    std::vector<std::thread> threads;
    constexpr uint64_t kAll = uint64_t{1} << 32;
    // Each slice ends where the next begins, whatever the rounding. With n = 3 the bounds are 0,
    // 1431655765, 2863311530 and 4294967296, so no pattern is missed or tested twice.
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back([&, t] { failures[t] = f32_round_trip(kAll * t / n, kAll * (t + 1) / n); });
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(JsonWriter, IndentBaseContinuesAnEnclosingDocument) {
    Doc d = sample_doc();
    d.layers.resize(2);
    // Build the same document by hand, placing each layer written on its own at depth 2.
    std::string hand;
    json::Writer w(hand, json::Layout::Pretty);
    w.begin_object();
    w.key("format");
    w.string(d.format);
    w.key("name");
    w.string(d.name);
    w.key("layers");
    // Left empty here, so that the array appears as "[]" and can be swapped for the separately
    // written layers.
    w.begin_array();
    w.end_array();
    w.end_object();
    std::string layers = "[";
    for (size_t i = 0; i < d.layers.size(); ++i) {
        layers += i ? ",\n    " : "\n    ";
        // The base of 2 indents the lines after the first, and the first line gets nothing. That
        // is why the separator above supplies the line break and four spaces itself.
        layers += json::write_pretty(d.layers[i], 2).value();
    }
    layers += "\n  ]";
    // The text ends in "[]", a line break and "}", four characters in all, so replacing two
    // characters at size - 4 hits exactly the brackets.
    hand.replace(hand.size() - 4, 2, layers);
    EXPECT_EQ(hand, json::write_pretty(d).value());

    // The same through a writer that is already two levels deep.
    std::string outer;
    json::Writer ow(outer, json::Layout::Pretty);
    ow.begin_object();
    ow.key("a");
    ow.begin_object();
    ow.key("anim");
    ASSERT_TRUE(json::write_value(ow, Anim{}));
    ow.end_object();
    ow.end_object();
    EXPECT_EQ(outer, "{\n  \"a\": {\n    \"anim\": {\n      \"kind\": \"None\",\n      \"duration\": 0.5,\n"
                     "      \"delay\": 0.0\n    }\n  }\n}");
    // At base 2 the fields sit at depth 3, six spaces in, and the closing brace at depth 2, four
    // spaces in; this matches the nested result above.
    EXPECT_EQ(json::write_pretty(Anim{}, 2).value(),
              "{\n      \"kind\": \"None\",\n      \"duration\": 0.5,\n      \"delay\": 0.0\n    }");
}

namespace {

// Builds random documents from one shared generator with a fixed seed. The sequence of draws
// decides every value, so adding or moving a draw changes all documents after it.
struct Gen {
    std::mt19937_64 rng{42};
    // Gives 0 to n - 1; n must not be zero.
    uint64_t next(uint64_t n) { return rng() % n; }
    // Draws raw bit patterns, so subnormals and huge values turn up too, and tries again on NaN or
    // infinity, which would not survive a round trip.
    float finite_f32() {
        for (;;) {
            float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
            if (std::isfinite(v)) return v;
        }
    }
    // Joins 0 to 11 whole pieces. Multi-byte characters are never split, so the result is valid
    // UTF-8 that the writer will accept.
    std::string text() {
        static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                       "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{", "]", ",", ":"};
        std::string s;
        for (uint64_t i = 0, n = next(12); i < n; ++i) s += pieces[next(std::size(pieces))];
        return s;
    }
    // The 3 is the number of Motion enumerators and has to follow that enum.
    Anim anim() { return {static_cast<Motion>(next(3)), finite_f32(), finite_f32()}; }
    Layer layer() {
        Layer l;
        l.name = text();
        l.bounds = {finite_f32(), finite_f32(), finite_f32(), finite_f32()};
        std::array<uint8_t, 4> c{};
        for (auto& x : c) x = static_cast<uint8_t>(next(256));
        switch (next(4)) {
            case 0: l.kind = Text{text(), c, next(2) ? std::optional<Anim>(anim()) : std::nullopt}; break;
            case 1: l.kind = Picture{text(), {c[0], c[1], c[2]}}; break;
            case 2: l.kind = Blank{}; break;
            default: l.kind = Box{finite_f32(), finite_f32(), finite_f32(), finite_f32()}; break;
        }
        l.visible = next(2);
        l.anim_in = anim();
        // A repeated key overwrites the earlier entry, so the map can end up with fewer than n
        // entries.
        for (uint64_t i = 0, n = next(4); i < n; ++i) l.values[text()] = text();
        // Keeping the low 32 bits covers the whole int32 range, negative values included.
        if (next(2)) l.tz = static_cast<int32_t>(rng());
        return l;
    }
    Doc doc() {
        Doc d{text(), text(), {}};
        for (uint64_t i = 0, n = next(5); i < n; ++i) d.layers.push_back(layer());
        return d;
    }
};

}  // namespace

TEST(JsonWriter, RandomDocumentsRoundTripInBothLayouts) {
    Gen g;
    for (int i = 0; i < 2000; ++i) {
        Doc d = g.doc();
        // Even rounds use the compact layout and odd ones the pretty layout, 1000 documents each.
        auto layout = i % 2 ? json::Layout::Pretty : json::Layout::Compact;
        std::string text;
        ASSERT_TRUE(json::write_to(text, d, layout));
        auto back = json::read<Doc>(text);
        ASSERT_TRUE(back) << back.error().text() << "\n" << text;
        ASSERT_EQ(*back, d) << text;
        // Writing is deterministic: the copy read back writes the same bytes.
        std::string again;
        ASSERT_TRUE(json::write_to(again, *back, layout));
        ASSERT_EQ(again, text);
    }
}
