// Input configuration records: defaults, required keys, the JSON reading rules, the canvas check and
// debug texts.

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/config.hpp"
#include "kelvra/json/debug_text.hpp"
#include "model/source_debug.hpp"

namespace json = kelvra::json;
using namespace kelvra_1::engine;
using kelvra_1::engine::actions::Action;

namespace {

std::string compact(const auto& v) {
    auto s = json::write_compact(v);
    return s ? *s : "write failed: " + s.error().text();
}

std::string read_error(std::string_view text) {
    auto c = json::read<InputConfig>(text);
    return c ? "read fine" : c.error().text();
}

// The five required members, each on its own so a test can leave one out.
const std::vector<std::pair<std::string, std::string>> kRequired{
    {"name", R"("name": "Cam 1")"},
    {"kind", R"("kind": {"Camera": {"device": "USB Camera"}})"},
    {"volume", R"("volume": 0.75)"},
    {"muted", R"("muted": true)"},
    {"audio_follows_video", R"("audio_follows_video": false)"},
};

std::string object_without(std::string_view skip, std::string_view extra = {}) {
    std::string out = "{";
    for (const auto& [key, member] : kRequired) {
        if (key == skip) continue;
        if (out.size() > 1) out += ", ";
        out += member;
    }
    if (!extra.empty()) out += std::string(", ") + std::string(extra);
    return out + "}";
}

TEST(InputConfigJson, OnlyTheFiveRequiredKeysGiveTheDefaults) {
    auto c = json::read<InputConfig>(object_without(""));
    ASSERT_TRUE(c) << c.error().text();

    InputConfig want = InputConfig::new_("Cam 1", SourceKind::Camera{"USB Camera", std::nullopt});
    want.volume = 0.75f;
    want.muted = true;
    want.audio_follows_video = false;
    EXPECT_EQ(*c, want);
    EXPECT_EQ(c->overlay_position, OverlayPosition::Full);
    EXPECT_TRUE(c->effects.is_neutral());
    EXPECT_FALSE(c->audio_fx.is_active());
    EXPECT_EQ(c->buses, 1);
    EXPECT_TRUE(c->layers.empty());
    EXPECT_FALSE(c->submix);
    EXPECT_EQ(c->triggers, actions::Triggers{});
    EXPECT_FALSE(c->vavivorozud);

    for (const auto& [key, member] : kRequired) {
        auto text = object_without(key);
        EXPECT_EQ(read_error(text), "missing field `" + key + "` at line 1 column " + std::to_string(text.size()))
            << key;
    }
}

TEST(InputConfigJson, ReadingRules) {
    struct Case {
        std::string extra;  // added to an object holding the five required keys
        std::string want;   // "read fine" or the error text without its position
    };
    const std::vector<Case> cases{
        {R"("overlay_position": "TopLeft")", "read fine"},
        {R"("overlay_position": {"BottomRight": null})", "read fine"},
        {R"("overlay_position": "Center")",
         "unknown variant `Center`, expected one of `Full`, `TopLeft`, `TopRight`, `BottomLeft`, `BottomRight`"},
        {R"("overlay_position": "topleft")",
         "unknown variant `topleft`, expected one of `Full`, `TopLeft`, `TopRight`, `BottomLeft`, `BottomRight`"},
        {R"("overlay_position": 1)", "expected value"},
        {R"("buses": 0)", "read fine"},
        {R"("buses": 255)", "read fine"},
        {R"("buses": 256)", "invalid value: integer `256`, expected u8"},
        {R"("buses": -1)", "invalid value: integer `-1`, expected u8"},
        {R"("buses": 1.0)", "invalid type: floating point `1.0`, expected u8"},
        {R"("layers": [{"source": "Logo", "rect": [0.0, 0, 0.25, 1e-1]}])", "read fine"},
        {R"("layers": [["Logo", [0, 0, 1, 1]]])", "read fine"},
        {R"("layers": [{"source": "Logo", "rect": [0, 0, 1]}])", "invalid length 3, expected an array with 4 elements"},
        {R"("layers": [{"source": "Logo", "rect": [0, 0, 1, 1, 1]}])",
         "invalid length 5, expected an array with 4 elements"},
        {R"("layers": [{"rect": [0, 0, 1, 1]}])", "missing field `source`"},
        {R"("submix": {"sources": ["A", "B"], "active": 1})", "read fine"},
        {R"("submix": {"sources": ["A"]})", "missing field `active`"},
        {R"("submix": {"sources": [], "active": -1})", "invalid value: integer `-1`, expected u64"},
        {R"("submix": [["A"], 0])", "read fine"},
        {R"("submix": "A")", "invalid type: string \"A\", expected struct SubMix"},
        {R"("triggers": {"on_live": ["Cut"]})", "read fine"},
        {R"("triggers": {"on_live": ["Cutt"]})", "unknown variant `Cutt`, expected one of"},
        {R"("vavivorozud": true, "later": {"deep": [1, {"x": null}]})", "read fine"},
        {R"("name": "again")", "duplicate field `name`"},
        {R"("kind": "Webcam")", "duplicate field `kind`"},
        {R"("volume": "loud")", "duplicate field `volume`"},
    };
    for (const auto& c : cases) {
        auto got = read_error(object_without("", c.extra));
        if (c.want == "read fine") {
            EXPECT_EQ(got, c.want) << c.extra;
        } else {
            EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.extra << "\n  gave: " << got;
            EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
        }
    }
}

TEST(InputConfigJson, NullAndMissingSubmixAreTheSame) {
    auto missing = json::read<InputConfig>(object_without(""));
    auto null = json::read<InputConfig>(object_without("", R"("submix": null)"));
    ASSERT_TRUE(missing && null);
    EXPECT_EQ(*missing, *null);
    EXPECT_FALSE(null->submix);
}

TEST(InputConfigJson, ArrayFormAndOtherTypes) {
    auto short_form = json::read<InputConfig>(R"(["Bars", "TestPattern", 1.0, false, true])");
    ASSERT_TRUE(short_form) << short_form.error().text();
    EXPECT_EQ(*short_form, InputConfig::new_("Bars", SourceKind::TestPattern{}));

    auto with_position = json::read<InputConfig>(R"(["Bars", "TestPattern", 1.0, false, true, "TopRight"])");
    ASSERT_TRUE(with_position);
    EXPECT_EQ(with_position->overlay_position, OverlayPosition::TopRight);

    EXPECT_EQ(read_error(R"(["Bars", "TestPattern", 1.0, false])"),
              "invalid length 4, expected struct InputConfig with 13 elements at line 1 column 35");
    EXPECT_EQ(read_error(R"("Bars")"), "invalid type: string \"Bars\", expected struct InputConfig at line 1 column 6");
    EXPECT_EQ(read_error("null"), "invalid type: null, expected struct InputConfig at line 1 column 4");
}

TEST(InputConfigJson, UnknownKeysAreDroppedOnTheNextWrite) {
    auto with = json::read<InputConfig>(
        object_without("", R"("written_by_later_version": {"a": [1, 2]}, "effects": {"blur": 2.0, "glow": 1})"));
    auto without = json::read<InputConfig>(object_without("", R"("effects": {"blur": 2.0})"));
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
    auto text = compact(*with);
    EXPECT_EQ(text, compact(*without));
    EXPECT_EQ(text.find("written_by_later_version"), std::string::npos);
    EXPECT_EQ(text.find("glow"), std::string::npos);
}

TEST(InputConfigJson, WritesEveryKeyInDeclarationOrder) {
    InputConfig c = InputConfig::new_("Mic", SourceKind::Microphone{"Headset"});
    c.layers.push_back({"Logo", {0.75f, 0.0f, 0.25f, 0.25f}});
    c.submix = SubMix{{"A", "B"}, 1};
    c.triggers.on_end.push_back(Action::Cut{});
    auto text = json::write_pretty(c);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, R"({
  "name": "Mic",
  "kind": {
    "Microphone": {
      "device": "Headset"
    }
  },
  "volume": 1.0,
  "muted": false,
  "audio_follows_video": false,
  "overlay_position": "Full",
  "effects": {
    "view": {
      "zoom": 1.0,
      "x": 0.5,
      "y": 0.5,
      "crop": [
        0.0,
        0.0,
        0.0,
        0.0
      ]
    },
    "color": {
      "enabled": false,
      "brightness": 0.0,
      "contrast": 1.0,
      "saturation": 1.0,
      "gamma": 1.0,
      "gain": [
        1.0,
        1.0,
        1.0
      ]
    },
    "lut": null,
    "blur": 0.0,
    "chroma": {
      "enabled": false,
      "color": [
        0,
        177,
        64
      ],
      "similarity": 0.32,
      "smoothness": 0.12,
      "spill": 0.6
    }
  },
  "audio_fx": {
    "gain_db": 0.0,
    "eq": false,
    "low_db": 0.0,
    "mid_db": 0.0,
    "high_db": 0.0,
    "gate": false,
    "gate_db": -50.0,
    "compressor": false,
    "comp_threshold_db": -18.0,
    "comp_ratio": 4.0,
    "comp_makeup_db": 4.0,
    "delay_ms": 0.0
  },
  "buses": 1,
  "layers": [
    {
      "source": "Logo",
      "rect": [
        0.75,
        0.0,
        0.25,
        0.25
      ]
    }
  ],
  "submix": {
    "sources": [
      "A",
      "B"
    ],
    "active": 1
  },
  "triggers": {
    "on_live": [],
    "on_off": [],
    "on_end": [
      "Cut"
    ]
  },
  "vavivorozud": false
})");
}

// ---------------------------------------------------------------- random records

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    bool coin() { return below(2) == 1; }

    // Any finite f32, small and large exponents, subnormals and -0.0 included.
    float f32() {
        for (;;) {
            float v = std::bit_cast<float>(static_cast<uint32_t>(rng_()));
            if (std::isfinite(v)) return v;
        }
    }

    // Texts that need escaping, multi-byte UTF-8 and empty ones.
    std::string text() {
        static const char* pieces[] = {"Cam", " ", "\"", "\\", "\n", "\t", "é", "日本", "😀", "\x01", "/", "{n}"};
        std::string s;
        for (uint64_t i = below(6); i > 0; --i) s += pieces[below(std::size(pieces))];
        return s;
    }

    Action action() {
        switch (below(6)) {
            case 0: return Action::Cut{};
            case 1: return Action::ClearDrawing{};
            case 2: return Action::Preview{rng_()};
            case 3: return Action::Stinger{below(9)};
            case 4: return Action::OverlayToggle{below(10), std::numeric_limits<uint64_t>::max() - below(3)};
            default: return Action::catalogue()[below(120)];
        }
    }
    std::vector<Action> actions() {
        std::vector<Action> v(below(4));
        for (auto& a : v) a = action();
        return v;
    }

    SourceKind kind() {
        switch (below(8)) {
            case 0: return SourceKind::Camera{text(), coin() ? std::optional(text()) : std::nullopt};
            case 1: return SourceKind::Microphone{text()};
            case 2: return SourceKind::File{"/media/" + text() + ".mp4", coin()};
            case 3: return SourceKind::Stream{"srt://host:9000?passphrase=" + text()};
            case 4: return SourceKind::Color{{uint8_t(below(256)), uint8_t(below(256)), uint8_t(below(256)), 255}};
            case 5: return SourceKind::TestPattern{};
            case 6: return SourceKind::SystemAudio{};
            default: return SourceKind::Playlist{{"a.mp4", text()}, uint32_t(rng_()), coin()};
        }
    }

    InputConfig config() {
        InputConfig c = InputConfig::new_(text(), kind());
        c.volume = f32();
        c.muted = coin();
        c.audio_follows_video = coin();
        c.overlay_position = static_cast<OverlayPosition>(below(5));
        auto& e = c.effects;
        e.view = {f32(), f32(), f32(), {f32(), f32(), f32(), f32()}};
        e.color = {coin(), f32(), f32(), f32(), f32(), {f32(), f32(), f32()}};
        if (coin()) e.lut = "/luts/" + text() + ".cube";
        e.blur = f32();
        e.chroma = {coin(), {uint8_t(below(256)), uint8_t(below(256)), uint8_t(below(256))}, f32(), f32(), f32()};
        auto& a = c.audio_fx;
        a = {f32(), coin(), f32(), f32(), f32(), coin(), f32(), coin(), f32(), f32(), f32(), f32()};
        c.buses = uint8_t(below(256));
        for (uint64_t i = below(3); i > 0; --i) c.layers.push_back({text(), {f32(), f32(), f32(), f32()}});
        if (coin()) c.submix = SubMix{{text(), text()}, rng_()};
        c.triggers = {actions(), actions(), actions()};
        c.vavivorozud = coin();
        return c;
    }

private:
    std::mt19937_64 rng_;
};

// Float fields compare by bits, so -0.0 against 0.0 or a changed last bit shows.
bool same_bits(const InputConfig& a, const InputConfig& b) {
    auto bits = [](const InputConfig& c) {
        std::vector<uint32_t> v{std::bit_cast<uint32_t>(c.volume)};
        const auto& e = c.effects;
        for (float f : {e.view.zoom, e.view.x, e.view.y, e.color.brightness, e.color.contrast, e.color.saturation,
                        e.color.gamma, e.blur, e.chroma.similarity, e.chroma.smoothness, e.chroma.spill})
            v.push_back(std::bit_cast<uint32_t>(f));
        for (float f : e.view.crop) v.push_back(std::bit_cast<uint32_t>(f));
        for (float f : e.color.gain) v.push_back(std::bit_cast<uint32_t>(f));
        const auto& x = c.audio_fx;
        for (float f : {x.gain_db, x.low_db, x.mid_db, x.high_db, x.gate_db, x.comp_threshold_db, x.comp_ratio,
                        x.comp_makeup_db, x.delay_ms})
            v.push_back(std::bit_cast<uint32_t>(f));
        for (const auto& l : c.layers)
            for (float f : l.rect) v.push_back(std::bit_cast<uint32_t>(f));
        return v;
    };
    return bits(a) == bits(b);
}

TEST(InputConfigJson, RandomFullRecordsReadBackEqual) {
    Gen gen(20261217);
    std::vector<InputConfig> list;
    for (int i = 0; i < 300; ++i) list.push_back(gen.config());

    auto text = json::write_pretty(list);
    ASSERT_TRUE(text) << text.error().text();
    auto back = json::read<std::vector<InputConfig>>(*text);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ((*back)[i], list[i]) << i;
        EXPECT_TRUE(same_bits((*back)[i], list[i])) << i;
    }
    // Writing what was read gives the same bytes.
    EXPECT_EQ(json::write_pretty(*back).value_or(""), *text);
}

TEST(InputConfigJson, PathsThatAreNotUtf8CannotBeWritten) {
    InputConfig c = InputConfig::new_("File", SourceKind::File{"/media/ok.mp4", false});
    c.effects.lut = std::filesystem::path("/luts/\xff\xfe.cube");
    auto w = json::write_pretty(c);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "path contains invalid UTF-8 characters");

    auto stinger = json::write_pretty(StingerConfig{"/clips/\xc3(.webm", 0.5f});
    ASSERT_FALSE(stinger);
    EXPECT_EQ(stinger.error().text(), "path contains invalid UTF-8 characters");
}

// ---------------------------------------------------------------- new inputs

TEST(InputConfigNew, SoundFollowsPictureExceptForSoundOnlyKinds) {
    const std::vector<SourceKind> kinds{
        SourceKind::Camera{"Cam", std::nullopt}, SourceKind::Microphone{"Mic"},
        SourceKind::File{"a.mp4", true},         SourceKind::Stream{"srt://h:1"},
        SourceKind::Image{"a.png"},              SourceKind::Color{{1, 2, 3, 4}},
        SourceKind::TestPattern{},               SourceKind::Title{},
        SourceKind::DataTitle{"http://127.0.0.1:8088/api/current", {}},
        SourceKind::Template{"t.kvtitle", {}},   SourceKind::TemplateLive{"http://127.0.0.1:8089"},
        SourceKind::Screen{},                    SourceKind::SystemAudio{},
        SourceKind::Playlist{},                  SourceKind::Presentation{"deck.pptx"},
        SourceKind::Browser{"https://example.invalid", true}};
    ASSERT_EQ(kinds.size(), 16u);
    for (const auto& k : kinds) {
        InputConfig c = InputConfig::new_("In", k);
        bool sound_only = k.kind_name() == "Microphone" || k.kind_name() == "SystemAudio";
        EXPECT_EQ(c.audio_follows_video, !sound_only) << k.kind_name();
        EXPECT_EQ(c.name, "In");
        EXPECT_EQ(c.kind, k);
        EXPECT_EQ(c.volume, 1.0f);
        EXPECT_FALSE(c.muted);
        EXPECT_EQ(c.overlay_position, OverlayPosition::Full);
        EXPECT_EQ(c.effects, effects::Effects{});
        EXPECT_TRUE(c.effects.is_neutral());
        EXPECT_EQ(c.audio_fx, audio::AudioFx{});
        EXPECT_FALSE(c.audio_fx.is_active());
        EXPECT_EQ(c.buses, 1);
        EXPECT_TRUE(c.layers.empty());
        EXPECT_FALSE(c.submix);
        EXPECT_EQ(c.triggers, actions::Triggers{});
        EXPECT_FALSE(c.vavivorozud);
    }
}

// ---------------------------------------------------------------- canvas, stingers, transitions

TEST(VideoSettingsCheck, EvenSidesWithinLimits) {
    struct Case {
        uint32_t w, h, fps;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {1280, 720, 30, nullptr},
        {1920, 1080, 60, nullptr},
        {16, 16, 1, nullptr},
        {7680, 4320, 120, nullptr},
        {4320, 7680, 25, nullptr},
        {1081, 1920, 30, "canvas width 1081 is not an even number from 16 to 7680"},
        {1920, 1081, 30, "canvas height 1081 is not an even number from 16 to 7680"},
        {14, 720, 30, "canvas width 14 is not an even number from 16 to 7680"},
        {1280, 7682, 30, "canvas height 7682 is not an even number from 16 to 7680"},
        {0, 0, 30, "canvas width 0 is not an even number from 16 to 7680"},
        {7680, 7680, 30, "canvas 7680x7680 has more pixels than 7680x4320"},
        {1280, 720, 0, "frame rate 0 is not from 1 to 120"},
        {1280, 720, 121, "frame rate 121 is not from 1 to 120"},
    };
    for (const auto& c : cases) {
        auto r = VideoSettings{c.w, c.h, c.fps}.check();
        if (!c.error) {
            EXPECT_TRUE(r) << c.w << "x" << c.h << "@" << c.fps << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.w << "x" << c.h << "@" << c.fps;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
    EXPECT_FALSE(VideoSettings{}.check());
}

TEST(VideoSettingsJson, AllKeysRequiredAndWidthsChecked) {
    auto v = json::read<VideoSettings>(R"({"fps": 30, "height": 720, "width": 1280, "later": 1})");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, (VideoSettings{1280, 720, 30}));
    EXPECT_EQ(compact(*v), R"({"width":1280,"height":720,"fps":30})");

    auto missing = json::read<VideoSettings>(R"({"width": 1280, "height": 720})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing field `fps` at line 1 column 30");
    auto wide = json::read<VideoSettings>(R"({"width": 4294967296, "height": 720, "fps": 30})");
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), "invalid value: integer `4294967296`, expected u32 at line 1 column 20");
}

TEST(StingerConfigJson, SlotsAreNullOrAClip) {
    using Slots = std::vector<std::optional<StingerConfig>>;
    auto slots = json::read<Slots>(R"([null, {"cut_point": 0.4, "path": "/clips/wipe.webm"}, ["/clips/b.mov", 1]])");
    ASSERT_TRUE(slots) << slots.error().text();
    EXPECT_EQ(*slots, (Slots{std::nullopt, StingerConfig{"/clips/wipe.webm", 0.4f}, StingerConfig{"/clips/b.mov", 1.0f}}));
    EXPECT_EQ(compact(*slots),
              R"([null,{"path":"/clips/wipe.webm","cut_point":0.4},{"path":"/clips/b.mov","cut_point":1.0}])");

    auto no_cut = json::read<Slots>(R"([{"path": "/clips/a.webm"}])");
    ASSERT_FALSE(no_cut);
    EXPECT_EQ(no_cut.error().text(), "missing field `cut_point` at line 1 column 26");
}

TEST(TransitionKindJson, NamesExactly) {
    const TransitionKind all[] = {TransitionKind::Cut,   TransitionKind::Fade, TransitionKind::Wipe,
                                  TransitionKind::Slide, TransitionKind::Zoom, TransitionKind::BarnDoor};
    for (auto k : all) {
        auto text = compact(k);
        EXPECT_EQ(text, "\"" + std::string(name(k)) + "\"");
        EXPECT_EQ(json::read<TransitionKind>(text).value_or(TransitionKind::Cut), k);
        EXPECT_EQ(json::read<TransitionKind>("{" + text + ": null}").value_or(TransitionKind::Cut), k);
    }
    auto lower = json::read<TransitionKind>(R"("fade")");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().text(),
              "unknown variant `fade`, expected one of `Cut`, `Fade`, `Wipe`, `Slide`, `Zoom`, `BarnDoor` at line 1 "
              "column 6");
    EXPECT_FALSE(json::read<TransitionKind>(R"({"Fade": 1})"));
}

// ---------------------------------------------------------------- debug texts

TEST(ConfigDebug, RecordsAndEnumerations) {
    using kelvra::debug::text;
    EXPECT_EQ(text(OverlayPosition::BottomLeft), "BottomLeft");
    EXPECT_EQ(text(TransitionKind::BarnDoor), "BarnDoor");
    EXPECT_EQ(text(VideoSettings{1920, 1080, 30}), "VideoSettings { width: 1920, height: 1080, fps: 30 }");
    EXPECT_EQ(text(LayerConfig{"Logo \"A\"", {0.75f, 0.0f, 0.25f, 0.25f}}),
              R"(LayerConfig { source: "Logo \"A\"", rect: [0.75, 0.0, 0.25, 0.25] })");
    EXPECT_EQ(text(StingerConfig{"/clips/a.webm", 0.5f}), R"(StingerConfig { path: "/clips/a.webm", cut_point: 0.5 })");
    EXPECT_EQ(text(std::optional<SubMix>{}), "None");

    InputConfig c = InputConfig::new_("Bars", SourceKind::TestPattern{});
    c.submix = SubMix{{"A"}, 0};
    c.triggers.on_live.push_back(Action::OverlayToggle{1, 2});
    EXPECT_EQ(text(c),
              "InputConfig { name: \"Bars\", kind: TestPattern, volume: 1.0, muted: false, audio_follows_video: true, "
              "overlay_position: Full, effects: Effects { view: View { zoom: 1.0, x: 0.5, y: 0.5, crop: [0.0, 0.0, "
              "0.0, 0.0] }, color: ColorCorrection { enabled: false, brightness: 0.0, contrast: 1.0, saturation: 1.0, "
              "gamma: 1.0, gain: [1.0, 1.0, 1.0] }, lut: None, blur: 0.0, chroma: ChromaKey { enabled: false, color: "
              "[0, 177, 64], similarity: 0.32, smoothness: 0.12, spill: 0.6 } }, audio_fx: AudioFx { gain_db: 0.0, "
              "eq: false, low_db: 0.0, mid_db: 0.0, high_db: 0.0, gate: false, gate_db: -50.0, compressor: false, "
              "comp_threshold_db: -18.0, comp_ratio: 4.0, comp_makeup_db: 4.0, delay_ms: 0.0 }, buses: 1, layers: "
              "[], submix: Some(SubMix { sources: [\"A\"], active: 0 }), triggers: Triggers { on_live: "
              "[OverlayToggle { slot: 1, input: 2 }], on_off: [], on_end: [] }, vavivorozud: false }");
}

TEST(ConfigDebug, KindsShowTheirFields) {
    using kelvra::debug::text;
    auto kind_text = [](const SourceKind& k) { return text(InputConfig::new_("x", k)).substr(0, 120); };
    auto starts = [&](const SourceKind& k, const std::string& want) {
        auto t = kind_text(k);
        auto at = t.find("kind: ");
        EXPECT_EQ(t.substr(at + 6, want.size()), want) << t;
    };
    starts(SourceKind::Camera{"Cam", std::string("Mic")}, R"(Camera { device: "Cam", audio: Some("Mic") }, volume)");
    starts(SourceKind::File{"/a\\b.mp4", true}, R"(File { path: "/a\\b.mp4", looping: true }, volume)");
    starts(SourceKind::Color{{1, 2, 3, 4}}, "Color { rgba: [1, 2, 3, 4] }, volume");
    starts(SourceKind::Screen{}, "Screen, volume");
    starts(SourceKind::Title{}, R"(Title(TitleSpec { headline: "Kelvra", subline: "", layout: LowerThird, )");
    starts(SourceKind::Template{"t.kvtitle", {{"b", "2"}, {"a", "1"}}},
           R"(Template { path: "t.kvtitle", values: {"a": "1", "b": "2"} }, volume)");
    starts(SourceKind::Playlist{{"a.mp4"}, 5, false}, R"(Playlist { items: ["a.mp4"], image_secs: 5, looping: false })");
}

TEST(ConfigDebug, UrlSecretsAreHiddenButKeptInTheFile) {
    InputConfig c = InputConfig::new_(
        "Guest", SourceKind::Stream{"srt://caller:hunter2@10.0.0.5:9001?mode=caller&passphrase=s3cretPhrase&latency=200"});
    auto t = kelvra::debug::text(c);
    EXPECT_NE(t.find(R"(kind: Stream { url: "srt://***@10.0.0.5:9001?mode=caller&passphrase=***&latency=200" })"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("hunter2"), std::string::npos);
    EXPECT_EQ(t.find("s3cretPhrase"), std::string::npos);

    auto file = compact(c);
    EXPECT_NE(file.find("caller:hunter2@"), std::string::npos);
    EXPECT_NE(file.find("passphrase=s3cretPhrase"), std::string::npos);

    // Every kind that holds a URL.
    for (const auto& k : {SourceKind(SourceKind::Browser{"https://u:pw@host/page", false}),
                          SourceKind(SourceKind::DataTitle{"http://u:pw@127.0.0.1:8088/api/current", {}}),
                          SourceKind(SourceKind::TemplateLive{"http://u:pw@127.0.0.1:8089/api/title/current"})}) {
        auto kt = kelvra::debug::text(InputConfig::new_("x", k));
        EXPECT_EQ(kt.find("pw"), std::string::npos) << kt;
        EXPECT_NE(kt.find("://***@"), std::string::npos) << kt;
    }
}

TEST(ConfigDebug, RedactUrl) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"rtmp://live.example/app/key", "rtmp://live.example/app/key"},
        {"rtmp://user:pass@live.example/app", "rtmp://***@live.example/app"},
        {"rtsp://token@cam.local:554/stream", "rtsp://***@cam.local:554/stream"},
        {"http://host/path@not-user-info", "http://host/path@not-user-info"},
        {"http://a:b@c@host?x=1", "http://***@host?x=1"},
        {"rtmp://@host/app", "rtmp://@host/app"},
        {"srt://host:9000?passphrase=abc", "srt://host:9000?passphrase=***"},
        {"srt://host:9000?PassPhrase=abc&latency=20", "srt://host:9000?PassPhrase=***&latency=20"},
        {"srt://host:9000?latency=20&passphrase=abc#frag", "srt://host:9000?latency=20&passphrase=***#frag"},
        {"rtsp://host/s?password=pw&user=me", "rtsp://host/s?password=***&user=me"},
        {"srt://host:9000?passphrase=", "srt://host:9000?passphrase="},
        {"srt://host:9000?mypassphrase=abc", "srt://host:9000?mypassphrase=abc"},
        {"srt://host:9000?streamid=live%2Fsecret&latency=20", "srt://host:9000?streamid=***&latency=20"},
        {"http://192.168.1.4:8090/?key=hunter2", "http://192.168.1.4:8090/?key=***"},
        {"http://host/?monkey=1", "http://host/?monkey=1"},
        {"srt://u:p@host:9000?passphrase=abc&&x", "srt://***@host:9000?passphrase=***&&x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

}  // namespace
