// Syntax, UTF-8, nesting and skipping: every fault reported with the position where reading stopped.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kelvra/json/json.hpp"
#include "sample.hpp"

namespace json = kelvra::json;

namespace {

struct Case {
    std::string input;
    std::string error;  // empty: reads
};

// Reads into the generic Value, so no record or field type comes into play and the message is
// about syntax, nesting or encoding. An empty result means the text was read.
std::string error_of(std::string_view text) {
    auto v = json::read<json::Value>(text);
    return v ? std::string() : v.error().text();
}

// nested('[', ']', 2) gives "[[]]": depth levels with nothing in the innermost.
std::string nested(char open, char close, size_t depth) {
    return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(JsonReader, SyntaxFaultsAndTheirPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is not skipped
        {"[1] x", "trailing characters at line 1 column 5"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"[1]\n\n  x", "trailing characters at line 3 column 3"},
        {"{} \t\r\n", ""},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        {"'a'", "expected value at line 1 column 1"},
        {"/* c */ 1", "expected value at line 1 column 1"},
        {"[1,\n  }", "expected value at line 2 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"a\\udfff\\ud800\"", "lone trailing surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud83d\\ude00\"", ""},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\u0000\\u001f\\u007f\"", ""},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"-0.0e-0", ""},
        {"1E+2", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << "input: " << c.input;
}

// A number's size comes from its digits and exponent together: the same value written with a long
// mantissa, a long fraction or a huge exponent reads, rounds to zero or fails alike.
TEST(JsonReader, NumberSizeFromDigitsAndExponentTogether) {
    // The long runs of zeros push a value out of range on digits alone, and huge, twenty nines, is
    // more than a 64-bit integer can hold. Neither the digits nor the exponent can be judged
    // separately.
    const std::string z400(400, '0'), z330(330, '0'), z39(39, '0');
    const std::string huge = "99999999999999999999";
    struct NumberCase {
        std::string input;
        std::optional<float> f32;   // none: "number out of range" where the number ends
        std::optional<double> f64;  // none: no f64 value
        size_t column;              // where the number ends
        bool integer;               // written without fraction or exponent
    };
    // "1" with 39 zeros is 1e39, past the f32 range, yet ".0e-1" brings it to 1e38, which fits.
    // "0." with 400 zeros and a 1 is 1e-401, and e401 makes it 1. A zero mantissa stays zero
    // whatever the exponent. The 1e40 row is too large for f32 but not for f64.
    const NumberCase cases[] = {
        // too large
        {"1" + z400 + "e-1", {}, {}, 404, false},
        {"1e399", {}, {}, 5, false},
        {"0." + z330 + "1e" + huge, {}, {}, 354, false},
        {"1e" + huge, {}, {}, 22, false},
        {"-1" + z400, {}, {}, 402, true},
        {"1" + z39 + "0", {}, 1e40, 41, true},
        // too small
        {"0." + z330 + "1", 0.0f, 0.0, 333, false},
        {"-0." + z330 + "1", -0.0f, -0.0, 334, false},
        {"1e-331", 0.0f, 0.0, 6, false},
        {"1" + z400 + "e-" + huge, 0.0f, 0.0, 423, false},
        {"-1e-" + huge, -0.0f, -0.0, 24, false},
        {"1e-50", 0.0f, 1e-50, 5, false},
        // within range however written
        {"1" + z400 + "e-400", 1.0f, 1.0, 406, false},
        {"0." + z400 + "1e401", 1.0f, 1.0, 407, false},
        {"1" + z39 + ".0e-1", 1e38f, 1e38, 45, false},
        {"0e" + huge, 0.0f, 0.0, 22, false},
        {"-0." + z400 + "e" + huge, -0.0f, -0.0, 424, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        auto f = json::read<float>(c.input);
        if (c.f32) {
            ASSERT_TRUE(f) << f.error().text();
            EXPECT_EQ(*f, *c.f32);
            // -0.0 equals 0.0 in a comparison, so the sign is checked by itself.
            EXPECT_EQ(std::signbit(*f), std::signbit(*c.f32));
        } else {
            ASSERT_FALSE(f) << *f;
            EXPECT_EQ(f.error().text(), fmt::format("number out of range at line 1 column {}", c.column));
        }
        // A Value takes the number whatever its size; the range only shows in as_f64, which gives
        // none for 1e399.
        auto v = json::read<json::Value>(c.input);
        ASSERT_TRUE(v) << v.error().text();
        auto d = v->as_f64();
        EXPECT_EQ(d, c.f64);
        if (d && c.f64) {
            EXPECT_EQ(std::signbit(*d), std::signbit(*c.f64));
        }
        // No row is a valid i64. Rows of plain digits fail by value, those with a fraction or
        // exponent by type, even where the value is zero.
        auto i = json::read<int64_t>(c.input);
        ASSERT_FALSE(i) << *i;
        EXPECT_EQ(i.error().text(),
                  fmt::format("invalid {}: {} `{}`, expected i64 at line 1 column {}", c.integer ? "value" : "type",
                              c.integer ? "integer" : "floating point", c.input, c.column));
    }
}

TEST(JsonReader, InputMustBeUtf8) {
    // In turn: a byte that UTF-8 never uses, an overlong slash, an encoded surrogate, a code point
    // above U+10FFFF, a sequence cut short by the quote, and one cut short by the end of input.
    for (std::string bad : {"\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "[1, \"\xe2\x82\"]",
                            "\xf0\x9f\x98"}) {
        auto v = json::read<json::Value>(bad);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text(), "stream did not contain valid UTF-8");
    }
    auto ok = json::read<std::string>("\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST(JsonReader, StringEscapesDecode) {
    auto s = json::read<std::string>(R"("q\"b\\s\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00")");
    ASSERT_TRUE(s) << s.error().text();
    // The last two escapes join into one character: 0x10000 + 0x3d * 0x400 + 0x200 = U+1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(*s, "q\"b\\s/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Keys decode too, so an escaped key still matches its field.
    auto b = json::read<sample::Box>(R"({"\u0078": 1, "y": 2, "w": 3, "\u0068": 4})");
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(*b, (sample::Box{1, 2, 3, 4}));
}

TEST(JsonReader, NestingLimitCountsReadLevelsOnly) {
    EXPECT_EQ(error_of(nested('[', ']', 127)), "");
    EXPECT_EQ(error_of(nested('[', ']', 128)), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each {"a": takes five bytes, so the 128th brace is byte 127 * 5 + 1 = 636.
    EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");

    // Values under unknown keys are skipped, not counted, however deep.
    std::string doc = R"({"x":1,"y":2,"w":3,"h":4,"extra":)" + nested('[', ']', 5000) + "}";
    EXPECT_TRUE(json::read<sample::Box>(doc));
    // A protocol reader can count them.
    auto counted = json::read<sample::Box>(doc, {.max_depth = 127, .count_skipped = true});
    // The outer object is level 1, so the 127th bracket of "extra" is level 128. It follows 33
    // bytes of text, which puts it at column 160.
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().text(), "recursion limit exceeded at line 1 column 160");
    // A smaller limit applies to read levels.
    auto shallow = json::read<json::Value>("[[[1]]]", {.max_depth = 2});
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error().text(), "recursion limit exceeded at line 1 column 3");
}

TEST(JsonReader, SkippedValuesAreStillCheckedForSyntax) {
    // Puts the given value under an unknown key after a complete Box. Its first byte is column 34,
    // so a fault at its fourth byte reads column 37.
    auto box = [](std::string extra) {
        auto b = json::read<sample::Box>(R"({"x":1,"y":2,"w":3,"h":4,"extra":)" + extra + "}");
        return b ? std::string() : b.error().text();
    };
    EXPECT_EQ(box(R"({"a":[1,{"b":null,"b":true}],"c":"\u00e9"})"), "");  // repeats inside are not looked at
    EXPECT_EQ(box("[1,]"), "trailing comma at line 1 column 37");
    EXPECT_EQ(box("{\"a\" 1}"), "expected `:` at line 1 column 39");
    EXPECT_EQ(box("[\"\\q\"]"), "invalid escape at line 1 column 37");
    EXPECT_EQ(box("[1 2]"), "expected `,` or `]` at line 1 column 37");
    EXPECT_EQ(box("{1:1}"), "key must be a string at line 1 column 35");
    EXPECT_EQ(box("[01]"), "invalid number at line 1 column 36");
    EXPECT_EQ(box("[1}"), "expected `,` or `]` at line 1 column 36");
}

namespace {
struct DeepSkip {
    std::string text;
    bool ok = false;
    std::string error;
};
// Thread entry with the signature pthread_create needs. The result goes into the job, which the
// starting thread reads after joining.
void* run_deep_skip(void* arg) {
    auto* job = static_cast<DeepSkip*>(arg);
    auto b = json::read<sample::Box>(job->text);
    job->ok = b.has_value();
    if (!b) job->error = b.error().text();
    return nullptr;
}
}  // namespace

TEST(JsonReader, MillionDeepUnknownValueSkipsOnASmallStack) {
    DeepSkip job;
    job.text = R"({"x":1,"y":2,"deep":)" + nested('[', ']', 1'000'000) + R"(,"w":3,"h":4})";
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB for a million levels is about a quarter of a byte each, so nested calls could not
    // fit and the skip must keep its place without recursion.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, run_deep_skip, &job), 0);
    // The job lives on this stack and the other thread writes to it, so the join has to come
    // before it is read.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.ok) << job.error;
}

TEST(JsonReader, PullReaderWalksADocument) {
    // A custom reader: look at a tag first, then read the rest by hand.
    auto r = json::Reader::open(R"( {"format": "v1", "items": [1, "two", {"three": 3}], "n": -7} )");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->peek(), json::Kind::Object);
    ASSERT_TRUE(r->begin_object("a document"));
    std::string_view key;
    // The result holds true, and key is filled, while the object has another entry. Here each
    // value is read or skipped before the next call.
    ASSERT_TRUE(r->next_key(key).value());
    EXPECT_EQ(key, "format");
    EXPECT_EQ(r->read_string("a string").value(), "v1");
    ASSERT_TRUE(r->next_key(key).value());
    EXPECT_EQ(key, "items");
    EXPECT_EQ(r->depth(), 1u);
    ASSERT_TRUE(r->skip_value());
    ASSERT_TRUE(r->next_key(key).value());
    EXPECT_EQ(r->read_int<int8_t>().value(), -7);
    // False means the closing brace, taken by this call, which also brings depth back to 0.
    EXPECT_FALSE(r->next_key(key).value());
    EXPECT_EQ(r->depth(), 0u);
    EXPECT_TRUE(r->finish());
    EXPECT_EQ(r->peek(), json::Kind::End);

    auto pos = json::Reader::open("ab\ncd\n");
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->position_at(0), (json::Position{1, 0}));
    EXPECT_EQ(pos->position_at(2), (json::Position{1, 2}));
    EXPECT_EQ(pos->position_at(3), (json::Position{2, 0}));
    EXPECT_EQ(pos->position_at(5), (json::Position{2, 2}));
}
