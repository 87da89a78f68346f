// Debug texts: how plain values, containers and records read in the log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvra/json/debug_text.hpp"

namespace {

struct Point {
    int x = 0;
    int y = 0;
};
// Lives in the same namespace as Point, so argument-dependent lookup finds it from the library's
// templates, even when the Point sits in an optional inside a vector.
void debug_write(std::string& out, const Point& p) {
    kelvra::debug::Fields(out, "Point").field("x", p.x).field("y", p.y).finish();
}

struct Empty {};
// With no field added, finish leaves the bare name without braces.
void debug_write(std::string& out, const Empty&) { kelvra::debug::Fields(out, "Empty").finish(); }

}  // namespace

TEST(DebugText, PlainValues) {
    using kelvra::debug::text;
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {text(true), "true"},
        {text(-42), "-42"},
        {text(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {text(1.0f), "1.0"},
        {text(0.1f), "0.1"},
        {text(std::nanf("")), "NaN"},
        {text(-std::numeric_limits<float>::infinity()), "-inf"},
        {text(std::numeric_limits<float>::infinity()), "inf"},
        {text("a \"q\" \\ \n\r\t"), R"("a \"q\" \\ \n\r\t")"},
        {text(std::string("bell\x07 del\x7f esc\x1b")), R"("bell\u{7} del\u{7f} esc\u{1b}")"},
        {text(std::string("caf\xc3\xa9")), "\"caf\xc3\xa9\""},
        {text(std::filesystem::path("/a/b.mp4")), R"("/a/b.mp4")"},
        // A path that is not UTF-8 shows the replacement character instead of the raw byte.
        {text(std::filesystem::path("/x\xff.png")), "\"/x\xef\xbf\xbd.png\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DebugText, ContainersAndRecords) {
    using kelvra::debug::text;
    EXPECT_EQ(text(std::optional<int>{}), "None");
    EXPECT_EQ(text(std::optional<std::string>{"x"}), R"(Some("x"))");
    EXPECT_EQ(text(std::vector<int>{}), "[]");
    EXPECT_EQ(text(std::array<float, 3>{0.5f, 1.0f, -2.0f}), "[0.5, 1.0, -2.0]");
    // The map orders its keys, so "a" prints first although "b" is listed first.
    EXPECT_EQ(text(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}), R"({"a": "1", "b": "2"})");
    EXPECT_EQ(text(Point{3, -4}), "Point { x: 3, y: -4 }");
    EXPECT_EQ(text(Empty{}), "Empty");
    EXPECT_EQ(text(std::vector<std::optional<Point>>{Point{1, 2}, std::nullopt}),
              "[Some(Point { x: 1, y: 2 }), None]");

    std::string out;
    kelvra::debug::debug_write_tuple(out, "Preview", 3);
    EXPECT_EQ(out, "Preview(3)");

    out.clear();
    // The callback appends straight to the output, so *** appears without quotes and the real
    // value need not be passed at all.
    kelvra::debug::Fields(out, "Secret").field_with("key", [](std::string& o) { o += "***"; }).finish();
    EXPECT_EQ(out, "Secret { key: *** }");
}
