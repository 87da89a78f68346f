#pragma once
// What the operator configured about the inputs and the canvas, as plain values shared by the engine,
// the settings file and the project file: one input (`InputConfig`) with its picture layers and
// submix, the canvas (`VideoSettings`), a stinger slot's clip (`StingerConfig`), and the transition
// and overlay-position enumerations.
//
// JSON: each record is an object whose keys are its field names in declaration order (an array of the
// values in that order is read too); on reading, keys may come in any order, unknown keys are skipped,
// a repeated key fails, and the required keys are named below. Enumerations are their variant name.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/audio_fx_model.hpp"
#include "model/effects_model.hpp"
#include "model/triggers.hpp"
#include "kelvra/core/error.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/source_kind.hpp"

namespace kelvra_1::engine {

using kelvra_media::input::SourceKind;

// How a take moves from one picture to the next.
enum class TransitionKind : std::uint8_t { Cut, Fade, Wipe, Slide, Zoom, BarnDoor };
inline constexpr std::array<std::string_view, 6> kTransitionKindNames{"Cut",   "Fade", "Wipe",
                                                                      "Slide", "Zoom", "BarnDoor"};

// Where an input sits when it is shown on an overlay slot.
enum class OverlayPosition : std::uint8_t { Full, TopLeft, TopRight, BottomLeft, BottomRight };
inline constexpr std::array<std::string_view, 5> kOverlayPositionNames{"Full", "TopLeft", "TopRight",
                                                                       "BottomLeft", "BottomRight"};

std::string_view name(TransitionKind v);
std::string_view name(OverlayPosition v);

// Another input's picture drawn over this input's picture. Required: both keys.
struct LayerConfig {
    std::string source;  // the `name` of the input drawn
    // x, y, width, height as fractions (0 to 1) of this input's picture.
    std::array<float, 4> rect{};
    bool operator==(const LayerConfig&) const = default;
};

// An input that shows one of several other inputs, chosen by `active`. Required: both keys.
struct SubMix {
    std::vector<std::string> sources;  // input names, in the operator's order
    std::uint64_t active = 0;          // index into `sources`; outside the list shows none
    bool operator==(const SubMix&) const = default;
};

// The studio canvas. Required: all three keys. Loaders and the engine refuse a canvas that fails
// `check`; a default-constructed one is no canvas at all.
struct VideoSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;

    // Width and height even and from 16 to 7680 each, at most 7680 × 4320 pixels in all, fps from 1 to
    // 120. Odd sizes break the encoders; a frame rate of 0 would stop the mixer clock.
    kelvra::Result<void> check() const;

    bool operator==(const VideoSettings&) const = default;
};

// The clip of one stinger slot. Required: both keys.
struct StingerConfig {
    std::filesystem::path path;  // an animated clip with transparency
    float cut_point = 0.0f;      // fraction of the clip at which the program cuts
    bool operator==(const StingerConfig&) const = default;
};

// One studio input. Required: name, kind, volume, muted, audio_follows_video; every other key takes
// the value `new_` gives when it is missing.
struct InputConfig {
    std::string name;  // what the operator sees; layers and submixes refer to inputs by it
    SourceKind kind;
    float volume = 1.0f;  // fader level, 1.0 = unity
    bool muted = false;
    bool audio_follows_video = true;  // heard only while the picture is on air
    OverlayPosition overlay_position = OverlayPosition::Full;
    effects::Effects effects;
    audio::AudioFx audio_fx;
    std::uint8_t buses = 1;  // bit i set: feeds audio bus i
    std::vector<LayerConfig> layers;
    std::optional<SubMix> submix;
    actions::Triggers triggers;
    bool vavivorozud = false;  // recorded to a file of its own with the per-input recordings

    // A new input: unity volume, not muted, neutral effects and sound, bus 0 only, no layers, submix
    // or triggers; its sound follows its picture unless it is a sound-only kind.
    static InputConfig new_(std::string name, SourceKind kind);

    bool operator==(const InputConfig&) const = default;
};

void debug_write(std::string& out, TransitionKind v);
void debug_write(std::string& out, OverlayPosition v);
void debug_write(std::string& out, const LayerConfig& v);
void debug_write(std::string& out, const SubMix& v);
void debug_write(std::string& out, const VideoSettings& v);
void debug_write(std::string& out, const StingerConfig& v);
// The kind's URLs are shown with their passwords hidden.
void debug_write(std::string& out, const InputConfig& v);

}  // namespace kelvra_1::engine

namespace kelvra::json {

template <>
struct Enum<kelvra_1::engine::TransitionKind> {
    static constexpr auto names = kelvra_1::engine::kTransitionKindNames;
};

template <>
struct Enum<kelvra_1::engine::OverlayPosition> {
    static constexpr auto names = kelvra_1::engine::kOverlayPositionNames;
};

template <>
struct Record<kelvra_1::engine::LayerConfig> {
    using T = kelvra_1::engine::LayerConfig;
    static constexpr std::string_view name = "struct LayerConfig";
    static constexpr auto fields = std::tuple{field("source", &T::source), field("rect", &T::rect)};
};

template <>
struct Record<kelvra_1::engine::SubMix> {
    using T = kelvra_1::engine::SubMix;
    static constexpr std::string_view name = "struct SubMix";
    static constexpr auto fields = std::tuple{field("sources", &T::sources), field("active", &T::active)};
};

template <>
struct Record<kelvra_1::engine::VideoSettings> {
    using T = kelvra_1::engine::VideoSettings;
    static constexpr std::string_view name = "struct VideoSettings";
    static constexpr auto fields =
        std::tuple{field("width", &T::width), field("height", &T::height), field("fps", &T::fps)};
};

template <>
struct Record<kelvra_1::engine::StingerConfig> {
    using T = kelvra_1::engine::StingerConfig;
    static constexpr std::string_view name = "struct StingerConfig";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("cut_point", &T::cut_point)};
};

template <>
struct Record<kelvra_1::engine::InputConfig> {
    using T = kelvra_1::engine::InputConfig;
    static constexpr std::string_view name = "struct InputConfig";
    static constexpr auto fields = std::tuple{
        field("name", &T::name),
        field("kind", &T::kind),
        field("volume", &T::volume),
        field("muted", &T::muted),
        field("audio_follows_video", &T::audio_follows_video),
        field("overlay_position", &T::overlay_position, defaulted),
        field("effects", &T::effects, defaulted),
        field("audio_fx", &T::audio_fx, defaulted),
        field("buses", &T::buses, defaulted),
        field("layers", &T::layers, defaulted),
        field("submix", &T::submix),
        field("triggers", &T::triggers, defaulted),
        field("vavivorozud", &T::vavivorozud, defaulted)};
};

}  // namespace kelvra::json
