// The descriptor layer on a sample family: both forms, defaults, repeats, unknown keys, lengths,
// ranges, enumerations and tagged unions, each fault with its message and position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>

#include "kelvra/json/settings_file.hpp"
#include "sample.hpp"

namespace json = kelvra::json;
using namespace sample;

namespace {

// One required field, so messages use the singular "1 element". It also serves as the payload of
// the Stream variant further down.
struct Single {
    std::string url;
    bool operator==(const Single&) const = default;
};

// Empty when the text reads, so a case that should fail but does not shows up as a mismatch with
// its message.
template <class T>
std::string error_of(std::string_view text) {
    auto v = json::read<T>(text);
    return v ? std::string() : v.error().text();
}

struct Case {
    std::string input;
    std::string error;
};

}  // namespace

template <>
struct kelvra::json::Record<Single> {
    // The name is put into messages as it stands, so the word struct belongs to it. The
    // specialization has to come before the first read of Single.
    static constexpr std::string_view name = "struct Single";
    // The order in this table is the order of array elements and of written fields. url has no
    // default, so leaving it out is an error.
    static constexpr auto fields = std::tuple{field("url", &Single::url)};
};

// The forms mix freely: bounds is an array inside an object-form Layer. The unknown key z holds
// nested containers, which must be passed over whole for bounds to be found after it.
TEST(JsonRecord, ObjectFormDefaultsAndOrder) {
    // Keys in any order; absent fields with defaults take them; unknown keys vanish.
    auto l = json::read<Layer>(R"({"kind": "Blank", "z": {"a": [1, {"b": []}]}, "bounds": [1, 2, 3, 4], "name": "n"})");
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->name, "n");
    EXPECT_TRUE(l->visible);
    EXPECT_EQ(l->anim_in, (Anim{Motion::None, 0.5f, 0.0f}));
    EXPECT_TRUE(l->values.empty());
    EXPECT_FALSE(l->tz);
    EXPECT_TRUE(std::holds_alternative<Blank>(l->kind));

    // An empty object or array gives every default; a partial one keeps the rest.
    for (const char* empty : {"{}", "[]"}) EXPECT_EQ(json::read<Anim>(empty).value(), (Anim{Motion::None, 0.5f, 0.0f}));
    EXPECT_EQ(json::read<Anim>(R"({"kind": "Fade"})").value(), (Anim{Motion::Fade, 0.5f, 0.0f}));
    EXPECT_EQ(json::read<Anim>(R"(["Slide", 2])").value(), (Anim{Motion::Slide, 2.0f, 0.0f}));
    // Optional: absent and null are none.
    EXPECT_EQ(json::read<Text>(R"({"text": "t", "pulse": null})").value(), (Text{"t", {255, 255, 255, 255}, {}}));
    // A short array is accepted as long as the elements left out have a default or are optional;
    // only text is required here.
    EXPECT_EQ(json::read<Text>(R"(["t"])").value(), (Text{"t", {255, 255, 255, 255}, {}}));
    // Integers, fractions and exponents all read as f32.
    EXPECT_EQ(json::read<Box>(R"({"x": 10, "y": 20.0, "w": 3e2, "h": -4E-1})").value(), (Box{10, 20, 300, -0.4f}));
}

// Reading stops at the first fault, so an inner record is judged before the outer one is complete:
// the Text without text fails at its own closing brace, column 38, before name and bounds are
// reached.
TEST(JsonRecord, FaultsInObjectAndArrayForms) {
    // Where a wrong type is reported depends on the value. Numbers, strings, booleans and null are
    // read first, so the column is their last byte: the null in bounds ends at 28. An object or
    // array is refused at its opening bracket, column 9 for {"name":{"a":1}}, with its content
    // unread. Arrays that are too long are still read to the end, so the message can give the true
    // count and the column of the closing bracket. Strings shown in messages are escaped again.
    const Case cases[] = {
        // missing fields: the first in table order, at the closing brace
        {R"({"name":"a","kind":"Blank"})", "missing field `bounds` at line 1 column 27"},
        {R"({"kind":"Blank"})", "missing field `name` at line 1 column 16"},
        {R"({"kind": {"Text": {"color": [1,2,3,4]}}, "name": "", "bounds": [0,0,0,0]})",
         "missing field `text` at line 1 column 38"},
        {R"({"Picture": {}})", "missing field `path` at line 1 column 14"},
        // repeats: at the second occurrence, before its value is read
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","bounds":[1,2,3,4],"kind":{"Text":{"text":"a","text":1}}})",
         "duplicate field `text` at line 1 column 64"},
        // array forms: too short, too long
        {R"(["a", [1,2,3,4]])", "invalid length 2, expected struct Layer with 7 elements at line 1 column 16"},
        {R"(["a", [1,2,3,4], "Blank", true, [], {}, null, 8])",
         "invalid length 8, expected struct Layer with 7 elements at line 1 column 48"},
        // numbers: out of range, fractions where integers go, non-numbers where numbers go
        {R"(["a", [0,0,0,0], {"Text": ["t", [0,0,256,0]]}])",
         "invalid value: integer `256`, expected u8 at line 1 column 40"},
        {R"(["a", [0,0,0,0], {"Text": ["t", [0,0,-1,0]]}])",
         "invalid value: integer `-1`, expected u8 at line 1 column 39"},
        {R"(["a", [0,0,0,0], {"Text": ["t", [0,0,1.5,0]]}])",
         "invalid type: floating point `1.5`, expected u8 at line 1 column 40"},
        {R"(["a", [0,0,0,0], {"Text": ["t", [0,0,0]]}])",
         "invalid length 3, expected an array with 4 elements at line 1 column 39"},
        {R"(["a", [0,0,0,0], {"Text": ["t", "red"]}])",
         "invalid type: string \"red\", expected an array with 4 elements at line 1 column 37"},
        {R"({"name":"a","bounds":[1,2,3,4],"kind":"Blank","tz":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 61"},
        {R"({"name":"a","bounds":[1,2,3,4],"kind":"Blank","tz":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 62"},
        {R"({"name":"a","bounds":[1,2,3,4],"kind":"Blank","tz":1e3})",
         "invalid type: floating point `1e3`, expected i32 at line 1 column 54"},
        {R"({"name":"a","bounds":[1,"2",3,4]})", "invalid type: string \"2\", expected f32 at line 1 column 27"},
        {R"({"name":"a","bounds":[1,null,3,4]})", "invalid type: null, expected f32 at line 1 column 28"},
        {R"({"name":"a","bounds":[1,2,3,1e39]})", "number out of range at line 1 column 32"},
        {R"({"name":"a","visible":1})", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":false})", "invalid type: boolean `false`, expected a string at line 1 column 13"},
        {R"({"name":{"a":1}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"({"name":[]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name":"a","values":{"k":5}})", "invalid type: integer `5`, expected a string at line 1 column 27"},
        {R"({"name":"a","values":["k"]})", "invalid type: sequence, expected a map at line 1 column 22"},
        {R"("layer")", "invalid type: string \"layer\", expected struct Layer at line 1 column 7"},
        {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct Layer at line 1 column 8"},
        {"  5.25", "invalid type: floating point `5.25`, expected struct Layer at line 1 column 6"},
    };
    for (const auto& c : cases) {
        // The row that starts with {"Picture" is a bare Shape; the others are Layers. A row for a
        // third type would need its own branch here.
        std::string got = c.input.starts_with(R"({"Picture")") ? error_of<Shape>(c.input) : error_of<Layer>(c.input);
        EXPECT_EQ(got, c.error) << "input: " << c.input;
    }
    EXPECT_EQ(error_of<Box>("[1,2,3]"), "invalid length 3, expected struct Box with 4 elements at line 1 column 7");
    // The fifth element is itself an array but counts as one, so the length is 5.
    EXPECT_EQ(error_of<Box>("[1,2,3,4,[5,6]]"),
              "invalid length 5, expected struct Box with 4 elements at line 1 column 15");
    EXPECT_EQ(error_of<Single>("[]"), "invalid length 0, expected struct Single with 1 element at line 1 column 2");
    EXPECT_EQ(error_of<Single>(R"(["a","b"])"),
              "invalid length 2, expected struct Single with 1 element at line 1 column 9");
    EXPECT_EQ(error_of<Single>(R"({"url":"a","url":"a"})"), "duplicate field `url` at line 1 column 16");
}

TEST(JsonRecord, IntegerRanges) {
    EXPECT_EQ(json::read<uint8_t>("255").value(), 255);
    // A minus sign alone is not refused for an unsigned type; what counts is the value, and -0 is
    // 0.
    EXPECT_EQ(json::read<uint8_t>("-0").value(), 0);
    EXPECT_EQ(json::read<int8_t>("-128").value(), -128);
    EXPECT_EQ(json::read<uint32_t>("4294967295").value(), 4294967295u);
    EXPECT_EQ(json::read<int64_t>("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(json::read<uint64_t>("18446744073709551615").value(), UINT64_MAX);
    // The rows need different target types, so the calls below pick them by index instead of
    // looping, and inserting a row shifts the pairs. An exponent makes a number floating point
    // even when its value is whole, so 1e2 is a type fault for u32 and not 100.
    const Case cases[] = {
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
        {"1e2", "invalid type: floating point `1e2`, expected u32 at line 1 column 3"},
        {"\"7\"", "invalid type: string \"7\", expected i16 at line 1 column 3"},
    };
    EXPECT_EQ(error_of<uint8_t>(cases[0].input), cases[0].error);
    EXPECT_EQ(error_of<int8_t>(cases[1].input), cases[1].error);
    EXPECT_EQ(error_of<uint16_t>(cases[2].input), cases[2].error);
    EXPECT_EQ(error_of<uint32_t>(cases[3].input), cases[3].error);
    EXPECT_EQ(error_of<int64_t>(cases[4].input), cases[4].error);
    EXPECT_EQ(error_of<uint64_t>(cases[5].input), cases[5].error);
    EXPECT_EQ(error_of<uint32_t>(cases[6].input), cases[6].error);
    EXPECT_EQ(error_of<int16_t>(cases[7].input), cases[7].error);
    // f32: tiny values round to zero, huge ones are refused.
    EXPECT_EQ(json::read<float>("1e-50").value(), 0.0f);
    EXPECT_TRUE(std::signbit(json::read<float>("-1e-50").value()));
    // The smallest f32 above zero is about 1.4e-45, and 1e-45 is nearer to it than to zero.
    EXPECT_EQ(json::read<float>("1e-45").value(), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(json::read<float>("3.4028235e38").value(), std::numeric_limits<float>::max());
    // The limit follows rounding, not digits. The largest f32 is about 3.40282347e38 and the
    // halfway point to the next step about 3.40282357e38, so 3.4028235e38 rounds down to the
    // maximum while 3.4028236e38 goes beyond it.
    EXPECT_EQ(error_of<float>("3.4028236e38"), "number out of range at line 1 column 12");
    EXPECT_EQ(error_of<float>("-1e400"), "number out of range at line 1 column 6");
}

// A variant without payload can be given as its name, or as an object with that name as the single
// key and null as its value.
TEST(JsonRecord, Enumerations) {
    EXPECT_EQ(json::read<Motion>(R"("Fade")").value(), Motion::Fade);
    EXPECT_EQ(json::read<Motion>(R"( {"Slide" : null} )").value(), Motion::Slide);
    // Names match by exact case, and an unknown one is reported at its closing quote, before its
    // value is read. With further keys the object is still read to its brace so that the length is
    // right: 3 for Fade, x and y. Kinds other than string and object fail at their first byte,
    // with the same message as a syntax fault.
    const Case cases[] = {
        {R"("fade")", "unknown variant `fade`, expected one of `None`, `Fade`, `Slide` at line 1 column 6"},
        {R"({"fade": null})", "unknown variant `fade`, expected one of `None`, `Fade`, `Slide` at line 1 column 7"},
        {"5", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"  [\"Fade\"]", "expected value at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "invalid length 0, expected map with a single key at line 1 column 2"},
        {R"({"Fade": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
        {R"({"Fade": {}})", "invalid type: map, expected unit at line 1 column 10"},
        {R"({"Fade": null, "None": null})", "invalid length 2, expected map with a single key at line 1 column 28"},
        {R"({"Fade": null, "x": [1], "y": 2})", "invalid length 3, expected map with a single key at line 1 column 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Motion>(c.input), c.error) << "input: " << c.input;
    // Two variants are joined with "or"; three or more are listed after "one of".
    EXPECT_EQ(error_of<Side>(R"("Up")"), "unknown variant `Up`, expected `Left` or `Right` at line 1 column 4");
}

TEST(JsonRecord, TaggedUnions) {
    EXPECT_EQ(json::read<Shape>(R"("Blank")").value(), Shape(Blank{}));
    EXPECT_EQ(json::read<Shape>(R"({"Blank": null})").value(), Shape(Blank{}));
    // Area carries a Box as its whole payload, so this array is the Box itself in array form.
    EXPECT_EQ(json::read<Shape>(R"({"Area": [1, 2, 3, 4]})").value(), Shape(Box{1, 2, 3, 4}));
    EXPECT_EQ(json::read<Shape>(R"({"Picture": {"tint": [1, 2, 3], "path": "a/b.png"}})").value(),
              Shape(Picture{"a/b.png", {1, 2, 3}}));
    // The inner "Text" sits under an unknown key and is skipped; the tag is looked for only in the
    // outer object.
    EXPECT_EQ(json::read<Shape>(R"({"Text": {"text": "x", "other": {"Text": 1}}})").value(),
              Shape(Text{"x", {255, 255, 255, 255}, {}}));
    // The messages tell the kinds of variant apart. A fault in a struct variant names Shape::Text
    // and its element count, while Area hands over to Box, whose own name appears. Blank takes
    // null alone. A bare string stands for a variant without payload, so "Text" and "Area" are
    // known names but still refused. A second key fails the whole read even after a complete Text,
    // and only at the closing brace, once the keys are counted.
    const Case cases[] = {
        {R"("Text")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
        {R"("Area")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
        {R"("Circle")", "unknown variant `Circle`, expected one of `Text`, `Picture`, `Blank`, `Area` at line 1 column 8"},
        {R"({"text": {}})", "unknown variant `text`, expected one of `Text`, `Picture`, `Blank`, `Area` at line 1 column 7"},
        {"{}", "invalid length 0, expected map with a single key at line 1 column 2"},
        {"[\"Blank\"]", "expected value at line 1 column 1"},
        {"7", "expected value at line 1 column 1"},
        {R"({"Text": 5})", "invalid type: integer `5`, expected struct variant Shape::Text at line 1 column 10"},
        {R"({"Text": []})", "invalid length 0, expected struct variant Shape::Text with 3 elements at line 1 column 11"},
        {R"({"Picture": ["p"]})", "invalid length 1, expected struct variant Shape::Picture with 2 elements at line 1 column 17"},
        {R"({"Area": "x"})", "invalid type: string \"x\", expected struct Box at line 1 column 12"},
        {R"({"Blank": 5})", "invalid type: integer `5`, expected unit at line 1 column 11"},
        {R"({"Blank": null, "Text": {}})", "invalid length 2, expected map with a single key at line 1 column 27"},
        {R"({"Text": {"text": "a"}, "Blank": null})", "invalid length 2, expected map with a single key at line 1 column 38"},
        {R"({"Text": {"text": "a"} "Blank": null})", "expected `,` or `}` at line 1 column 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Shape>(c.input), c.error) << "input: " << c.input;
}

TEST(JsonRecord, StringMapsKeepTheLastRepeat) {
    using Map = std::map<std::string, std::string>;
    // Unlike a record, where a second name is an error, a map takes repeats: "3" replaces "1".
    EXPECT_EQ(json::read<Map>(R"({"b": "1", "a": "2", "b": "3"})").value(), (Map{{"a", "2"}, {"b", "3"}}));
    using Flat = std::unordered_map<std::string, std::string>;
    auto flat = json::read<Flat>(R"({"z": "1", "\u00e9": "2", "a": "x", "a": "y"})");
    ASSERT_TRUE(flat);
    EXPECT_EQ(*flat, (Flat{{"z", "1"}, {"\xc3\xa9", "2"}, {"a", "y"}}));
    // Written in byte order whatever the container.
    EXPECT_EQ(json::write_compact(*flat).value(), "{\"a\":\"y\",\"z\":\"1\",\"\xc3\xa9\":\"2\"}");
    EXPECT_EQ(error_of<Flat>(R"({"a": "x", "b": ["y"]})"), "invalid type: sequence, expected a string at line 1 column 17");
}

TEST(JsonRecord, PairsAndTuplesAreArraysOfExactlyTheirSize) {
    using Entry = std::pair<bool, Shape>;
    using Row = std::tuple<std::string, uint8_t, std::optional<Side>>;
    const auto entries = json::read<std::vector<Entry>>(R"([[true, "Blank"], [false, {"Area": [1, 2, 3, 4.5]}]])");
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(*entries, (std::vector<Entry>{{true, Shape(Blank{})}, {false, Shape(Box{1, 2, 3, 4.5f})}}));
    EXPECT_EQ(json::write_compact(*entries).value(), R"([[true,"Blank"],[false,{"Area":{"x":1.0,"y":2.0,"w":3.0,"h":4.5}}]])");
    EXPECT_EQ(json::write_pretty(Entry{true, Shape(Blank{})}).value(), "[\n  true,\n  \"Blank\"\n]");
    const Row row{"Ctrl+K", 7, Side::Right};
    EXPECT_EQ(json::write_compact(row).value(), R"(["Ctrl+K",7,"Right"])");
    EXPECT_EQ(json::read<Row>(R"(["Ctrl+K", 7, "Right"])").value(), row);
    // An optional element may be null but must be there, as the size is fixed: ["a", 3] further
    // down fails with length 2. A record's array may end early instead.
    EXPECT_EQ(json::read<Row>(R"(["", 0, null])").value(), (Row{"", 0, std::nullopt}));

    // Extra elements, nested or not, count as one each and are read before the fault is raised, so
    // the third row gives 4 at its closing bracket. An object is refused at its opening brace.
    // Faults inside an element keep the element's own message.
    const Case cases[] = {
        {R"([[true]])", "invalid length 1, expected a tuple of size 2 at line 1 column 7"},
        {R"([[true, "Blank", "Blank"]])", "invalid length 3, expected a tuple of size 2 at line 1 column 25"},
        {R"([[true, "Blank", [1, [2]], {"x": 3}]])", "invalid length 4, expected a tuple of size 2 at line 1 column 36"},
        {R"([[]])", "invalid length 0, expected a tuple of size 2 at line 1 column 3"},
        {R"([{"enabled": true}])", "invalid type: map, expected a tuple of size 2 at line 1 column 2"},
        {R"([true])", "invalid type: boolean `true`, expected a tuple of size 2 at line 1 column 5"},
        {R"([["yes", "Blank"]])", "invalid type: string \"yes\", expected a boolean at line 1 column 7"},
        {R"([[true, "Nope"]])", "unknown variant `Nope`, expected one of `Text`, `Picture`, `Blank`, `Area` at line 1 column 14"},
        {R"([[true, "Blank")", "EOF while parsing a list at line 1 column 15"},
        {R"([[true "Blank"]])", "expected `,` or `]` at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<std::vector<Entry>>(c.input), c.error) << c.input;
    EXPECT_EQ(error_of<Row>(R"(["a", 300, null])"), "invalid value: integer `300`, expected u8 at line 1 column 9");
    EXPECT_EQ(error_of<Row>(R"(["a", 3])"), "invalid length 2, expected a tuple of size 3 at line 1 column 8");
    // A part that cannot be written fails the whole tuple.
    EXPECT_EQ(json::write_compact(Row{"\xff", 1, {}}).error().text(), "string contains invalid UTF-8 characters");
}

TEST(JsonRecord, TextAndKeysMustBeUtf8ToWrite) {
    // A document that writes must read back: text that is not UTF-8 is refused, not written.
    EXPECT_EQ(json::write_compact(std::string("caf\xe9")).error().text(), "string contains invalid UTF-8 characters");
    using Flat = std::map<std::string, std::string>;
    EXPECT_EQ(json::write_pretty(Flat{{"ok", "x\xff"}}).error().text(), "string contains invalid UTF-8 characters");
    // C3 opens a two-byte sequence that never continues. Keys are checked as well as values.
    EXPECT_EQ(json::write_pretty(Flat{{"\xc3", "x"}}).error().text(), "string contains invalid UTF-8 characters");
    EXPECT_EQ(json::write_compact(Flat{{"\xc3\xa9", "\xf0\x9f\x99\x82"}}).value(), "{\"\xc3\xa9\":\"\xf0\x9f\x99\x82\"}");
}

TEST(JsonRecord, PathsMustBeUtf8ToWrite) {
    Picture p{std::filesystem::path("/media/\xff.png"), {0, 0, 0}};
    auto bad = json::write_pretty(Shape(p));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
    // The bad path sits deep down, in a Shape inside a Layer inside a Doc, and its message comes
    // out unchanged.
    Doc d{"f", "n", {Layer{"l", {}, p, true, {}, {}, {}}}};
    EXPECT_EQ(json::write_compact(d).error().text(), "path contains invalid UTF-8 characters");

    p.path = "/media/caf\xc3\xa9 \"x\".png";
    auto good = json::write_compact(Shape(p));
    ASSERT_TRUE(good);
    // The é in this literal must be stored as C3 A9, so the source has to be saved as UTF-8. The
    // quotes in the name are escaped.
    EXPECT_EQ(*good, R"({"Picture":{"path":"/media/café \"x\".png","tint":[0,0,0]}})");
    EXPECT_EQ(json::read<Shape>(*good).value(), Shape(p));
}

namespace {
// A table with a default that is not a compile-time value, and a record without the array form.
struct Settings {
    std::string label;
    std::vector<std::string> items;
    std::optional<Side> side;
    bool operator==(const Settings&) const = default;
};
}  // namespace

template <>
struct kelvra::json::Record<Settings> {
    static constexpr std::string_view name = "struct Settings";
    // Turns off the array form, so even [] is refused, whereas Anim reads it as all defaults.
    static constexpr bool array_form = false;
    // A vector with an element owns heap memory, which a constexpr variable cannot keep, so this
    // table is a const object built at run time, unlike the one for Single. side needs no default:
    // an absent optional is none.
    static inline const auto fields = std::tuple{field("label", &Settings::label, std::string("Untitled")),
                                                 field("items", &Settings::items, std::vector<std::string>{"a"}),
                                                 field("side", &Settings::side)};
};

TEST(JsonRecord, RuntimeDefaultsAndObjectOnlyRecords) {
    EXPECT_EQ(json::read<Settings>("{}").value(), (Settings{"Untitled", {"a"}, {}}));
    // Present but empty values count as given: the empty string and array replace the defaults.
    EXPECT_EQ(json::read<Settings>(R"({"items": [], "side": "Right", "label": ""})").value(),
              (Settings{"", {}, Side::Right}));
    EXPECT_EQ(json::read<Settings>(R"({"side": null})").value(), (Settings{"Untitled", {"a"}, {}}));
    EXPECT_EQ(error_of<Settings>("[]"), "invalid type: sequence, expected struct Settings at line 1 column 1");
    EXPECT_EQ(json::write_compact(Settings{"x", {"p", "q"}, Side::Left}).value(),
              R"({"label":"x","items":["p","q"],"side":"Left"})");
}

namespace {
// A union declared as its own type rather than an alias.
struct Target : std::variant<Blank, Single> {
    using variant::variant;
};
}  // namespace

template <>
struct kelvra::json::Union<Target> {
    static constexpr std::string_view name = "Target";
    // Entries match the variant's alternatives by position: None is Blank at index 0, Stream is
    // Single at index 1. Reordering one list without the other would attach names to the wrong
    // types.
    static constexpr std::array variants{unit_variant("None"), struct_variant("Stream")};
};

TEST(JsonRecord, UnionTypesDerivedFromVariant) {
    auto t = json::read<Target>(R"({"Stream": ["rtmp://x"]})");
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(t->index(), 1u);
    EXPECT_EQ(std::get<Single>(*t).url, "rtmp://x");
    EXPECT_EQ(json::write_compact(*t).value(), R"({"Stream":{"url":"rtmp://x"}})");
    EXPECT_EQ(json::write_compact(Target(Blank{})).value(), R"("None")");
    EXPECT_EQ(error_of<Target>(R"({"Stream": []})"),
              "invalid length 0, expected struct variant Target::Stream with 1 element at line 1 column 13");
    EXPECT_EQ(error_of<Target>(R"("Other")"), "unknown variant `Other`, expected `None` or `Stream` at line 1 column 7");
}

TEST(JsonSettingsFile, MissingGoodAndUnusableFiles) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(std::getenv("HOME")) / "settings-file-test";
    fs::create_directories(dir);
    const fs::path path = dir / "app-settings.json";
    // Lists what has been set aside, read from the folder anew at each call. The prefix leaves out
    // the settings file itself, and an entry may be a file or a folder.
    const auto kept = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("app-settings.json.bad-")) out.push_back(e.path());
        return out;
    };
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the next read. Opening it replaces the former content, and binary mode keeps the
    // bytes as given.
    const auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };

    // No file: nothing, and nothing kept aside.
    EXPECT_EQ(json::read_settings_file<Settings>(path), std::nullopt);
    EXPECT_TRUE(kept().empty());
    // A good file gives its record and stays where it is.
    write(R"({"label": "mine"})");
    EXPECT_EQ(json::read_settings_file<Settings>(path), (Settings{"mine", {"a"}, {}}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(kept().empty());
    // A file that is no valid record is moved aside whole, so the next save keeps what the user had.
    for (const std::string bad : {R"({"label": 1})", "\xEF\xBB\xBF{}", R"({"label": "a", "label": "b"})", "{} x", ""}) {
        // The texts fail in different ways: a wrong type, a byte-order mark, a repeated field,
        // text after the record, and an empty file, which does not count as a record full of
        // defaults.
        write(bad);
        EXPECT_EQ(json::read_settings_file<Settings>(path), std::nullopt) << bad;
        EXPECT_FALSE(fs::exists(path)) << bad;
        const auto aside = kept();
        // Exactly one, because each round removes its copy at the end.
        ASSERT_EQ(aside.size(), 1u) << bad;
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad);
        fs::remove(aside[0]);
    }
    // A folder in the file's place cannot be read either.
    fs::create_directory(path);
    // The last bad file has been moved away, so its name was free for the folder. The folder is
    // moved aside under the same naming, which is why kept finds it below.
    EXPECT_EQ(json::read_settings_file<Settings>(path), std::nullopt);
    EXPECT_EQ(kept().size(), 1u);
}
