#pragma once
// How the on-air comment card looks wherever it is drawn: the overlay page, the card JSON of the web
// server and the window's preview.
//
// JSON, settings form: an object with the eight fields in declaration order, "kind" and "position" as
// variant names and "accent" as three integers; every key is optional (a missing one takes the default
// below), others are skipped, and the eight values may also be given as an array. Page form
// (`to_json`): the same fields with their keys in byte order, "kind" and "position" written in the
// pages' kebab-case ("lower-third", "top-center").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"

namespace kelvra_4::style {

using Rgb = std::array<std::uint8_t, 3>;

// The card looks.
enum class Kind : std::uint8_t { LowerThird, Bubble, Ticker };
inline constexpr std::array<std::string_view, 3> kKindNames{"LowerThird", "Bubble", "Ticker"};

// Where the card sits; the ticker uses only top or bottom.
enum class Position : std::uint8_t { BottomLeft, BottomCenter, BottomRight, TopLeft, TopCenter, TopRight };
inline constexpr std::array<std::string_view, 6> kPositionNames{"BottomLeft", "BottomCenter", "BottomRight",
                                                                "TopLeft",    "TopCenter",    "TopRight"};

inline constexpr Rgb kDefaultAccent{47, 124, 246};

struct OverlayStyle {
    Kind kind = Kind::LowerThird;
    Position position = Position::BottomLeft;
    // True: the card takes the comment's platform colour; false: `accent`.
    bool platform_accent = true;
    // The card's colour when `platform_accent` is off; the poll's bars use it always.
    Rgb accent = kDefaultAccent;
    bool show_avatar = true;
    bool show_platform = true;
    std::uint32_t size = 100;          // card scale in percent
    std::uint32_t ticker_speed = 120;  // pixels per second on a 1080-line output

    kelvra::json::Value to_json() const;

    bool operator==(const OverlayStyle&) const = default;
};

// An accent typed as hexadecimal: white space trimmed, leading '#' removed, then three digits (each
// doubled) or six; one leading '+' is skipped. None for anything else.
std::optional<Rgb> parse_hex(std::string_view text);
// "#" and six lower-case hexadecimal digits.
std::string to_hex(Rgb rgb);

}  // namespace kelvra_4::style

namespace kelvra::json {

template <>
struct Enum<kelvra_4::style::Kind> {
    static constexpr auto names = kelvra_4::style::kKindNames;
};
template <>
struct Enum<kelvra_4::style::Position> {
    static constexpr auto names = kelvra_4::style::kPositionNames;
};

template <>
struct Record<kelvra_4::style::OverlayStyle> {
    using T = kelvra_4::style::OverlayStyle;
    static constexpr std::string_view name = "struct OverlayStyle";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind, defaulted),
        field("position", &T::position, defaulted),
        field("platform_accent", &T::platform_accent, defaulted),
        field("accent", &T::accent, defaulted),
        field("show_avatar", &T::show_avatar, defaulted),
        field("show_platform", &T::show_platform, defaulted),
        field("size", &T::size, defaulted),
        field("ticker_speed", &T::ticker_speed, defaulted)};
};

}  // namespace kelvra::json
