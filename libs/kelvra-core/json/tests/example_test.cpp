// How a record family is declared (see sample.hpp) and read and written in both forms.
#include <gtest/gtest.h>

#include "sample.hpp"

namespace json = kelvra::json;
using namespace sample;

TEST(JsonExample, ObjectAndArrayFormsReadTheSameRecord) {
    const char* object_form = R"({
      "name": "Lower third",
      "bounds": {"x": 100, "y": 800, "w": 1720.5, "h": 1e2},
      "kind": {"Text": {"text": "Hello", "pulse": {"kind": "Fade"}}},
      "values": {"b": "2", "a": "1", "a": "3"},
      "unknown": [{"deep": [1, 2, {"x": null}]}]
    })";
    // Elements follow the table order of Layer. The seventh, tz, is left out and reads as none
    // because it is optional; the empty array for anim_in takes all of Anim's defaults.
    const char* array_form = R"(["Lower third", [100, 800, 1720.5, 100.0],
      {"Text": ["Hello", [255, 255, 255, 255], [{"Fade": null}]]}, true, [], {"a": "3", "b": "2"}])";

    auto a = json::read<Layer>(object_form);
    ASSERT_TRUE(a) << a.error().text();
    auto b = json::read<Layer>(array_form);
    ASSERT_TRUE(b) << b.error().text();

    // Both forms must end here: the second "a" wins in values, the unknown key is dropped, and
    // color, visible, anim_in and tz, absent from the object form, match what the array form
    // gives.
    Layer want;
    want.name = "Lower third";
    want.bounds = {100, 800, 1720.5f, 100};
    want.kind = Text{"Hello", {255, 255, 255, 255}, Anim{Motion::Fade, 0.5f, 0.0f}};
    want.values = {{"a", "3"}, {"b", "2"}};
    EXPECT_EQ(*a, want);
    EXPECT_EQ(*b, want);
}

TEST(JsonExample, WritesEveryFieldInTableOrder) {
    Layer l;
    l.name = "Logo";
    l.bounds = {0, 0, 1920, 1080};
    l.kind = Blank{};
    auto compact = json::write_compact(l);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact,
              R"({"name":"Logo","bounds":{"x":0.0,"y":0.0,"w":1920.0,"h":1080.0},"kind":"Blank","visible":true,)"
              R"("anim_in":{"kind":"None","duration":0.5,"delay":0.0},"values":{},"tz":null})");

    // Arrays break into one element per line, but an empty map stays {} on its line.
    l.kind = Picture{"/tmp/logo.png", {1, 2, 3}};
    auto pretty = json::write_pretty(l);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, R"({
  "name": "Logo",
  "bounds": {
    "x": 0.0,
    "y": 0.0,
    "w": 1920.0,
    "h": 1080.0
  },
  "kind": {
    "Picture": {
      "path": "/tmp/logo.png",
      "tint": [
        1,
        2,
        3
      ]
    }
  },
  "visible": true,
  "anim_in": {
    "kind": "None",
    "duration": 0.5,
    "delay": 0.0
  },
  "values": {},
  "tz": null
})");
    // Reading the text back must give an equal record, so no field may be lost or rounded.
    auto back = json::read<Layer>(*pretty);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, l);
}

TEST(JsonExample, ErrorsNameThePlaceAndPosition) {
    // Box needs four numbers. The count is known only at the closing bracket, which is byte 33 of
    // the line.
    auto r = json::read<Layer>(R"({"name": "x", "bounds": [1, 2, 3], "kind": "Blank"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid length 3, expected struct Box with 4 elements at line 1 column 33");
}
