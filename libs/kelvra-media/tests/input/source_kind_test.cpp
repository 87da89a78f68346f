/*
 * Checks the JSON form of `SourceKind` and `TitleSpec`, then their equality, copying and default
 * names. Most tests are tables: each row's text goes through `json::read`, and the result is
 * compared with a value or with the exact error text. `Doc` and `Entry` embed kinds in a larger
 * document, which is compared with a checked-in file and read back. `Gen` builds kinds by index
 * from one seeded generator, so the random round trips repeat the same draws. The tables depend on
 * exact texts, orders and columns, so a change to a field, a variant or a message has to be
 * followed here.
 */
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/source_kind.hpp"

namespace json = kelvra::json;
using namespace kelvra_media::input;

namespace {

// A document shaped like the ones that carry source kinds: the kind sits two objects and a list down.
struct Entry {
    std::string name;
    SourceKind kind;
    // `Doc` compares its `inputs` through this operator, so the read-back check covers names,
    // kinds and their order.
    bool operator==(const Entry&) const = default;
};
struct Doc {
    std::string format;
    std::vector<Entry> inputs;
    bool operator==(const Doc&) const = default;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the primary template, so the
// unnamed namespace is closed above and reopened below. Both specializations also have to come
// before the first read or write of a `Doc`. The quoted field names are the JSON keys; the
// pretty-text test searches for `"kind": ` literally.
template <>
struct kelvra::json::Record<Entry> {
    static constexpr std::string_view name = "struct Entry";
    static constexpr auto fields = std::tuple{field("name", &Entry::name), field("kind", &Entry::kind)};
};
template <>
struct kelvra::json::Record<Doc> {
    static constexpr std::string_view name = "struct Doc";
    static constexpr auto fields = std::tuple{field("format", &Doc::format), field("inputs", &Doc::inputs)};
};

namespace {

// A text that unexpectedly reads well gives "read fine: ..." with the value written back, or "?"
// if that write fails. No expected message starts that way, so the comparison fails and shows what
// was read.
std::string read_error(std::string_view text) {
    auto k = json::read<SourceKind>(text);
    if (k) return "read fine: " + json::write_compact(*k).value_or("?");
    return k.error().text();
}

// Used inside failure messages as well as in checks, so a failed write becomes text instead of a
// dereferenced error.
std::string compact(const SourceKind& k) {
    auto s = json::write_compact(k);
    return s ? *s : "write failed: " + s.error().text();
}

// The exact list in the unknown-variant message, in the same order as the indexes in `Gen::kind`.
// Adding, renaming or moving a kind means changing this text too.
const std::string kAllKinds =
    "`Camera`, `Microphone`, `File`, `Stream`, `Image`, `Color`, `TestPattern`, `Title`, `DataTitle`, "
    "`Template`, `TemplateLive`, `Screen`, `SystemAudio`, `Playlist`, `Presentation`, `Browser`";

// The members have no braces around them, so a case can wrap them in `{...}` or append
// `,"avatar":...` first. The values have to stay equal to `title` in the next test, which is the
// expected result for this text.
const std::string kTitleBody =
    R"("headline":"H","subline":"S","layout":"Centered","text_rgb":[1,2,3],"bar_rgba":[4,5,6,7],"accent_rgb":[8,9,10])";

TEST(SourceKindJson, ReadsEveryFormOfABody) {
    struct Case {
        const char* what;
        std::string text;
        SourceKind want;
    };
    // Holds the values of `kTitleBody`. The last member is the avatar: `nullopt` stands for a
    // missing key, an explicit null and a six-element array alike.
    TitleSpec title{"H", "S", TitleLayout::Centered, {1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}, std::nullopt};
    TitleSpec with_avatar = title;
    with_avatar.avatar = "/pics/a.png";
    // A body may be an object with its keys in any order, or an array in field order. A trailing
    // optional may be left out of the array, so `["Cam"]` gives a camera with no audio. An empty
    // audio string is kept as a value and is not turned into "no audio". For `Color`, the outer
    // array is the body and the inner one its single field, hence `[[1,2,3,4]]`. Kinds without a
    // body read from a plain string or from an object holding null.
    const Case cases[] = {
        {"camera, object without audio", R"({"Camera":{"device":"Cam"}})", SourceKind::Camera{"Cam", std::nullopt}},
        {"camera, audio null", R"({"Camera":{"audio":null,"device":"Cam"}})", SourceKind::Camera{"Cam", std::nullopt}},
        {"camera, one-element array", R"({"Camera":["Cam"]})", SourceKind::Camera{"Cam", std::nullopt}},
        {"camera, full array", R"({"Camera":["Cam","Mic"]})", SourceKind::Camera{"Cam", "Mic"}},
        {"camera, empty audio kept", R"({"Camera":{"device":"","audio":""}})", SourceKind::Camera{"", ""}},
        {"unit as string", R"("Screen")", SourceKind::Screen{}},
        {"unit as object with null", R"( { "Screen" : null } )", SourceKind::Screen{}},
        {"test pattern", R"("TestPattern")", SourceKind::TestPattern{}},
        {"system audio", R"({"SystemAudio":null})", SourceKind::SystemAudio{}},
        {"colour as one-element array", R"({"Color":[[1,2,3,4]]})", SourceKind::Color{{1, 2, 3, 4}}},
        {"colour as object", R"({"Color":{"rgba":[0,128,255,0]}})", SourceKind::Color{{0, 128, 255, 0}}},
        {"file, keys in other order", R"({"File":{"looping":true,"path":"/m/a b.mp4"}})",
         SourceKind::File{"/m/a b.mp4", true}},
        {"file as array", R"({"File":["x.mov",false]})", SourceKind::File{"x.mov", false}},
        {"stream", R"({"Stream":{"url":"srt://127.0.0.1:9001"}})", SourceKind::Stream{"srt://127.0.0.1:9001"}},
        {"image", R"({"Image":["\u00e9t\u00e9.png"]})", SourceKind::Image{"\xc3\xa9t\xc3\xa9.png"}},
        {"title as object", R"({"Title":{)" + kTitleBody + "}}", title},
        {"title with avatar", R"({"Title":{)" + kTitleBody + R"(,"avatar":"/pics/a.png"}})", with_avatar},
        {"title as 6-element array", R"({"Title":["H","S","Centered",[1,2,3],[4,5,6,7],[8,9,10]]})", title},
        {"title as 7-element array", R"({"Title":["H","S",{"Centered":null},[1,2,3],[4,5,6,7],[8,9,10],null]})", title},
        {"data title", R"({"DataTitle":{"url":"http://127.0.0.1:8088/api/current","layout":{"TopBanner":null}}})",
         SourceKind::DataTitle{"http://127.0.0.1:8088/api/current", TitleLayout::TopBanner}},
        {"template, empty values", R"({"Template":{"path":"t.kvtitle","values":{}}})",
         SourceKind::Template{"t.kvtitle", {}}},
        {"template, repeated value key keeps the last", R"({"Template":["t",{"b":"1","a":"x","b":"2"}]})",
         SourceKind::Template{"t", {{"a", "x"}, {"b", "2"}}}},
        {"live template", R"({"TemplateLive":{"url":"u"}})", SourceKind::TemplateLive{"u"}},
        {"playlist", R"({"Playlist":{"items":["a.png","b.mp4"],"image_secs":4294967295,"looping":true}})",
         SourceKind::Playlist{{"a.png", "b.mp4"}, 4294967295u, true}},
        {"playlist as array, no items", R"({"Playlist":[[],0,false]})", SourceKind::Playlist{{}, 0, false}},
        {"presentation", R"({"Presentation":{"path":"deck.pdf"}})", SourceKind::Presentation{"deck.pdf"}},
        {"browser", R"({"Browser":{"url":"http://x/","transparent":true}})", SourceKind::Browser{"http://x/", true}},
        {"microphone", R"({"Microphone":{"device":"Mic 1"}})", SourceKind::Microphone{"Mic 1"}},
    };
    for (const auto& c : cases) {
        auto k = json::read<SourceKind>(c.text);
        // ASSERT ends the test here, because the next line dereferences `k`. The streamed message
        // is evaluated only on failure, so `k.error()` is not called after a good read.
        ASSERT_TRUE(k) << c.what << ": " << k.error().text();
        EXPECT_EQ(*k, c.want) << c.what << ": got " << compact(*k);
    }
}

TEST(SourceKindJson, ReadErrorsAreOnePositionedLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // The column is where the reader stands when it gives up. A wrong length or missing field
    // shows at the closing bracket: in `{"File":["a.mp4"]}` the `]` is character 17. A bad number
    // shows at its last digit: in `{"Color":{"rgba":[1,2,256,4]}}` the 6 of 256 is character 25. A
    // repeated key shows at its closing quote, before its value is read. Lists that are too long
    // are counted to their end first, so three camera elements report length 3 at the `]`, column
    // 23.
    const Case cases[] = {
        {"file as one-element array", R"({"File":["a.mp4"]})",
         "invalid length 1, expected struct variant SourceKind::File with 2 elements at line 1 column 17"},
        {"stream as empty array", R"({"Stream":[]})",
         "invalid length 0, expected struct variant SourceKind::Stream with 1 element at line 1 column 12"},
        {"playlist array too short", R"({"Playlist":[[],1]})",
         "invalid length 2, expected struct variant SourceKind::Playlist with 3 elements at line 1 column 18"},
        {"camera array too long", R"({"Camera":["a","b","c"]})",
         "invalid length 3, expected struct variant SourceKind::Camera with 2 elements at line 1 column 23"},
        {"struct variant as a string", R"("Camera")",
         "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {"title as a string", R"("Title")",
         "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {"unit variant with a body", R"({"Screen":{}})", "invalid type: map, expected unit at line 1 column 11"},
        {"struct variant with null", R"({"File":null})",
         "invalid type: null, expected struct variant SourceKind::File at line 1 column 12"},
        {"four bare colour numbers", R"({"Color":[1,2,3,4]})",
         "invalid type: integer `1`, expected an array with 4 elements at line 1 column 11"},
        {"file without looping", R"({"File":{"path":"a"}})", "missing field `looping` at line 1 column 20"},
        {"playlist without image_secs", R"({"Playlist":{"items":[],"looping":true}})",
         "missing field `image_secs` at line 1 column 39"},
        {"template without values", R"({"Template":{"path":"t"}})", "missing field `values` at line 1 column 24"},
        {"two variant keys", R"({"Screen":null,"Camera":{"device":"c"}})",
         "invalid length 2, expected map with a single key at line 1 column 39"},
        {"empty object", R"({})", "invalid length 0, expected map with a single key at line 1 column 2"},
        {"unknown variant", R"({"Webcam":{"device":"c"}})",
         "unknown variant `Webcam`, expected one of " + kAllKinds + " at line 1 column 9"},
        {"variant names are exact", R"("screen")", "unknown variant `screen`, expected one of " + kAllKinds +
                                                    " at line 1 column 8"},
        {"repeated field", R"({"Stream":{"url":"a","url":"b"}})", "duplicate field `url` at line 1 column 26"},
        {"colour of three numbers", R"({"Color":{"rgba":[1,2,3]}})",
         "invalid length 3, expected an array with 4 elements at line 1 column 24"},
        {"colour with 256", R"({"Color":{"rgba":[1,2,256,4]}})",
         "invalid value: integer `256`, expected u8 at line 1 column 25"},
        {"negative colour", R"({"Color":[[-1,2,3,4]]})",
         "invalid value: integer `-1`, expected u8 at line 1 column 13"},
        {"fractional colour", R"({"Color":[[1.5,2,3,4]]})",
         "invalid type: floating point `1.5`, expected u8 at line 1 column 14"},
        {"true for image_secs", R"({"Playlist":{"items":[],"image_secs":true,"looping":false}})",
         "invalid type: boolean `true`, expected u32 at line 1 column 41"},
        {"string for image_secs", R"({"Playlist":[[],"5",false]})",
         "invalid type: string \"5\", expected u32 at line 1 column 19"},
        {"image_secs beyond u32", R"({"Playlist":[[],4294967296,false]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
        {"number for looping", R"({"File":{"path":"a","looping":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 31"},
        {"number in items", R"({"Playlist":[[1],0,false]})",
         "invalid type: integer `1`, expected a string at line 1 column 15"},
        {"number in values", R"({"Template":["t",{"a":1}]})",
         "invalid type: integer `1`, expected a string at line 1 column 23"},
        {"a list where a kind goes", R"(["Screen"])", "expected value at line 1 column 1"},
        {"camera without device", R"({"Camera":{"audio":"m"}})", "missing field `device` at line 1 column 23"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every row that differs.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.what;
}

TEST(SourceKindJson, UnknownKeysAreSkippedAndDroppedOnWrite) {
    // The unknown values are nested, and one is a string holding `}`, so skipping has to follow
    // strings and nesting rather than look for the next brace. `url` sits between two unknown
    // keys, which shows that reading resumes properly after the first.
    auto k = json::read<SourceKind>(
        R"({"Stream":{"extra":{"deep":[1,{"x":null}],"s":"}"},"url":"rtmp://h/app","more":[[[]]]}})");
    ASSERT_TRUE(k) << k.error().text();
    EXPECT_EQ(*k, SourceKind::Stream{"rtmp://h/app"});
    EXPECT_EQ(compact(*k), R"({"Stream":{"url":"rtmp://h/app"}})");

    auto cam = json::read<SourceKind>(R"({"Camera":{"device":"Cam"}})");
    ASSERT_TRUE(cam);
    // An absent optional is written as an explicit null, so reading and writing a document can add
    // keys that its text did not have.
    EXPECT_EQ(compact(*cam), R"({"Camera":{"device":"Cam","audio":null}})");
}

TEST(TitleSpecJson, EveryKeyButAvatarIsRequired) {
    const std::pair<const char*, const char*> members[] = {
        {"headline", R"("headline":"H")"},      {"subline", R"("subline":"S")"},
        {"layout", R"("layout":"Centered")"},   {"text_rgb", R"("text_rgb":[1,2,3])"},
        {"bar_rgba", R"("bar_rgba":[4,5,6,7])"}, {"accent_rgb", R"("accent_rgb":[8,9,10])"},
    };
    for (const auto& [left_out, unused] : members) {
        std::string body;
        for (const auto& [key, member] : members) {
            // Compares two `const char*` pointers, not their characters. That works because both
            // come from the same `members` array; a key taken from elsewhere would need a string
            // comparison.
            if (key == left_out) continue;
            // The first member kept opens the object, so the text is well formed even when
            // `headline` is the one left out: `{"subline":"S","layout":...`.
            body += (body.empty() ? "{" : ",") + std::string(member);
        }
        // An unknown key goes last to show that it neither counts as the missing one nor hides it.
        body += ",\"unknown\":[1]}";
        auto r = json::read<TitleSpec>(body);
        ASSERT_FALSE(r) << left_out;
        // A missing field is reported at the closing brace. That is the last character of this
        // one-line text, so its column equals `body.size()`.
        EXPECT_EQ(r.error().text(), fmt::format("missing field `{}` at line 1 column {}", left_out, body.size()));
    }
    auto full = json::read<TitleSpec>("{" + kTitleBody + "}");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_FALSE(full->avatar.has_value());
}

TEST(TitleSpecJson, ArrayFormAndLayoutForms) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // empty: reads fine
    };
    // Only the avatar may be left out, so six or seven elements read and five do not, though the
    // message names the full seven. Errors come in reading order: the object with `centered` also
    // lacks its colours, but the layout is reported first, at the closing quote of its value,
    // column 47.
    const Case cases[] = {
        {"five elements", R"(["H","S","Centered",[1,2,3],[4,5,6,7]])",
         "invalid length 5, expected struct TitleSpec with 7 elements at line 1 column 38"},
        {"eight elements", R"(["H","S","Centered",[1,2,3],[4,5,6,7],[8,9,10],null,1])",
         "invalid length 8, expected struct TitleSpec with 7 elements at line 1 column 54"},
        {"layout as string", R"(["H","S","TopBanner",[1,2,3],[4,5,6,7],[8,9,10]])", ""},
        {"layout as object", R"(["H","S",{"Centered":null},[1,2,3],[4,5,6,7],[8,9,10],"a.png"])", ""},
        {"other layout name", R"(["H","S","Middle",[1,2,3],[4,5,6,7],[8,9,10]])",
         "unknown variant `Middle`, expected one of `LowerThird`, `Centered`, `TopBanner` at line 1 column 17"},
        {"layout name is exact", R"({"headline":"","subline":"","layout":"centered"})",
         "unknown variant `centered`, expected one of `LowerThird`, `Centered`, `TopBanner` at line 1 column 47"},
        {"layout object with a value", R"(["H","S",{"Centered":1},[1,2,3],[4,5,6,7],[8,9,10]])",
         "invalid type: integer `1`, expected unit at line 1 column 22"},
        {"text colour with alpha", R"(["H","S","Centered",[1,2,3,4],[4,5,6,7],[8,9,10]])",
         "invalid length 4, expected an array with 3 elements at line 1 column 29"},
        {"repeated key", R"({"headline":"a","headline":"b"})", "duplicate field `headline` at line 1 column 26"},
        {"not a record", R"("Kelvra")", "invalid type: string \"Kelvra\", expected struct TitleSpec at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = json::read<TitleSpec>(c.text);
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text(), c.expected) << c.what;
        }
    }
    // Picks the "layout as object" row by position, so a row inserted above it has to shift this
    // index.
    auto read = json::read<TitleSpec>(cases[3].text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->layout, TitleLayout::Centered);
    EXPECT_EQ(read->avatar, std::filesystem::path("a.png"));
}

TEST(TitleSpecJson, DefaultsAndWrite) {
    TitleSpec t;
    // Pins the default values as well as the key order. Later tests lean on two of them: the
    // headline "Kelvra" as a default name, and 246 as the last accent component.
    EXPECT_EQ(*json::write_compact(SourceKind{t}),
              R"({"Title":{"headline":"Kelvra","subline":"","layout":"LowerThird","text_rgb":[255,255,255],)"
              R"("bar_rgba":[16,20,32,220],"accent_rgb":[47,124,246],"avatar":null}})");
}

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps line ends as they are in the file, since the caller compares the text byte
    // for byte. A file that cannot be opened gives an empty string, which then shows up as a
    // mismatch.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SourceKindJson, EmbeddedPrettyTextMatchesTheCheckedInDocument) {
    TitleSpec title;
    // The quotes here and the tab in the subline make the expected text cover escaping.
    title.headline = "Jane \"JD\" Doe";
    title.subline = "Reporter\tline";
    title.layout = TitleLayout::TopBanner;
    title.avatar = "/pics/jane.png";
    // Covers an empty and a filled map, an empty and a filled list, a kind without a body and a
    // title with its avatar. The three values of "Fields" are given out of byte order (`name`,
    // `Role`, `a`), so the file also pins the order in which they are written. The entry at index
    // 5 is used again below.
    Doc doc{"kelvra-test-1",
            {{"Cam", SourceKind::Camera{"USB Video", std::nullopt}},
             {"Bars", SourceKind::TestPattern{}},
             {"Lower", SourceKind::Template{"/t/lower.third.kvtitle", {}}},
             {"Fields", SourceKind::Template{"t.kvtitle", {{"name", "Ann"}, {"Role", "Host"}, {"a", ""}}}},
             {"Empty list", SourceKind::Playlist{{}, 5, false}},
             {"List", SourceKind::Playlist{{"a.png", "b c.mp4"}, 0, true}},
             {"Black", SourceKind::Color{{0, 0, 0, 255}}},
             {"Name", title},
             {"Feed", SourceKind::DataTitle{"http://127.0.0.1:8088/api/current", TitleLayout::Centered}}}};
    auto text = json::write_pretty(doc);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, read_file(std::filesystem::path(KELVRA_INPUT_EXPECTED_DIR) / "embedded_kinds.json"));

    auto back = json::read<Doc>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, doc);

    // Written on its own at the depth where it sits, a kind gives the same lines as inside the document.
    auto alone = json::write_pretty(doc.inputs[5].kind, 3);
    ASSERT_TRUE(alone);
    // The depth 3 counts the document object, the `inputs` list and the entry object. `kind` is
    // the last field of `Entry`, so a newline follows it with no comma; a field added after it
    // would break this search.
    EXPECT_NE(text->find("\"kind\": " + *alone + "\n"), std::string::npos) << *alone;
}

TEST(SourceKindJson, PathThatIsNotUtf8FailsTheWholeDocument) {
    // The good entry comes first to show that one bad path later on fails the write as a whole,
    // with no text returned for the part before it.
    Doc doc{"kelvra-test-1", {{"ok", SourceKind::Screen{}}, {"bad", SourceKind::File{"/m/\xff\xfe.mp4", false}}}};
    auto text = json::write_pretty(doc);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");

    TitleSpec t;
    // `\xc3` opens a two-byte sequence, but `(` is not a continuation byte. The playlist below has
    // the opposite case, a continuation byte with nothing before it, placed second so that the
    // check has to reach past the first item.
    t.avatar = std::filesystem::path("a\xc3(.png");
    EXPECT_FALSE(json::write_compact(SourceKind{t}));
    EXPECT_FALSE(json::write_compact(SourceKind{SourceKind::Playlist{{"ok.png", "\x80"}, 1, false}}));
}

// ---- random round trips

struct Gen {
    // The fixed seed and the standard's definition of `mt19937` make a failure repeatable. Adding,
    // removing or reordering a draw changes every value after it.
    std::mt19937 rng{20261217};

    // Joins 0 to 7 pieces, so empty strings occur too. The pieces cover characters that need
    // escaping, a control character, JSON punctuation and UTF-8 sequences of two, three and four
    // bytes. Each piece is complete UTF-8, so any joining of them stays valid; `path()` needs this
    // because a path that is not UTF-8 fails to write.
    std::string text() {
        static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\xc3\xa9",
                                       "\xe2\x82\xac", "\xf0\x9f\x8e\xa5", "{", "]", ":", ","};
        std::string s;
        int n = static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
        return s;
    }
    std::filesystem::path path() { return std::filesystem::path(text()); }
    bool boolean() { return rng() & 1; }
    uint8_t byte() { return static_cast<uint8_t>(rng()); }
    // The cast relies on the three layouts having the values 0 to 2. A further layout would not be
    // drawn until the 3 is raised.
    TitleLayout layout() { return static_cast<TitleLayout>(rng() % 3); }
    template <size_t N>
    std::array<uint8_t, N> colour() {
        std::array<uint8_t, N> c{};
        for (auto& b : c) b = byte();
        return c;
    }
    template <class T>
    std::optional<T> maybe(T v) {
        // The argument is built before the call, so its random numbers are used up even when the
        // result is `nullopt`.
        return boolean() ? std::optional<T>(std::move(v)) : std::nullopt;
    }

    // The case numbers have to follow the variant's order, which the round-trip test checks
    // through `k.index()`. Any index from 15 up gives a `Browser`, so a kind added at the end
    // without its own case fails that check. The braces in the initializers matter: they fix
    // left-to-right evaluation, which parentheses would not, and so keep the draws in one order.
    SourceKind kind(size_t index) {
        switch (index) {
            case 0: return SourceKind::Camera{text(), maybe(text())};
            case 1: return SourceKind::Microphone{text()};
            case 2: return SourceKind::File{path(), boolean()};
            case 3: return SourceKind::Stream{text()};
            case 4: return SourceKind::Image{path()};
            case 5: return SourceKind::Color{colour<4>()};
            case 6: return SourceKind::TestPattern{};
            case 7: return TitleSpec{text(), text(), layout(), colour<3>(), colour<4>(), colour<3>(), maybe(path())};
            case 8: return SourceKind::DataTitle{text(), layout()};
            case 9: {
                std::map<std::string, std::string> values;
                // Draws 0 to 3 pairs; equal keys overwrite each other, so the map can end up
                // smaller. In an assignment the right side is evaluated first, so the value is
                // drawn before its key.
                for (int i = static_cast<int>(rng() % 4); i > 0; --i) values[text()] = text();
                return SourceKind::Template{path(), values};
            }
            case 10: return SourceKind::TemplateLive{text()};
            case 11: return SourceKind::Screen{};
            case 12: return SourceKind::SystemAudio{};
            case 13: {
                std::vector<std::filesystem::path> items;
                for (int i = static_cast<int>(rng() % 4); i > 0; --i) items.push_back(path());
                return SourceKind::Playlist{items, static_cast<uint32_t>(rng()), boolean()};
            }
            case 14: return SourceKind::Presentation{path()};
            default: return SourceKind::Browser{text(), boolean()};
        }
    }
};

TEST(SourceKindJson, RandomKindsOfEveryVariantRoundTrip) {
    Gen gen;
    for (int round = 0; round < 40; ++round) {
        for (size_t v = 0; v < kSourceKindNames.size(); ++v) {
            SourceKind k = gen.kind(v);
            // Stops at once if `Gen::kind` and the variant disagree on order, since the rounds
            // would then no longer cover each kind.
            ASSERT_EQ(k.index(), v);
            EXPECT_EQ(k.kind_name(), kSourceKindNames[v]);
            // Both layouts have to read back to the same value, so whitespace must carry no
            // meaning and none inside strings may be lost.
            for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
                std::string text;
                ASSERT_TRUE(json::write_to(text, k, layout));
                auto back = json::read<SourceKind>(text);
                ASSERT_TRUE(back) << text << ": " << back.error().text();
                EXPECT_EQ(*back, k) << text;
            }
        }
    }
}

TEST(SourceKind, CopiesAreIndependentAndEqualityComparesEveryField) {
    SourceKind a = SourceKind::Template{"t.kvtitle", {{"name", "Ann"}}};
    SourceKind b = a;
    // Changes a value inside the map of `b`; if the two shared that map, the change would show in
    // `a`.
    std::get<SourceKind::Template>(b).values["name"] = "Bob";
    EXPECT_EQ(std::get<SourceKind::Template>(a).values.at("name"), "Ann");
    EXPECT_NE(a, b);

    TitleSpec t;
    SourceKind ta = t;
    // `ta` was made before this change and keeps the old colour. Setting the default 246 again
    // below makes the two equal, so the difference came from this one component.
    t.accent_rgb[2] = 0;
    EXPECT_NE(ta, SourceKind{t});
    t.accent_rgb[2] = 246;
    EXPECT_EQ(ta, SourceKind{t});
    t.avatar = "";
    EXPECT_NE(ta, SourceKind{t});  // an empty picture path is not "no picture"

    // Both hold the same string, so the difference has to come from which kind is held.
    EXPECT_NE(SourceKind{SourceKind::Stream{"u"}}, SourceKind{SourceKind::TemplateLive{"u"}});
    SourceKind empty_audio = SourceKind::Camera{"c", ""};
    SourceKind no_audio = SourceKind::Camera{"c", std::nullopt};
    EXPECT_NE(empty_audio, no_audio);
}

TEST(SourceKind, DefaultNames) {
    struct Case {
        SourceKind kind;
        std::string expected;
    };
    // Files and images use the last part of the path with its extension; templates and
    // presentations drop only the last extension, so `lower.third.kvtitle` gives `lower.third`.
    // Paths with no usable file name, such as an empty one, `/media/..` or `/`, fall back to a
    // general text. Devices, addresses and headlines are returned as they are, even when empty.
    // The general texts are the English ones, so this test stands before the one that chooses
    // another language.
    const Case cases[] = {
        {SourceKind::Camera{"USB Cam", "Mic"}, "USB Cam"},
        {SourceKind::Camera{"", std::nullopt}, ""},
        {SourceKind::Microphone{"Line In"}, "Line In"},
        {SourceKind::Stream{"srt://127.0.0.1:9001?mode=caller"}, "srt://127.0.0.1:9001?mode=caller"},
        {SourceKind::Browser{"http://127.0.0.1:8088/overlay", true}, "http://127.0.0.1:8088/overlay"},
        {SourceKind::File{"/media/clips/intro.mp4", false}, "intro.mp4"},
        {SourceKind::File{"", true}, "Video / audio file"},
        {SourceKind::File{"/media/..", true}, "Video / audio file"},
        {SourceKind::Image{"/"}, "Video / audio file"},
        {SourceKind::Image{"logos/logo.png"}, "logo.png"},
        {SourceKind::Template{"x/lower.third.kvtitle", {}}, "lower.third"},
        {SourceKind::Template{"", {}}, "Title"},
        {SourceKind::Presentation{"talks/deck.pptx"}, "deck"},
        {SourceKind::Presentation{""}, "Presentation (PowerPoint / PDF)"},
        {TitleSpec{}, "Kelvra"},
        {TitleSpec{"", "S"}, ""},
        {SourceKind::Color{{1, 2, 3, 4}}, "Colour"},
        {SourceKind::TestPattern{}, "Test pattern"},
        {SourceKind::DataTitle{"http://x", TitleLayout::Centered}, "Comments / live data"},
        {SourceKind::TemplateLive{"http://127.0.0.1:8089/api/title/current"}, "Live title (Kelvra (Radodo))"},
        {SourceKind::Screen{}, "Screen capture"},
        {SourceKind::SystemAudio{}, "Computer sound"},
        {SourceKind::Playlist{{"a.png"}, 1, true}, "Playlist"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind.default_name(), c.expected) << compact(c.kind);
}

TEST(SourceKind, DefaultNamesFollowTheCurrentLanguage) {
    // Whatever language is current, the kinds without a name of their own take the lookup's text.
    kelvra_i18n::choose("kelvra-test", "pt");
    // The kinds are default-built, so those that take their name from a path have none and fall
    // back to the lookup. Cameras, microphones, streams, browsers and titles are left out because
    // they return their own string.
    const std::pair<SourceKind, const char*> keyed[] = {
        {SourceKind::Color{}, "studio.input.color"},
        {SourceKind::TestPattern{}, "studio.input.test_pattern"},
        {SourceKind::DataTitle{}, "studio.input.data_title"},
        {SourceKind::TemplateLive{}, "studio.input.template_live"},
        {SourceKind::Screen{}, "studio.input.screen"},
        {SourceKind::SystemAudio{}, "studio.input.system_audio"},
        {SourceKind::Playlist{}, "studio.input.playlist"},
        {SourceKind::File{}, "studio.input.file"},
        {SourceKind::Image{}, "studio.input.file"},
        {SourceKind::Template{}, "studio.input.title"},
        {SourceKind::Presentation{}, "studio.input.presentation"},
    };
    for (const auto& [kind, key] : keyed) {
        EXPECT_EQ(kind.default_name(), kelvra_i18n::t(key)) << key;
        // A lookup that handed back the key itself would pass the check above, since both sides
        // would be the same; this one catches a key with no text.
        EXPECT_NE(kind.default_name(), key) << "no text for " << key;
    }
}

}  // namespace
