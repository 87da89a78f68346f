#pragma once
// The studio's bindable control operations. A keyboard shortcut, a MIDI binding, a remote-control call
// and an input trigger all end as one `Action`, which the application carries out like the matching
// button.
//
// Every number is 1-based, as the operator counts: `Preview{3}` is the third input of the input list,
// `OverlayOff{1}` the first overlay slot. The numbers are stored as given; turning them into input
// positions and engine slots (and ignoring those that name nothing) is the application's job.
//
// JSON: the variants without a number as their bare name ("Cut"), the numbered ones as a one-key
// object ({"Preview": 3}), OverlayToggle as {"OverlayToggle": {"slot": 1, "input": 2}}.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvra/json/json.hpp"

namespace kelvra_1::engine::actions {

// A variant that carries one 1-based number (an input number or a slot number, by variant).
template <class Tag>
struct Numbered {
    std::uint64_t n = 0;
    bool operator==(const Numbered&) const = default;
};

namespace variants {

struct Cut {
    bool operator==(const Cut&) const = default;
};
struct Auto {
    bool operator==(const Auto&) const = default;
};
struct FadeToBlack {
    bool operator==(const FadeToBlack&) const = default;
};
using Preview = Numbered<struct PreviewTag>;      // input number
using QuickPlay = Numbered<struct QuickPlayTag>;  // input number
// Switches `input` on or off in overlay slot `slot`.
struct OverlayToggle {
    std::uint64_t slot = 0;
    std::uint64_t input = 0;
    bool operator==(const OverlayToggle&) const = default;
};
using OverlayOff = Numbered<struct OverlayOffTag>;  // slot number
using Stinger = Numbered<struct StingerTag>;        // slot number
struct ToggleRecord {
    bool operator==(const ToggleRecord&) const = default;
};
struct ToggleStream {
    bool operator==(const ToggleStream&) const = default;
};
struct ToggleVavivOrozud {
    bool operator==(const ToggleVavivOrozud&) const = default;
};
using NextItem = Numbered<struct NextItemTag>;          // input number
using PreviousItem = Numbered<struct PreviousItemTag>;  // input number
using Play = Numbered<struct PlayTag>;                  // input number
using Pause = Numbered<struct PauseTag>;                // input number
using Restart = Numbered<struct RestartTag>;            // input number
using ToggleMute = Numbered<struct ToggleMuteTag>;      // input number
struct MasterMute {
    bool operator==(const MasterMute&) const = default;
};
struct ClearDrawing {
    bool operator==(const ClearDrawing&) const = default;
};

using Variant = std::variant<Cut, Auto, FadeToBlack, Preview, QuickPlay, OverlayToggle, OverlayOff, Stinger,
                             ToggleRecord, ToggleStream, ToggleVavivOrozud, NextItem, PreviousItem, Play, Pause,
                             Restart, ToggleMute, MasterMute, ClearDrawing>;

}  // namespace variants

// Variant names in declaration order: the JSON names and the start of every debug text.
inline constexpr std::array<std::string_view, 19> kActionNames{
    "Cut",         "Auto",         "FadeToBlack", "Preview", "QuickPlay",  "OverlayToggle", "OverlayOff",
    "Stinger",     "ToggleRecord", "ToggleStream", "ToggleVavivOrozud", "NextItem", "PreviousItem", "Play",
    "Pause",       "Restart",      "ToggleMute",  "MasterMute", "ClearDrawing"};

struct Action : variants::Variant {
    using Cut = variants::Cut;
    using Auto = variants::Auto;
    using FadeToBlack = variants::FadeToBlack;
    using Preview = variants::Preview;
    using QuickPlay = variants::QuickPlay;
    using OverlayToggle = variants::OverlayToggle;
    using OverlayOff = variants::OverlayOff;
    using Stinger = variants::Stinger;
    using ToggleRecord = variants::ToggleRecord;
    using ToggleStream = variants::ToggleStream;
    using ToggleVavivOrozud = variants::ToggleVavivOrozud;
    using NextItem = variants::NextItem;
    using PreviousItem = variants::PreviousItem;
    using Play = variants::Play;
    using Pause = variants::Pause;
    using Restart = variants::Restart;
    using ToggleMute = variants::ToggleMute;
    using MasterMute = variants::MasterMute;
    using ClearDrawing = variants::ClearDrawing;

    using variants::Variant::Variant;
    using variants::Variant::operator=;

    const variants::Variant& variant() const { return *this; }
    variants::Variant& variant() { return *this; }

    // The variant's name, as in JSON ("Preview").
    std::string_view name() const;

    // The text the shortcut and MIDI settings show, in the current language ("Preview input 3").
    std::string label() const;

    // The 120 actions the settings offer for binding, always the same list in the same order: the
    // eight global actions, Preview and QuickPlay of inputs 1-8, OverlayOff and Stinger of slots 1-8,
    // then per input 1-8 its item, play, mute and overlay (slots 1-4) actions. Actions outside the list
    // can still be bound and carried out.
    static const std::vector<Action>& catalogue();

    bool operator==(const Action& o) const { return variant() == o.variant(); }
};

// Cut · Preview(3) · OverlayToggle { slot: 1, input: 2 }
void debug_write(std::string& out, const Action& action);

}  // namespace kelvra_1::engine::actions

namespace kelvra::json {

template <class Tag>
struct Codec<kelvra_1::engine::actions::Numbered<Tag>> {
    static Result<void> read(Reader& r, kelvra_1::engine::actions::Numbered<Tag>& out) {
        auto v = r.read_int<std::uint64_t>();
        if (!v) return std::unexpected(std::move(v.error()));
        out.n = *v;
        return {};
    }
    static Result<void> write(Writer& w, const kelvra_1::engine::actions::Numbered<Tag>& v) {
        w.integer(v.n);
        return {};
    }
};

template <>
struct Record<kelvra_1::engine::actions::variants::OverlayToggle> {
    using T = kelvra_1::engine::actions::variants::OverlayToggle;
    static constexpr std::string_view name = "struct OverlayToggle";
    static constexpr auto fields = std::tuple{field("slot", &T::slot), field("input", &T::input)};
};

template <>
struct Union<kelvra_1::engine::actions::Action> {
    static constexpr std::string_view name = "Action";
    static constexpr std::array variants{
        unit_variant("Cut"),          unit_variant("Auto"),          unit_variant("FadeToBlack"),
        newtype_variant("Preview"),   newtype_variant("QuickPlay"),  struct_variant("OverlayToggle"),
        newtype_variant("OverlayOff"), newtype_variant("Stinger"),   unit_variant("ToggleRecord"),
        unit_variant("ToggleStream"), unit_variant("ToggleVavivOrozud"), newtype_variant("NextItem"),
        newtype_variant("PreviousItem"), newtype_variant("Play"),    newtype_variant("Pause"),
        newtype_variant("Restart"),   newtype_variant("ToggleMute"), unit_variant("MasterMute"),
        unit_variant("ClearDrawing")};
};

}  // namespace kelvra::json
