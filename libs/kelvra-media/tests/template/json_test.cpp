/*
 * Checks reading, writing, saving and loading of templates, single layers and clock values as
 * JSON. The error tests compare whole messages with line and column, so the helper strings around
 * a case are part of its expected numbers. The file tests work in a directory that is emptied
 * first, and cover what may be opened, how a save replaces a file and what a failed save leaves
 * behind. A seeded generator then builds random templates and sends each through a file, compact
 * text and single layers, expecting equal values back.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/testing/env.hpp"

namespace fs = std::filesystem;
using namespace kelvra_media::tmpl;

namespace {

// Compared word for word with the unknown-variant message, so a name added to or moved within that
// message must follow here at the same place.
const std::string kAllAnimKinds =
    "`None`, `Fade`, `SlideLeft`, `SlideRight`, `SlideTop`, `SlideBottom`, `WipeLeft`, `WipeRight`, `WipeTop`, "
    "`WipeBottom`, `Scale`";

// One-line documents keep the expected columns readable: a layer list around the given layer text.
std::string doc_with_layer(const std::string& layer) {
    // The text before the layer is 48 characters long, so a layer starts at column 49. A change of
    // its length shifts the expected columns of the cases built with it.
    return R"({"format":"kelvra-title-1","name":"T","layers":[)" + layer + "]}";
}
std::string layer_with_kind(const std::string& kind) {
    // Inside doc_with_layer the kind starts at column 103. The bare name "Rect" fills columns 103
    // to 108, and its error is reported at 108.
    return R"({"name":"L","bounds":{"x":0,"y":0,"w":1,"h":1},"kind":)" + kind + "}";
}
// Holds the members a Text must have and leaves out style, which is optional. A later test strips
// the opening brace with substr(1) to put another member in front.
const std::string kText = R"({"field":"","text":"Hi","size":40,"bold":true,"color":[1,2,3,4],"align":"Start","shadow":false})";

std::string read_error(const std::string& text) {
    auto t = Template::from_json(text);
    // A document that is wrongly accepted then fails the comparison with a readable text.
    if (t) return "read fine";
    return t.error().text();
}

TEST(TemplateJson, ReadErrors) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // This is 49 characters long, so in the trailing-text case the space is column 50 and the x
    // column 51, where the error points.
    const std::string empty_layers = R"({"format":"kelvra-title-1","name":"","layers":[]})";
    // The format tag is judged only after the document has been read: the case that is both broken
    // and mistagged reports its trailing comma. A duplicate is reported at the end of the second
    // key, before its value, and a missing member at the closing brace of its object, the first
    // one in table order. Messages about a wrong tag or invalid UTF-8 carry no position.
    const Case cases[] = {
        {"other tag", R"({"format":"kelvra-title-2","name":"","layers":[]})", "not a Kelvra title"},
        {"tag with space", R"({"format":"kelvra-title-1 ","name":"","layers":[]})", "not a Kelvra title"},
        {"no format", R"({"name":"","layers":[]})", "missing field `format` at line 1 column 23"},
        {"broken and mistagged", R"({"format":"x","name":"","layers":[],})", "trailing comma at line 1 column 37"},
        {"byte order mark", "\xEF\xBB\xBF" + empty_layers, "expected value at line 1 column 1"},
        {"not UTF-8", "{\"format\":\"kelvra-title-1\",\"name\":\"\xff\",\"layers\":[]}", "stream did not contain valid UTF-8"},
        {"trailing text", empty_layers + " x", "trailing characters at line 1 column 51"},
        {"lower-case animation kind", doc_with_layer(layer_with_kind(R"({"Text":)" + kText + "}").insert(1, R"("anim_in":{"kind":"fade"},)")),
         "unknown variant `fade`, expected one of " + kAllAnimKinds + " at line 1 column 73"},
        {"quoted number", doc_with_layer(R"({"name":"L","bounds":{"x":"10","y":0,"w":1,"h":1},"kind":"Rect"})"),
         "invalid type: string \"10\", expected f32 at line 1 column 78"},
        {"empty image array", doc_with_layer(layer_with_kind(R"({"Image":[]})")),
         "invalid length 0, expected struct variant LayerKind::Image with 3 elements at line 1 column 113"},
        {"kind as a bare name", doc_with_layer(layer_with_kind(R"("Rect")")),
         "invalid type: unit variant, expected struct variant at line 1 column 108"},
        {"lower-case kind", doc_with_layer(layer_with_kind(R"({"text":{}})")),
         "unknown variant `text`, expected one of `Text`, `Rect`, `Image`, `Ticker`, `Clock` at line 1 column 109"},
        {"kind with two keys", doc_with_layer(layer_with_kind(R"({"Text":)" + kText + R"(,"Rect":{}})")),
         "invalid length 2, expected map with a single key at line 1 column 216"},
        {"no kind", doc_with_layer(R"({"name":"L","bounds":{"x":0,"y":0,"w":1,"h":1}})"),
         "missing field `kind` at line 1 column 95"},
        {"first missing in table order", doc_with_layer(layer_with_kind(R"({"Text":{"color":[1,2,3,4],"field":"","text":"","bold":true,"align":"End","shadow":true}})")),
         "missing field `size` at line 1 column 190"},
        {"field is required though it may be empty", doc_with_layer(layer_with_kind(R"({"Clock":{"size":1,"bold":true,"color":[1,2,3,4],"align":"End","shadow":true}})")),
         "missing field `field` at line 1 column 179"},
        {"duplicate top level", R"({"format":"kelvra-title-1","name":"","name":"","layers":[]})", "duplicate field `name` at line 1 column 43"},
        {"duplicate in a layer", doc_with_layer(R"({"visible":true,"visible":true})"), "duplicate field `visible` at line 1 column 73"},
        {"duplicate in a kind", doc_with_layer(layer_with_kind(R"({"Rect":{"radius":1,"radius":1}})")), "duplicate field `radius` at line 1 column 130"},
        {"duplicate in a style", doc_with_layer(layer_with_kind(R"({"Ticker":{"style":{"wrap":true,"wrap":false}}})")), "duplicate field `wrap` at line 1 column 140"},
        {"three-number colour", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[1,2,3],"radius":0}})")),
         "invalid length 3, expected an array with 4 elements at line 1 column 126"},
        {"colour of 256", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[1,2,256,4],"radius":0}})")),
         "invalid value: integer `256`, expected u8 at line 1 column 127"},
        {"outline colour of 256", doc_with_layer(layer_with_kind(R"({"Clock":{"style":{"outline_color":[0,0,0,256]}}})")),
         "invalid value: integer `256`, expected u8 at line 1 column 147"},
        {"fractional colour", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[1,2,3.0,4],"radius":0}})")),
         "invalid type: floating point `3.0`, expected u8 at line 1 column 127"},
        {"unknown valign", doc_with_layer(layer_with_kind(R"({"Text":{"style":{"valign":"Middle"}}})")),
         "unknown variant `Middle`, expected one of `Start`, `Center`, `End` at line 1 column 137"},
        {"unknown direction", doc_with_layer(layer_with_kind(R"({"Ticker":{"direction":"Up"}})")),
         "unknown variant `Up`, expected `Left` or `Right` at line 1 column 129"},
        {"enum as a number", doc_with_layer(layer_with_kind(R"({"Clock":{"mode":1}})")), "expected value at line 1 column 120"},
        {"enum as null", doc_with_layer(layer_with_kind(R"({"Clock":{"mode":null}})")), "expected value at line 1 column 120"},
        {"null opacity", doc_with_layer(layer_with_kind(R"({"Image":{"path":"a.png","opacity":null}})")),
         "invalid type: null, expected f32 at line 1 column 141"},
        {"gradient without angle", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0,"gradient":{"color":[1,1,1,1]}}})")),
         "missing field `angle` at line 1 column 170"},
        {"short gradient array", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0,"gradient":[[1,1,1,1]]}})")),
         "invalid length 1, expected struct Gradient with 2 elements at line 1 column 162"},
        {"style as text", doc_with_layer(layer_with_kind(R"({"Text":{"style":"bold"}})")),
         "invalid type: string \"bold\", expected struct TextStyle at line 1 column 125"},
        {"visible as text", doc_with_layer(R"({"name":"L","visible":"yes"})"), "invalid type: string \"yes\", expected a boolean at line 1 column 75"},
        {"layers as object", R"({"format":"kelvra-title-1","name":"","layers":{}})", "invalid type: map, expected a sequence at line 1 column 47"},
        {"name as number", R"({"format":"kelvra-title-1","name":5,"layers":[]})", "invalid type: integer `5`, expected a string at line 1 column 35"},
        {"template as text", R"("kelvra-title-1")", "invalid type: string \"kelvra-title-1\", expected struct Template at line 1 column 16"},
        {"short template array", R"(["kelvra-title-1",""])", "invalid length 2, expected struct Template with 3 elements at line 1 column 21"},
        {"long template array", R"(["kelvra-title-1","",[],1])", "invalid length 4, expected struct Template with 3 elements at line 1 column 26"},
        {"short layer array", doc_with_layer(R"(["L",[0,0,1,1]])"), "invalid length 2, expected struct Layer with 6 elements at line 1 column 63"},
        {"short bounds array", doc_with_layer(R"(["L",[0,0,1],"Rect"])"), "invalid length 3, expected struct Box2 with 4 elements at line 1 column 60"},
        {"long animation array", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0}})").insert(1, R"("anim_out":["Fade",1,0,0],)")),
         "invalid length 4, expected struct Anim with 3 elements at line 1 column 74"},
        {"number too large for f32", doc_with_layer(R"({"name":"L","bounds":{"x":1e39,"y":0,"w":1,"h":1}})"), "number out of range at line 1 column 78"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The document is printed with a failure so that the column can be counted out.
        EXPECT_EQ(read_error(c.text), c.expected) << c.text;
    }
}

// An animation may be an empty object, an empty array or partly filled, and an enum may be its
// name or an object with that name as the single key and null as the value. Members left out fall
// back one by one, not as a group.
TEST(TemplateJson, OmittedMembersTakeTheirDefaults) {
    auto doc = Template::from_json(doc_with_layer(
        R"({"name":"A","bounds":{"x":10,"y":20,"w":300,"h":40},"kind":{"Rect":{"color":[9,8,7,6],"radius":4}}},)"
        R"({"name":"B","bounds":[0,0,1,1],"kind":{"Image":{"path":"a/b.png"}},"anim_in":{},"anim_out":[]},)"
        R"({"name":"C","bounds":[0,0,1,1],"kind":{"Ticker":{"field":"f","text":"x","size":1,"bold":true,"color":[0,0,0,0],"shadow":false}},"anim_in":{"kind":"Fade"},"anim_out":{"kind":{"Scale":null}}},)"
        R"({"name":"D","bounds":[0,0,1,1],"kind":{"Clock":{"field":"","size":1,"bold":true,"color":[0,0,0,0],"align":{"End":null},"shadow":false}}},)"
        R"({"name":"E","bounds":[0,0,1,1],"kind":{"Text":{"field":"","text":"","size":1,"bold":true,"color":[0,0,0,0],"align":"End","shadow":false,"style":{}}}})"));
    ASSERT_TRUE(doc) << doc.error().text();
    // An ASSERT, since the lines below index up to layer 4 and would read past the end of a
    // shorter list.
    ASSERT_EQ(doc->layers.size(), 5u);
    const auto& L = doc->layers;
    // The default duration is 0.5 and not 0, so an animation given only its kind still moves for
    // half a second.
    const Anim plain{AnimKind::None, 0.5f, 0.0f};

    EXPECT_EQ(L[0].bounds, (Box2{10.0f, 20.0f, 300.0f, 40.0f}));
    EXPECT_TRUE(L[0].visible);
    EXPECT_EQ(L[0].anim_in, plain);
    EXPECT_EQ(L[0].anim_out, plain);
    // std::get throws if the layer was read as another kind, which also fails the test.
    const Rect& rect = std::get<Rect>(L[0].kind);
    EXPECT_EQ(rect.gradient, std::nullopt);
    EXPECT_EQ(rect.border, 0.0f);
    EXPECT_EQ(rect.border_color, (Color{0, 0, 0, 255}));
    EXPECT_FALSE(rect.ellipse);

    const Image& image = std::get<Image>(L[1].kind);
    EXPECT_EQ(image.opacity, 1.0f);
    EXPECT_EQ(image.field, "");
    EXPECT_EQ(L[1].anim_in, plain);
    EXPECT_EQ(L[1].anim_out, plain);

    const Ticker& ticker = std::get<Ticker>(L[2].kind);
    EXPECT_EQ(ticker.speed, 150.0f);
    EXPECT_EQ(ticker.separator, "   \u2022   ");
    EXPECT_EQ(ticker.direction, TickerDirection::Left);
    EXPECT_EQ(ticker.style, TextStyle{});
    EXPECT_EQ(L[2].anim_in, (Anim{AnimKind::Fade, 0.5f, 0.0f}));
    EXPECT_EQ(L[2].anim_out, (Anim{AnimKind::Scale, 0.5f, 0.0f}));

    const Clock& clock = std::get<Clock>(L[3].kind);
    EXPECT_EQ(clock.align, Align::End);
    // These defaults work together: such a clock counts down from 300 s in MM:SS and, while idle,
    // reads 05:00.
    EXPECT_EQ(clock.mode, ClockMode::CountDown);
    EXPECT_EQ(clock.format, "MM:SS");
    EXPECT_EQ(clock.duration, 300.0f);
    EXPECT_EQ(clock.target, "");

    // Written back, every member is present, absent optionals as null.
    EXPECT_EQ(*to_compact_json(L[0].kind),
              R"({"Rect":{"color":[9,8,7,6],"radius":4.0,"gradient":null,"border":0.0,"border_color":[0,0,0,255],"ellipse":false}})");
    EXPECT_EQ(*to_compact_json(L[1].kind), R"({"Image":{"path":"a/b.png","opacity":1.0,"field":""}})");
    // Layer E gave its style as an empty object, so this text pins the style defaults as well.
    EXPECT_EQ(*to_compact_json(L[4].kind),
              R"({"Text":{"field":"","text":"","size":1.0,"bold":true,"color":[0,0,0,0],"align":"End","shadow":false,)"
              R"("style":{"font":"","italic":false,"uppercase":false,"letter_spacing":0.0,"line_height":1.25,"wrap":false,)"
              R"("valign":"Center","outline":0.0,"outline_color":[0,0,0,255],"shadow_offset":[3.0,3.0],"shadow_blur":0.0,)"
              R"("shadow_color":[0,0,0,255]}}})");
}

TEST(TemplateJson, ArrayFormsAndSkippedMembersReadLikeObjects) {
    auto objects = Template::from_json(R"({"format":"kelvra-title-1","name":"N","layers":[{"name":"L","bounds":{"x":1,"y":2,"w":3,"h":4},)"
                                       R"("kind":{"Text":)" + kText + R"(},"visible":false,"anim_in":{"kind":"WipeTop","duration":1,"delay":2}}]})");
    // Positions follow the order in which members are written. The layer array stops after anim_in
    // and the Text array before style, so what is left out takes its default; anim_out is checked
    // for that below.
    auto arrays = Template::from_json(R"(["kelvra-title-1","N",[["L",[1,2,3,4],{"Text":["","Hi",40,true,[1,2,3,4],"Start",false]},false,["WipeTop",1,2]]]])");
    // Unknown members anywhere, whatever they hold, are skipped, however deep they nest.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    // substr(1) drops the opening brace of kText, so an unknown member can stand first in the same
    // object. 1e0 and 20e-1 are 1 and 2 in exponent form and have to give the same floats as the
    // other two texts.
    auto noisy = Template::from_json(
        R"( {"x":{"a":[1,{"b":null}]},"format":"kelvra-title-1","name":"N","layers":[{"extra":)" + deep +
        R"(,"name":"L","bounds":{"x":1,"y":2,"w":3,"h":4,"z":"?"},"kind":{"Text":{"more":{},)" + kText.substr(1) +
        R"(},"visible":false,"anim_in":{"kind":"WipeTop","easing":[1],"duration":1e0,"delay":20e-1}}],"tail":true} )"
        "\n");
    ASSERT_TRUE(objects) << objects.error().text();
    ASSERT_TRUE(arrays) << arrays.error().text();
    ASSERT_TRUE(noisy) << noisy.error().text();
    EXPECT_EQ(*objects, *arrays);
    EXPECT_EQ(*objects, *noisy);
    EXPECT_EQ(objects->layers.at(0).anim_in, (Anim{AnimKind::WipeTop, 1.0f, 2.0f}));
    EXPECT_EQ(objects->layers.at(0).anim_out, (Anim{}));

    // Unknown keys are gone after the next write.
    auto again = to_compact_json(*noisy);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->find("extra"), std::string::npos);
    EXPECT_EQ(again->find("easing"), std::string::npos);
}

// Empties the directory first. Pipes, links and files left by an earlier run would make their
// creation fail or upset the count of entries in the atomic-save test.
fs::path fresh_dir(const char* name) {
    auto d = kelvra::testing::test_home() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(TemplateFile, EmptyTemplateIsFiveLines) {
    auto dir = fresh_dir("five");
    Template t;
    ASSERT_TRUE(t.save(dir / "empty.kvtitle"));
    auto text = kelvra::files::read_all(dir / "empty.kvtitle");
    ASSERT_TRUE(text);
    // The file ends at the closing brace without a line feed, and an empty list stays on one line.
    EXPECT_EQ(*text, "{\n  \"format\": \"kelvra-title-1\",\n  \"name\": \"\",\n  \"layers\": []\n}");
    auto back = Template::load(dir / "empty.kvtitle");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, t);
}

TEST(TemplateFile, OnlyRegularFilesWithinTheCapAreRead) {
    auto dir = fresh_dir("not-files");
    // A pipe named as a template used to hold the loader for good.
    ASSERT_EQ(::mkfifo((dir / "pipe.kvtitle").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.kvtitle");
    // The link is followed before the type is judged. /dev/zero is a device without an end, so a
    // plain read to the end would not finish.
    fs::create_symlink("/dev/zero", dir / "zero.kvtitle");
    { std::ofstream(dir / "huge.kvtitle"); }
    // One byte over the cap is the smallest size that has to be refused.
    fs::resize_file(dir / "huge.kvtitle", kMaxTemplateFileBytes + 1);  // sparse
    const std::pair<const char*, const char*> cases[] = {
        {"pipe.kvtitle", "not a regular file"},
        {"folder.kvtitle", "is a folder"},
        {"zero.kvtitle", "not a regular file"},
        {"huge.kvtitle", "file too large"},
    };
    for (const auto& [name, why] : cases) {
        auto t = Template::load(dir / name);
        ASSERT_FALSE(t) << name;
        // These messages start with the path, so the reader learns which file was refused.
        EXPECT_EQ(t.error().text(), (dir / name).string() + ": " + why);
    }
}

TEST(TemplateFile, PrettyLayout) {
    Template t;
    t.name = "Bug";
    Layer l;
    l.name = "Box";
    // The negative zero must keep its sign and 1e20 its exponent form, while 1920 gains a .0 in
    // the text.
    l.bounds = {1920, 0.5f, -0.0f, 1e20f};
    l.kind = Rect{.color = {1, 2, 3, 4}, .radius = 8, .gradient = Gradient{{5, 6, 7, 8}, 90}};
    // Written as 0.4 and 0.15, short digits that still give the same floats back. Widened to
    // double first, 0.4f would print as 0.4000000059604645.
    l.anim_in = {AnimKind::SlideBottom, 0.4f, 0.15f};
    t.layers = {l};
    auto text = to_pretty_json(t);
    ASSERT_TRUE(text);
    // The layout is fixed to the byte: two spaces a level, each colour component on its own line,
    // nothing after the last brace.
    EXPECT_EQ(*text, R"({
  "format": "kelvra-title-1",
  "name": "Bug",
  "layers": [
    {
      "name": "Box",
      "bounds": {
        "x": 1920.0,
        "y": 0.5,
        "w": -0.0,
        "h": 1e20
      },
      "kind": {
        "Rect": {
          "color": [
            1,
            2,
            3,
            4
          ],
          "radius": 8.0,
          "gradient": {
            "color": [
              5,
              6,
              7,
              8
            ],
            "angle": 90.0
          },
          "border": 0.0,
          "border_color": [
            0,
            0,
            0,
            255
          ],
          "ellipse": false
        }
      },
      "visible": true,
      "anim_in": {
        "kind": "SlideBottom",
        "duration": 0.4,
        "delay": 0.15
      },
      "anim_out": {
        "kind": "None",
        "duration": 0.5,
        "delay": 0.0
      }
    }
  ]
})");
}

TEST(TemplateFile, SaveReplacesTheFileWhole) {
    auto dir = fresh_dir("atomic");
    auto path = dir / "lower.kvtitle";
    Template first;
    first.name = "first";
    ASSERT_TRUE(first.save(path));
    // A second name for the old file: writing in place would change it too, replacing leaves it alone.
    fs::create_hard_link(path, dir / "old-link");
    Template second;
    second.name = "second";
    ASSERT_TRUE(second.save(path));
    EXPECT_EQ(Template::load(path)->name, "second");
    // The link still leads to the old contents, which shows that save put a new file under the
    // name instead of writing into the old one.
    EXPECT_EQ(Template::load(dir / "old-link")->name, "first");

    // A template that cannot be encoded leaves the file as it was, and no temporary file behind.
    Template bad = second;
    Layer img;
    // The byte FF occurs in no valid UTF-8 text. A POSIX path may hold it, but a JSON string may
    // not, so encoding fails.
    img.kind = Image{.path = fs::path(std::string("logo\xff.png"))};
    bad.layers.push_back(img);
    auto r = bad.save(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(Template::load(path)->name, "second");
    // The two entries are lower.kvtitle and old-link; a leftover temporary file would make three.
    // The count has to come before not-a-dir is created below.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);

    // An operating-system failure is reported.
    std::ofstream(dir / "not-a-dir") << "x";
    // A regular file stands where the parent folder should be, so the system refuses with its own
    // text, of which just a part is compared.
    auto os = second.save(dir / "not-a-dir" / "t.kvtitle");
    ASSERT_FALSE(os);
    EXPECT_NE(os.error().text().find("Not a directory"), std::string::npos) << os.error().text();
}

TEST(TemplateFile, LoadErrors) {
    auto dir = fresh_dir("load");
    auto missing = Template::load(dir / "nothing.kvtitle");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("No such file or directory"), std::string::npos) << missing.error().text();

    // The byte E3 is a single letter in Latin-1 but opens a three-byte sequence in UTF-8, and the
    // o after it is no continuation byte. Not being a hex digit, the o also ends the escape.
    std::ofstream(dir / "latin1.kvtitle") << "{\"format\":\"kelvra-title-1\",\"name\":\"Jo\xe3o\",\"layers\":[]}";
    auto latin1 = Template::load(dir / "latin1.kvtitle");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().text(), "stream did not contain valid UTF-8");

    // The extension is neither added nor required.
    std::ofstream(dir / "plain") << "[\"kelvra-title-1\",\"x\",[]]";
    EXPECT_TRUE(Template::load(dir / "plain"));
}

// JSON has no form for infinity or NaN, so save succeeds and writes null in their place, while
// load refuses null where a float is needed. Such a template can be saved but not opened again.
TEST(TemplateFile, NonFiniteNumbersSaveAsNullAndDoNotReadBack) {
    auto dir = fresh_dir("nan");
    Template t;
    Layer l;
    l.kind = Rect{};
    l.bounds.w = std::numeric_limits<float>::infinity();
    l.anim_in.delay = std::numeric_limits<float>::quiet_NaN();
    t.layers = {l};
    ASSERT_TRUE(t.save(dir / "t.kvtitle"));
    auto text = kelvra::files::read_all(dir / "t.kvtitle");
    EXPECT_NE(text->find("\"w\": null"), std::string::npos);
    EXPECT_NE(text->find("\"delay\": null"), std::string::npos);
    auto back = Template::load(dir / "t.kvtitle");
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().text(), "invalid type: null, expected f32 at line 10 column 17");
}

TEST(TemplateJson, SingleLayerText) {
    Layer l;
    // The quotes and the line feed have to be escaped in the output. A raw line feed would also
    // split the text in two and upset the column expected at the end.
    l.name = "Name \"quoted\"\n";
    l.bounds = {160, 835, 850, 70};
    l.kind = Text{.field = "Name", .text = "Nome Sobrenome", .size = 58, .bold = true, .color = {255, 255, 255, 255}};
    l.anim_in = {AnimKind::Fade, 0.4f, 0.45f};
    auto text = to_compact_json(l);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find_first_of(" \n\t"), text->find(' '));  // no layout white space, only the texts' own
    EXPECT_TRUE(text->starts_with(R"({"name":"Name \"quoted\"\n","bounds":{"x":160.0,"y":835.0,"w":850.0,"h":70.0},"kind":{"Text":{)"))
        << *text;
    // White space is accepted on both sides of the value; the comma tried below is not.
    auto back = layer_from_json(" \r\n\t" + *text + "\n ");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, l);
    auto trailing = layer_from_json(*text + ",");
    ASSERT_FALSE(trailing);
    // Columns count from 1, so the comma right after the text sits at its size plus 1. This holds
    // because the text is a single line of ASCII.
    EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column " + std::to_string(text->size() + 1));
}

TEST(TemplateJson, DocumentReaderSkipsOnlyTheTagTest) {
    // The tag is read like another string and handed on as it stands, where from_json would refuse
    // it. Missing members are still errors here.
    auto t = read_template_document(R"({"format":"kelvra-title-9","name":"n","layers":[]})");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->format, "kelvra-title-9");
    // Column 38 is the closing brace, the point at which the missing member is noticed.
    auto broken = read_template_document(R"({"format":"kelvra-title-1","name":"n"})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "missing field `layers` at line 1 column 38");
}

// ---- random templates survive every form

struct Gen {
    // Shared by the methods below, so a value depends on the draws before it: one more draw
    // anywhere changes the rest of the sequence.
    std::mt19937_64 rng;
    explicit Gen(uint64_t seed) : rng(seed) {}

    // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest uint64_t and the
    // result could be any number.
    uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); }
    bool coin() { return below(2) == 1; }
    // About a quarter of the values are whole numbers from -2000 to 1999, a quarter fractions
    // between -5 and 5, and half arbitrary bit patterns, which bring in tiny, huge and subnormal
    // floats.
    float f32() {
        switch (below(4)) {
            // The cast to int comes before the subtraction; in uint64_t, 5 - 2000 would wrap to a
            // huge number.
            case 0: return static_cast<float>(static_cast<int>(below(4000)) - 2000);
            case 1: return std::uniform_real_distribution<float>(-5, 5)(rng);
            default:
                for (;;) {
                    uint32_t bits = static_cast<uint32_t>(rng());
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    // Infinity and NaN are drawn again: they would be written as null and fail to
                    // load, and NaN does not even equal itself.
                    if (std::isfinite(f)) return f;
                }
        }
    }
    Color color() { return {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}; }
    std::string text() {
        // Pieces that strain the escaping: quotes, backslash, control characters, and UTF-8
        // sequences of two, three and four bytes. The list holds whole characters, so joined
        // pieces stay valid UTF-8, which encoding requires.
        static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                       "\u00e9", "\u2022", "\u4e2d", "\U0001F600", "|", ":", "{}", "[]"};
        std::string s;
        // Draws zero to seven pieces, so empty texts come up too.
        for (uint64_t n = below(8); n > 0; --n) s += pieces[below(std::size(pieces))];
        return s;
    }
    // The argument serves only to deduce N from the enum's name table. The index is cast straight
    // to E, so this relies on enumerators numbered from 0, one for each name.
    template <class E, size_t N>
    E pick(const std::array<std::string_view, N>&) {
        return static_cast<E>(below(N));
    }
    TextStyle style() {
        // Elements in braces are evaluated from left to right, so the order of the draws is fixed.
        // As plain function arguments they could be drawn in another order by another compiler.
        return {text(), coin(), coin(), f32(), f32(), coin(), pick<Align>(kAlignNames), f32(), color(),
                {f32(), f32()}, f32(), color()};
    }
    LayerKind kind() {
        switch (below(5)) {
            case 0: return Text{text(), text(), f32(), coin(), color(), pick<Align>(kAlignNames), coin(), style()};
            case 1: {
                std::optional<Gradient> g;
                // Left empty about half of the time, so both null and a full gradient go through
                // the writer and the reader.
                if (coin()) g = Gradient{color(), f32()};
                return Rect{color(), f32(), g, f32(), color(), coin()};
            }
            case 2: return Image{fs::path(text()), f32(), text()};
            // The path is built from the same valid UTF-8 pieces, since other bytes would make the
            // save fail.
            case 3:
                return Ticker{text(), text(), f32(), coin(), color(), coin(), style(), f32(), text(),
                              pick<TickerDirection>(kTickerDirectionNames)};
            default:
                return Clock{text(), f32(), coin(), color(), pick<Align>(kAlignNames), coin(), style(),
                             pick<ClockMode>(kClockModeNames), text(), f32(), text()};
        }
    }
    Anim anim() { return {pick<AnimKind>(kAnimKindNames), f32(), f32()}; }
    Template templ() {
        Template t;
        t.name = text();
        // Draws zero to six layers, so a template without layers is covered as well.
        for (uint64_t n = below(7); n > 0; --n) {
            t.layers.push_back({text(), {f32(), f32(), f32(), f32()}, kind(), coin(), anim(), anim()});
        }
        return t;
    }
};

TEST(TemplateJson, RandomTemplatesSurviveEveryForm) {
    auto dir = fresh_dir("random");
    // The fixed seed repeats the same engine output in each run, so with the same standard library
    // a failing template comes back when the test is run again.
    Gen gen(20261217);
    for (int i = 0; i < 300; ++i) {
        Template t = gen.templ();
        // Prints the whole template with a failure, so it can be studied without running the
        // generator.
        SCOPED_TRACE(*to_compact_json(t));
        // The same file is used in each round, so from the second round on the save replaces an
        // existing one.
        ASSERT_TRUE(t.save(dir / "t.kvtitle"));
        auto loaded = Template::load(dir / "t.kvtitle");
        ASSERT_TRUE(loaded) << loaded.error().text();
        // Equality is exact, floats included: the digits written must be enough to give back the
        // same float.
        EXPECT_EQ(*loaded, t);

        auto compact = to_compact_json(t);
        ASSERT_TRUE(compact);
        auto read = read_template_document(*compact);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, t);
        // Equal values write equal text: the sprite cache keys on it.
        EXPECT_EQ(*to_compact_json(*read), *compact);

        // The layer reader is an entry point of its own and gets the layer's text without the
        // document around it.
        for (const Layer& l : t.layers) {
            auto one = layer_from_json(*to_compact_json(l));
            ASSERT_TRUE(one) << one.error().text();
            EXPECT_EQ(*one, l);
        }
    }
}

// ---- clock values

TEST(ClockValueJson, Reading) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        std::optional<ClockState> expected;  // none: unreadable
    };
    // null is allowed for running_since and duration, which are optional, but not for elapsed.
    // Numbers must be written as integers: 1.0 and 1e3 are refused although their values are
    // whole. 9223372036854775808 is one above the 64-bit limit of elapsed, and 2147483648 one
    // above the 32-bit limit of tz.
    const Case cases[] = {
        {"{}", ClockState{}},
        {"[]", ClockState{}},
        {" \t\r\n{ }\n ", ClockState{}},
        {R"({"running_since":5,"elapsed":6,"duration":7,"tz":-60})", ClockState{5, 6, 7, -60}},
        {R"({"tz":1,"duration":null,"x":[{"y":1.5}],"running_since":null})", ClockState{.tz = 1}},
        {"[1,2,3,4]", ClockState{1, 2, 3, 4}},
        {"[null,2]", ClockState{.elapsed = 2}},
        {R"({"running_since":-9223372036854775808,"elapsed":9223372036854775807,"tz":-2147483648})",
         ClockState{kMin, kMax, std::nullopt, std::numeric_limits<std::int32_t>::min()}},
        {R"({"elapsed":null})", std::nullopt},
        {R"({"elapsed":1.5})", std::nullopt},
        {R"({"elapsed":1.0})", std::nullopt},
        {R"({"elapsed":1e3})", std::nullopt},
        {R"({"elapsed":"1"})", std::nullopt},
        {R"({"elapsed":9223372036854775808})", std::nullopt},
        {R"({"tz":2147483648})", std::nullopt},
        {R"({"tz":-2147483649})", std::nullopt},
        {R"({"tz":1,"tz":1})", std::nullopt},
        {"{} x", std::nullopt},
        {"{}{}", std::nullopt},
        {"[1,2,3,4,5]", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = ClockState::from_value(c.text);
        if (c.expected) {
            // ASSERT leaves the test before *r is read without a value.
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, *c.expected);
        } else {
            EXPECT_FALSE(r);
        }
    }
    ClockState s{.running_since = 1797465600000, .elapsed = -1, .duration = kMax, .tz = 330};
    // kMax as the duration makes this a test of exact integers: passed through a double on the
    // way, it would be rounded to 9223372036854775808.
    EXPECT_EQ(ClockState::from_value(s.to_value()), s);
    EXPECT_EQ(ClockState{}.to_value(), R"({"running_since":null,"elapsed":0,"duration":null,"tz":0})");
}

}  // namespace
