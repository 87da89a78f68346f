// The telestrator's routes over real HTTP: what `/api/draw` stores, refuses and clamps, and clearing.
#include <fstream>

#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"

#include "remote/draw.hpp"
#include "remote_rig.hpp"

namespace {

using namespace kelvra_1;
using rig::Served;

// The lock is held only until the statement ends, so the server can store the next stroke
// afterwards.
std::size_t strokes(Served& s) { return s.engine.shared()->strokes.lock()->size(); }

// Returns a copy, which stays valid when the list changes. The list must not be empty.
engine::Stroke last(Served& s) { return s.engine.shared()->strokes.lock()->back(); }

// Builds a JSON array of n points whose x alternates: points(2) is [[0.75,0.5],[0.25,0.5]], and
// points(0) is [].
std::string points(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}[{},0.5]", i ? "," : "", i % 2 ? 0.25 : 0.75);
    return out + "]";
}

kelvra::testing::CurlResult post(Served& s, const std::string& path, const std::string& body,
                                 const std::string& type = "application/json") {
    // --data-binary sends the body byte for byte. curl takes a value that begins with @ as a file
    // name, so a body must not start with that character.
    return s.get(path, {"-X", "POST", "-H", "Content-Type: " + type, "--data-binary", body});
}

TEST(RemoteDraw, StoresRefusesAndClamps) {
    Served s("pw");
    const std::string valid = R"({"points":[[0.1,0.2],[0.3,0.4]],"color":[224,48,58,255],"width":0.012})";
    struct Row {
        std::string name;
        std::string body;
        std::string type;
        std::string key;
        unsigned status;
        std::string text;  // the start of the answer
        std::size_t stored;
    };
    // The rows run in order against one server, and `stored` is the total after each of them: a
    // refused stroke repeats the number before it. A new row that stores something raises the
    // number in all rows below it.
    const std::vector<Row> rows{
        {"object", valid, "application/json", "pw", 204, "", 1},
        {"extra key", R"({"pen":1,"points":[[0,0]],"color":[1,2,3,4],"width":0.01})", "application/json", "pw", 204, "", 2},
        {"array form", R"([[[0.5,0.5]],[1,2,3,4],0.01])", "application/json", "pw", 204, "", 3},
        {"+json type", valid, "application/x+json; charset=utf-8", "pw", 204, "", 4},
        {"type in capitals", valid, "Application/JSON", "pw", 204, "", 5},
        {"no width", R"({"points":[[0,0]],"color":[1,2,3,4]})", "application/json", "pw", 422,
         "Failed to deserialize the JSON body into the target type: missing field `width`", 5},
        {"three colour components", R"({"points":[[0,0]],"color":[1,2,3],"width":0.01})", "application/json", "pw",
         422, "Failed to deserialize the JSON body into the target type: color: invalid length 3", 5},
        {"component of 256", R"({"points":[[0,0]],"color":[1,256,3,4],"width":0.01})", "application/json", "pw",
         422, "Failed to deserialize the JSON body into the target type: color[1]: invalid value: integer `256`", 5},
        {"point of three numbers", R"({"points":[[0,0],[1,1],[2,2,2]],"color":[1,2,3,4],"width":0.01})",
         "application/json", "pw", 422, "Failed to deserialize the JSON body into the target type: points[2]: ", 5},
        {"point not a number", R"({"points":[[0,"a"]],"color":[1,2,3,4],"width":0.01})", "application/json", "pw",
         422, "Failed to deserialize the JSON body into the target type: points[0][1]: invalid type", 5},
        {"coordinate beyond f32", R"({"points":[[1e39,0]],"color":[1,2,3,4],"width":0.01})", "application/json",
         "pw", 422, "Failed to deserialize the JSON body into the target type: points[0][0]: ", 5},
        {"short array", R"([[[0,0]],[1,2,3,4]])", "application/json", "pw", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 2, expected struct Stroke with 3 elements",
         5},
        {"repeated key", R"({"width":0.01,"points":[],"color":[1,2,3,4],"width":0.02})", "application/json", "pw", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `width`", 5},
        {"not JSON", "{points", "application/json", "pw", 400, "Failed to parse the request body as JSON", 5},
        {"trailing bytes", valid + "x", "application/json", "pw", 400, "Failed to parse the request body as JSON", 5},
        {"plain text, wrong key", valid, "text/plain", "wrong", 415,
         "Expected request with `Content-Type: application/json`", 5},
        {"json suffix without subtype", valid, "application/+json", "pw", 415, "Expected request", 5},
        {"wrong key", valid, "application/json", "wrong", 401, "password required: add ?key=…", 5},
        {"no key", valid, "application/json", "", 401, "password required", 5},
        {"4096 points", R"({"points":)" + points(4096) + R"(,"color":[1,2,3,4],"width":0.01})", "application/json",
         "pw", 204, "", 6},
        {"4097 points", R"({"points":)" + points(4097) + R"(,"color":[1,2,3,4],"width":0.01})", "application/json",
         "pw", 204, "", 6},
    };
    // The row with plain text and a wrong key gets 415 and not 401, so the content type is judged
    // before the key. The row of 4097 points is answered with 204 but adds nothing, so the status
    // alone does not show whether a stroke was kept.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = post(s, "/api/draw?key=" + row.key, row.body, row.type);
        EXPECT_EQ(r.status, row.status);
        // Only the start is compared. An empty `text` accepts any answer, so the rows with 204 say
        // nothing about the body.
        EXPECT_TRUE(r.body.starts_with(row.text)) << r.body;
        EXPECT_EQ(strokes(s), row.stored);
    }
    // The newest stroke is the one with 4096 points, stored in full.
    EXPECT_EQ(last(s).points.size(), 4096u);
    // The oldest is still the first row's stroke, its numbers read as the nearest floats and its
    // width, within the limits, unchanged.
    EXPECT_EQ(s.engine.shared()->strokes.lock()->front(),
              (engine::Stroke{{{0.1f, 0.2f}, {0.3f, 0.4f}}, {224, 48, 58, 255}, 0.012f}));
}

TEST(RemoteDraw, WidthIsClampedAndPointsOutsideThePictureKept) {
    Served s;
    struct Row {
        std::string width;
        float stored;
    };
    // Widths are held between 0.002 and 0.05: 0.5 comes down to 0.05, -1 and 0 go up to 0.002, and
    // 0.03 passes unchanged.
    for (const auto& row : std::vector<Row>{{"0.5", 0.05f}, {"-1", 0.002f}, {"0", 0.002f}, {"0.03", 0.03f}}) {
        SCOPED_TRACE(row.width);
        auto r = post(s, "/api/draw", R"({"points":[[-0.5,1.5]],"color":[1,2,3,4],"width":)" + row.width + "}");
        ASSERT_EQ(r.status, 204u);
        EXPECT_EQ(last(s).width, row.stored);
        // Neither -0.5 nor 1.5 is moved to the picture's edge. Both are exact as floats, so they
        // can be compared directly.
        EXPECT_EQ(last(s).points, (std::vector<std::array<float, 2>>{{-0.5f, 1.5f}}));
    }
}

TEST(RemoteDraw, TheNewestFiveHundredAreKept) {
    Served s;
    for (int i = 0; i < 501; ++i) {
        // Added straight to the engine, which spares 501 requests. The x of the only point numbers
        // the stroke, so the list shows which ones are left.
        s.engine.frames().add_stroke(engine::Stroke{{{float(i), 0}}, {1, 2, 3, 4}, 0.01f});
    }
    // Copies the list, so the lock is free again before the request below needs it.
    auto list = *s.engine.shared()->strokes.lock();
    ASSERT_EQ(list.size(), 500u);
    // Strokes 0 to 500 were added and 500 are kept, so number 0 is gone and number 1 is the
    // oldest.
    EXPECT_EQ(list.front().points[0][0], 1.0f);
    // Through the route as well: the 501st posted pushes out the oldest.
    ASSERT_EQ(post(s, "/api/draw", R"({"points":[[9,9]],"color":[1,2,3,4],"width":0.01})").status, 204u);
    list = *s.engine.shared()->strokes.lock();
    EXPECT_EQ(list.size(), 500u);
    // The posted stroke pushed out number 1 and stands at the end with its x of 9.
    EXPECT_EQ(list.front().points[0][0], 2.0f);
    EXPECT_EQ(list.back().points[0][0], 9.0f);
}

TEST(RemoteDraw, BodiesOverTwoMebibytes) {
    Served s("pw");
    // Padding inside a valid stroke: exactly the cap is read and stored, one byte more is refused.
    const std::string head = R"({"points":[[0,0]],"color":[1,2,3,4],"width":0.01,"pad":")";
    // The 2 stands for the closing quote and brace, so head, padding and end add up to exactly the
    // cap. The next body subtracts only 1 and is one byte longer.
    const std::string at_cap = head + std::string(remote::kMaxDrawBody - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_cap.size(), remote::kMaxDrawBody);
    const std::string over = head + std::string(remote::kMaxDrawBody - head.size() - 1, 'x') + "\"}";
    const auto file = kelvra::testing::temp_dir("draw") / "body.json";
    // The larger body comes last and stays in the file, which the request after the loop sends
    // again.
    for (const auto& [body, status] : std::vector<std::pair<std::string, unsigned>>{{at_cap, 204u}, {over, 413u}}) {
        {
            // The stream is closed when the statement ends, so curl finds the complete body.
            std::ofstream(file, std::ios::binary) << body;
        }
        // The body goes through a file because two mebibytes are more than Linux accepts as a
        // single command argument.
        auto r = s.get("/api/draw?key=pw", {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                                            "@" + file.string()});
        EXPECT_EQ(r.status, status);
        if (status == 413) {
            EXPECT_TRUE(r.body.starts_with("Failed to buffer the request body")) << r.body;
            // The answer names the limit in bytes: 2 * 1024 * 1024 = 2097152.
            EXPECT_NE(r.body.find("2097152"), std::string::npos);
        }
    }
    // The body at the cap was stored, its unknown "pad" key ignored, and the refused one left
    // nothing behind.
    EXPECT_EQ(strokes(s), 1u);
    // The content type still comes first.
    auto typed = s.get("/api/draw", std::vector<std::string>{"-X", "POST", "-H", "Content-Type: text/plain",
                                                             "--data-binary", "@" + file.string()});
    EXPECT_EQ(typed.status, 415u);
}

TEST(RemoteDraw, ClearEmptiesTheList) {
    Served s("pw");
    ASSERT_EQ(post(s, "/api/draw?key=pw", R"([[[0,0]],[1,2,3,4],0.01])").status, 204u);
    auto wrong = s.get("/api/draw/clear?key=nope", {"-X", "POST"});
    EXPECT_EQ(wrong.status, 401u);
    // A refused clear must leave the stroke in place.
    EXPECT_EQ(strokes(s), 1u);
    // Without -X POST curl sends a GET, which neither route accepts, even with the right key.
    EXPECT_EQ(s.get("/api/draw/clear?key=pw").status, 405u);
    // Clearing takes no input, so a body that is not JSON and has no JSON content type does no
    // harm.
    auto cleared = s.get("/api/draw/clear?key=pw", {"-X", "POST", "--data-binary", "ignored"});
    EXPECT_EQ(cleared.status, 204u);
    EXPECT_EQ(cleared.body, "");
    EXPECT_EQ(strokes(s), 0u);
    EXPECT_EQ(s.get("/api/draw?key=pw").status, 405u);
}

}  // namespace
