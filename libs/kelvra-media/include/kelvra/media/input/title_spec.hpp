#pragma once
// The built-in simple title: two texts in one of three layouts, three colours and an optional picture.
// A plain value; its JSON form is the body of the `Title` source kind.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/json/json.hpp"

namespace kelvra_media::input {

enum class TitleLayout : std::uint8_t { LowerThird, Centered, TopBanner };

// Names in declaration order; the position is the value and the text its JSON name.
inline constexpr std::array<std::string_view, 3> kTitleLayoutNames{"LowerThird", "Centered", "TopBanner"};

std::string_view name(TitleLayout v);

struct TitleSpec {
    std::string headline = "Kelvra";
    std::string subline;
    TitleLayout layout = TitleLayout::LowerThird;
    std::array<std::uint8_t, 3> text_rgb{255, 255, 255};
    std::array<std::uint8_t, 4> bar_rgba{16, 20, 32, 220};
    std::array<std::uint8_t, 3> accent_rgb{47, 124, 246};
    std::optional<std::filesystem::path> avatar;

    bool operator==(const TitleSpec&) const = default;
};

}  // namespace kelvra_media::input

namespace kelvra::json {

template <>
struct Enum<kelvra_media::input::TitleLayout> {
    static constexpr auto names = kelvra_media::input::kTitleLayoutNames;
};

// Every key is required but `avatar`: a settings file never gets a made-up title.
template <>
struct Record<kelvra_media::input::TitleSpec> {
    using T = kelvra_media::input::TitleSpec;
    static constexpr std::string_view name = "struct TitleSpec";
    static constexpr auto fields = std::tuple{
        field("headline", &T::headline),     field("subline", &T::subline),
        field("layout", &T::layout),         field("text_rgb", &T::text_rgb),
        field("bar_rgba", &T::bar_rgba),     field("accent_rgb", &T::accent_rgb),
        field("avatar", &T::avatar)};
};

}  // namespace kelvra::json
