// Picture effects and sound processing records: neutral values, the JSON forms and the thresholds at
// which the mixer starts to process.

#include <bit>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/audio_fx_model.hpp"
#include "model/config.hpp"
#include "kelvra/json/debug_text.hpp"
#include "model/effects_model.hpp"

namespace json = kelvra::json;
using kelvra_1::engine::audio::AudioFx;
using kelvra_1::engine::effects::ChromaKey;
using kelvra_1::engine::effects::ColorCorrection;
using kelvra_1::engine::effects::Effects;
using kelvra_1::engine::effects::View;

namespace {

// A failed write comes back as its error text, so the mismatch shows up in the EXPECT_EQ output
// instead of the helper reading a value that isn't there.
std::string compact(const auto& v) {
    auto s = json::write_compact(v);
    return s ? *s : "write failed: " + s.error().text();
}

// Compared as plain text, so key order and number form count as well as the values: floats with a
// whole value carry `.0`, while the key colour is written as integers.
const std::string kNeutralEffects =
    R"({"view":{"zoom":1.0,"x":0.5,"y":0.5,"crop":[0.0,0.0,0.0,0.0]},)"
    R"("color":{"enabled":false,"brightness":0.0,"contrast":1.0,"saturation":1.0,"gamma":1.0,"gain":[1.0,1.0,1.0]},)"
    R"("lut":null,"blur":0.0,)"
    R"("chroma":{"enabled":false,"color":[0,177,64],"similarity":0.32,"smoothness":0.12,"spill":0.6}})";

// The values are raw JSON text, in the order in which AudioFx is written and in which its fields
// are listed in the aggregate below. Except for `compressor`, each differs from the default, so a
// key that is read but not stored shows up in the comparison.
const std::vector<std::pair<std::string, std::string>> kAudioKeys{
    {"gain_db", "-6.0"},  {"eq", "true"},        {"low_db", "3.5"},     {"mid_db", "-2.0"},
    {"high_db", "1.25"},  {"gate", "true"},      {"gate_db", "-45.0"},  {"compressor", "false"},
    {"comp_threshold_db", "-20.0"}, {"comp_ratio", "2.5"}, {"comp_makeup_db", "3.0"}, {"delay_ms", "40.0"}};

// Builds the record with one key left out. A name that matches no key, such as the empty one,
// leaves the record complete.
std::string audio_without(std::string_view skip) {
    std::string out = "{";
    for (const auto& [k, v] : kAudioKeys) {
        if (k == skip) continue;
        // The size is still 1 until the first pair has been added, so the comma is right even when
        // the skipped key is `gain_db`, the first one.
        if (out.size() > 1) out += ",";
        out += "\"" + k + "\":" + v;
    }
    return out + "}";
}

TEST(EffectsJson, EmptyObjectIsNeutral) {
    auto e = json::read<Effects>("{}");
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(*e, Effects{});
    EXPECT_TRUE(e->is_neutral());
    // Reading and writing are checked separately: the neutral record has to produce this exact
    // text, and the text has to read back as the neutral record below.
    EXPECT_EQ(compact(*e), kNeutralEffects);

    auto back = json::read<Effects>(kNeutralEffects);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Effects{});

    // A partly given record keeps the neutral value of every other key.
    auto some = json::read<Effects>(R"({"blur": 3, "lut": "/luts/warm.cube", "later": true})");
    // The unknown key `later` must not cause an error, even though wrong types and duplicates of
    // known keys do.
    ASSERT_TRUE(some) << some.error().text();
    Effects want;
    want.blur = 3.0f;
    want.lut = "/luts/warm.cube";
    EXPECT_EQ(*some, want);
}

// Top-level keys may be missing, but once `view`, `color` or `chroma` is given, its own keys are
// required. The columns are part of the contract: a missing field is reported at the closing brace
// of the part, column 38 in the first case, and a duplicate at the closing quote of the second
// key, column 18 for `blur`. 1e39 fits a double but not a float, so it has to be refused instead
// of becoming infinity.
TEST(EffectsJson, PresentPartsNeedAllTheirKeys) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"view": {"zoom": 2, "x": 0, "y": 0.5}})", "missing field `crop` at line 1 column 38"},
        {R"({"view": {"crop": [0, 0, 0, 0], "x": 0, "y": 0.5}})", "missing field `zoom` at line 1 column 49"},
        {R"({"view": {"zoom": 2, "x": 0, "y": 0.5, "crop": [0, 0, 0]}})",
         "invalid length 3, expected an array with 4 elements at line 1 column 56"},
        {R"({"color": {"enabled": true, "brightness": 0, "contrast": 1, "saturation": 1, "gamma": 1}})",
         "missing field `gain` at line 1 column 88"},
        {R"({"color": {"enabled": 1, "brightness": 0, "contrast": 1, "saturation": 1, "gamma": 1, "gain": [1,1,1]}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 23"},
        {R"({"chroma": {"enabled": true, "color": [0, 256, 0], "similarity": 0.3, "smoothness": 0.1, "spill": 0}})",
         "invalid value: integer `256`, expected u8 at line 1 column 45"},
        {R"({"chroma": {"enabled": true, "color": [0, 1.5, 0], "similarity": 0.3, "smoothness": 0.1, "spill": 0}})",
         "invalid type: floating point `1.5`, expected u8 at line 1 column 45"},
        {R"({"chroma": {"enabled": true, "color": [0, 177, 64], "similarity": 0.3, "smoothness": 0.1}})",
         "missing field `spill` at line 1 column 89"},
        {R"({"blur": 1, "blur": 2})", "duplicate field `blur` at line 1 column 18"},
        {R"({"lut": 5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"blur": 1e39})", "number out of range at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto r = json::read<Effects>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

// Unlike Effects, this record has no optional keys. Each key is left out in turn, and the error
// has to name that one.
TEST(AudioFxJson, AllTwelveKeysRequired) {
    auto full = json::read<AudioFx>(audio_without(""));
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(*full, (AudioFx{-6.0f, true, 3.5f, -2.0f, 1.25f, true, -45.0f, false, -20.0f, 2.5f, 3.0f, 40.0f}));
    EXPECT_EQ(compact(*full),
              R"({"gain_db":-6.0,"eq":true,"low_db":3.5,"mid_db":-2.0,"high_db":1.25,"gate":true,"gate_db":-45.0,)"
              R"("compressor":false,"comp_threshold_db":-20.0,"comp_ratio":2.5,"comp_makeup_db":3.0,"delay_ms":40.0})");

    for (const auto& [key, value] : kAudioKeys) {
        auto text = audio_without(key);
        auto r = json::read<AudioFx>(text);
        ASSERT_FALSE(r) << key;
        // The missing key is noticed at the closing brace, which is the last character of the
        // one-line text, so the column equals the length of the text.
        EXPECT_EQ(r.error().text(), "missing field `" + key + "` at line 1 column " + std::to_string(text.size()));
    }

    // Inside an input the whole record fails.
    auto input = json::read<kelvra_1::engine::InputConfig>(
        R"({"name": "Mic", "kind": {"Microphone": {"device": "USB"}}, "volume": 1, "muted": false,)"
        R"( "audio_follows_video": false, "audio_fx": )" +
        audio_without("delay_ms") + "}");
    ASSERT_FALSE(input);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The column is left open because it depends on the text in front of the nested record.
    EXPECT_EQ(input.error().text().rfind("missing field `delay_ms` at line 1 column ", 0), 0u) << input.error().text();

    auto twice = json::read<AudioFx>(R"({"eq": true, "eq": false})");
    ASSERT_FALSE(twice);
    // The duplicate is reported at the second key, before the end of the object is reached, so the
    // ten missing keys don't hide it.
    EXPECT_EQ(twice.error().text(), "duplicate field `eq` at line 1 column 17");
}

// Writes floats as decimal text and reads them back, expecting the same 32 bits. It uses the
// indented writer, whereas the other tests use the compact one.
TEST(EffectsJson, FloatsReadBackBitEqual) {
    std::mt19937 rng(5105);
    // Draws random bit patterns instead of random values, so that tiny and huge exponents turn up
    // as often as ordinary ones. Infinities and NaN are drawn again, since JSON has no number form
    // for them. The fixed seed makes a failure repeatable.
    auto any_f32 = [&] {
        for (;;) {
            float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
            if (std::isfinite(v)) return v;
        }
    };
    // These eleven fill the first group exactly: both zeros, the smallest subnormal, the smallest
    // normal value negated, the largest finite value, a literal just past the range of exact
    // integers, and decimals with no exact binary form.
    std::vector<float> values{0.0f, -0.0f, 0.32f, 0.12f, 0.6f, 1e-45f, -1.17549435e-38f, 3.40282347e38f,
                              16777217.0f, 0.1f, 1.0f / 3.0f};
    for (int i = 0; i < 2000; ++i) values.push_back(any_f32());

    // Each group uses eleven values: seven for the view, three for the gain and one for the blur.
    // With 2011 values that makes 182 groups, and the last nine values are not used.
    for (size_t i = 0; i + 11 < values.size(); i += 11) {
        Effects e;
        e.view = {values[i], values[i + 1], values[i + 2], {values[i + 3], values[i + 4], values[i + 5], values[i + 6]}};
        e.color.gain = {values[i + 7], values[i + 8], values[i + 9]};
        e.blur = values[i + 10];
        AudioFx a;
        a.comp_ratio = values[i + 10];
        a.delay_ms = values[i];

        auto back_e = json::read<Effects>(json::write_pretty(e).value_or(""));
        auto back_a = json::read<AudioFx>(json::write_pretty(a).value_or(""));
        ASSERT_TRUE(back_e && back_a);
        // Compares bit patterns because `==` treats 0.0 and -0.0 as equal and would miss a lost
        // sign.
        auto bits = [](const Effects& x) {
            std::vector<uint32_t> v;
            for (float f : {x.view.zoom, x.view.x, x.view.y, x.blur}) v.push_back(std::bit_cast<uint32_t>(f));
            for (float f : x.view.crop) v.push_back(std::bit_cast<uint32_t>(f));
            for (float f : x.color.gain) v.push_back(std::bit_cast<uint32_t>(f));
            return v;
        };
        EXPECT_EQ(bits(*back_e), bits(e)) << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(back_a->comp_ratio), std::bit_cast<uint32_t>(a.comp_ratio));
        EXPECT_EQ(std::bit_cast<uint32_t>(back_a->delay_ms), std::bit_cast<uint32_t>(a.delay_ms));
    }
}

// The byte 0xFF cannot occur in UTF-8. The writer has to return an error for such a path and not
// replace or drop the byte, which would name a different file.
TEST(EffectsJson, LutPathMustBeUtf8ToBeWritten) {
    Effects e;
    e.lut = std::filesystem::path("/luts/\xff.cube");
    auto w = json::write_compact(e);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "path contains invalid UTF-8 characters");
    e.lut = std::filesystem::path("/luts/naïve.cube");
    // If writing or reading fails, the fallback is a record without a LUT, which differs from `e`,
    // so the failure still shows in the comparison.
    EXPECT_EQ(json::read<Effects>(json::write_compact(e).value_or("")).value_or(Effects{}), e);
}

TEST(EffectsNeutral, Thresholds) {
    struct Case {
        const char* what;
        void (*change)(Effects&);
        bool neutral;
    };
    // The limits themselves still count as neutral: 0.001 for a crop side and 0.5 for the blur. A
    // negative crop is neutral, while zoom, x and y are limited in both directions. Zoom 0.5 is
    // not neutral although it renders like 1. NaN must not pass as neutral. Colour and chroma
    // values count only when their switch is on, but a LUT counts as soon as it is set, even with
    // an empty path.
    const Case cases[] = {
        {"default", [](Effects&) {}, true},
        {"crop 0.0005", [](Effects& e) { e.view.crop[0] = 0.0005f; }, true},
        {"crop 0.001", [](Effects& e) { e.view.crop[3] = 0.001f; }, true},
        {"crop 0.0011", [](Effects& e) { e.view.crop[2] = 0.0011f; }, false},
        {"crop negative", [](Effects& e) { e.view.crop[1] = -0.2f; }, true},
        {"zoom 1.0009", [](Effects& e) { e.view.zoom = 1.0009f; }, true},
        {"zoom 1.0011", [](Effects& e) { e.view.zoom = 1.0011f; }, false},
        {"zoom 0.5", [](Effects& e) { e.view.zoom = 0.5f; }, false},
        {"x 0.5009", [](Effects& e) { e.view.x = 0.5009f; }, true},
        {"x 0.4989", [](Effects& e) { e.view.x = 0.4989f; }, false},
        {"y 0.5011", [](Effects& e) { e.view.y = 0.5011f; }, false},
        {"zoom NaN", [](Effects& e) { e.view.zoom = std::nanf(""); }, false},
        {"blur 0.5", [](Effects& e) { e.blur = 0.5f; }, true},
        {"blur 0.51", [](Effects& e) { e.blur = 0.51f; }, false},
        {"color enabled", [](Effects& e) { e.color.enabled = true; }, false},
        {"color values without enabled", [](Effects& e) { e.color.gamma = 2.2f; e.color.gain[0] = 0.0f; }, true},
        {"lut", [](Effects& e) { e.lut = "/luts/a.cube"; }, false},
        {"lut empty path", [](Effects& e) { e.lut = ""; }, false},
        {"chroma enabled", [](Effects& e) { e.chroma.enabled = true; }, false},
        {"chroma values without enabled", [](Effects& e) { e.chroma.similarity = 1.0f; }, true},
    };
    for (const auto& c : cases) {
        // A new record per case keeps one change from leaking into the next.
        Effects e;
        c.change(e);
        EXPECT_EQ(e.is_neutral(), c.neutral) << c.what;
    }
}

TEST(AudioFxActive, Thresholds) {
    struct Case {
        const char* what;
        void (*change)(AudioFx&);
        bool active;
    };
    // The gain is judged by its size, so -6 dB is active just as a boost is, but the delay is
    // judged with its sign, so -100 ms stays inactive. The limits 0.01 dB and 0.5 ms are still
    // inactive. Levels of the equaliser, gate and compressor have no effect until their own switch
    // is on.
    const Case cases[] = {
        {"default", [](AudioFx&) {}, false},
        {"gain 0.01", [](AudioFx& a) { a.gain_db = 0.01f; }, false},
        {"gain -0.01", [](AudioFx& a) { a.gain_db = -0.01f; }, false},
        {"gain 0.011", [](AudioFx& a) { a.gain_db = 0.011f; }, true},
        {"gain -6", [](AudioFx& a) { a.gain_db = -6.0f; }, true},
        {"delay 0.5", [](AudioFx& a) { a.delay_ms = 0.5f; }, false},
        {"delay 0.51", [](AudioFx& a) { a.delay_ms = 0.51f; }, true},
        {"delay negative", [](AudioFx& a) { a.delay_ms = -100.0f; }, false},
        {"eq", [](AudioFx& a) { a.eq = true; }, true},
        {"gate", [](AudioFx& a) { a.gate = true; }, true},
        {"compressor", [](AudioFx& a) { a.compressor = true; }, true},
        {"band levels while eq off", [](AudioFx& a) { a.low_db = 6.0f; a.high_db = -6.0f; }, false},
        {"gate and compressor levels while off", [](AudioFx& a) { a.gate_db = -10.0f; a.comp_ratio = 10.0f; }, false},
    };
    for (const auto& c : cases) {
        AudioFx a;
        c.change(a);
        EXPECT_EQ(a.is_active(), c.active) << c.what;
    }
}

// The debug form differs from the JSON: it names the types, wraps a set LUT in `Some(...)` and can
// show NaN and infinities. The expected text also pins the defaults, among them a gate level of
// -50 and a compressor ratio of 4.
TEST(EffectsDebug, ListsFieldsByName) {
    using kelvra::debug::text;
    Effects e;
    e.lut = "/luts/warm.cube";
    e.view.zoom = 2.0f;
    EXPECT_EQ(text(e),
              "Effects { view: View { zoom: 2.0, x: 0.5, y: 0.5, crop: [0.0, 0.0, 0.0, 0.0] }, color: ColorCorrection "
              "{ enabled: false, brightness: 0.0, contrast: 1.0, saturation: 1.0, gamma: 1.0, gain: [1.0, 1.0, 1.0] }, "
              "lut: Some(\"/luts/warm.cube\"), blur: 0.0, chroma: ChromaKey { enabled: false, color: [0, 177, 64], "
              "similarity: 0.32, smoothness: 0.12, spill: 0.6 } }");
    AudioFx a;
    a.gain_db = std::nanf("");
    a.delay_ms = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(text(a),
              "AudioFx { gain_db: NaN, eq: false, low_db: 0.0, mid_db: 0.0, high_db: 0.0, gate: false, gate_db: -50.0, "
              "compressor: false, comp_threshold_db: -18.0, comp_ratio: 4.0, comp_makeup_db: 4.0, delay_ms: -inf }");
}

}  // namespace
