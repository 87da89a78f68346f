// The generic value: exact number text, sorted keys, last repeat wins, same limits as typed reads.
#include <gtest/gtest.h>

#include "kelvra/json/json.hpp"

namespace json = kelvra::json;
using json::Value;

TEST(JsonValue, KeepsNumbersAndSortsKeys) {
    // 1e400 is beyond the range of a double, so it survives only if the number is held as text;
    // 1.50 likewise keeps its trailing zero.
    auto v = json::read<Value>(R"( {"z": 1e400, "b": [true, null, -0.0, 12345678901234567890], "a": "x", "b": {"k": 1.50}} )");
    ASSERT_TRUE(v) << v.error().text();
    // The repeated "b" keeps its last value; keys come out in byte order; numbers as written.
    EXPECT_EQ(json::write_compact(*v).value(), R"({"a":"x","b":{"k":1.50},"z":1e400})");
    EXPECT_EQ(json::write_pretty(*v).value(), "{\n  \"a\": \"x\",\n  \"b\": {\n    \"k\": 1.50\n  },\n  \"z\": 1e400\n}");
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(v->find("b")->find("k")->as_f64(), 1.5);
    EXPECT_EQ(v->find("missing"), nullptr);

    auto arr = json::read<Value>(R"([true, null, -0.0, 12345678901234567890, -42, "\u00e9", [], {}])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(json::write_compact(*arr).value(), "[true,null,-0.0,12345678901234567890,-42,\"\xc3\xa9\",[],{}]");
    const auto& a = *arr->as_array();
    // 12345678901234567890 lies above the int64 maximum of 9223372036854775807 but within uint64,
    // so only the unsigned accessor gives a value.
    EXPECT_EQ(a[3].as_u64(), 12345678901234567890ull);
    EXPECT_EQ(a[3].as_i64(), std::nullopt);
    EXPECT_EQ(a[4].as_i64(), -42);
    EXPECT_EQ(a[4].as_u64(), std::nullopt);
    // Text with a fraction is not taken as an integer, even when its value is whole.
    EXPECT_EQ(a[2].as_i64(), std::nullopt);
    EXPECT_TRUE(a[1].is_null());
}

TEST(JsonValue, BuildsAndWritesPayloads) {
    Value::Object o;
    o["n"] = Value(int64_t{-7});
    // Built from the float itself, this prints as 0.1; widening to double first would give
    // 0.10000000149011612.
    o["f"] = Value::from_f32(0.1f);
    o["nan"] = Value::from_f32(std::numeric_limits<float>::quiet_NaN());
    o["list"] = Value(Value::Array{Value(true), Value("s"), Value(uint8_t{255})});
    Value v(std::move(o));
    EXPECT_EQ(json::write_compact(v).value(), R"({"f":0.1,"list":[true,"s",255],"n":-7,"nan":null})");
    // The equality covers the "nan" entry too, which comes back as a plain null.
    EXPECT_EQ(json::read<Value>(json::write_compact(v).value()).value(), v);

    EXPECT_TRUE(Value::from_number_text("-1.5e+3"));
    for (const char* bad : {"", "01", "1.", "+1", "1 2", "NaN", "0x10"}) EXPECT_FALSE(Value::from_number_text(bad)) << bad;
}

TEST(JsonValue, TextThatIsNotUtf8IsRefusedAndNothingWritten) {
    // In Latin-1 style, \xe9 stands alone, but in UTF-8 it opens a three-byte sequence that never
    // follows. The valid "ok" ahead of it would show up in the output if writing began before the
    // whole value was checked.
    const Value bad_text(Value::Array{Value("ok"), Value(Value::Object{{"k", Value(std::string("caf\xe9"))}})});
    const Value bad_key(Value::Object{{"a", Value(1)}, {std::string("\xc3"), Value(true)}});
    for (const Value* v : {&bad_text, &bad_key}) {
        EXPECT_EQ(json::write_compact(*v).error().text(), "string contains invalid UTF-8 characters");
        // The prefix plays the part of a document already under way, which a refusal has to leave
        // as it was.
        std::string out = "[1,";
        json::Writer w(out);
        EXPECT_EQ(v->write(w).error().text(), "string contains invalid UTF-8 characters");
        EXPECT_EQ(out, "[1,") << "a refused value writes nothing";
    }
    const Value good(Value::Object{{"\xc3\xa9", Value("\xf0\x9f\x99\x82")}});
    EXPECT_EQ(json::read<Value>(json::write_compact(good).value()).value(), good);
}

TEST(JsonValue, LimitsApply) {
    std::string deep = std::string(128, '[') + std::string(128, ']');
    // Column 128 is the 128th opening bracket, so the limit trips on the way down, before a
    // closing bracket is seen.
    EXPECT_EQ(json::read<Value>(deep).error().text(), "recursion limit exceeded at line 1 column 128");
    // The object takes columns 1 to 7, which puts the stray x at column 8.
    EXPECT_EQ(json::read<Value>("{\"a\":1}x").error().text(), "trailing characters at line 1 column 8");
}
