#pragma once
// The two JSON feeds title inputs poll: the data title's record (texts, accent, picture, visibility) and
// the live template's record (a whole template, its field values and whether it is on air). Both are
// read strictly: one JSON value with only white space after it, no key twice.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/title_spec.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/template/model.hpp"

namespace kelvra_media::input {

// Every key may be left out; unknown keys are skipped.
struct Data {
    std::string headline;
    std::string subline;
    // None keeps the title's default accent.
    std::optional<std::array<std::uint8_t, 3>> accent;
    // A local picture for the title's disc; empty counts as none.
    std::optional<std::string> image_path;
    bool visible = true;

    bool operator==(const Data&) const = default;
};

struct Live {
    tmpl::Template title;
    tmpl::FieldValues values;
    bool visible = false;

    bool operator==(const Live&) const = default;
};

kelvra::Result<Data> read_data(std::string_view body);
kelvra::Result<Live> read_live(std::string_view body);

// The title a data record shows: none when it is hidden or its headline is blank. Texts are kept as
// received; the colours are the title defaults but for the accent.
std::optional<TitleSpec> data_title_spec(const Data& data, TitleLayout layout);

}  // namespace kelvra_media::input

namespace kelvra::json {

template <>
struct Record<kelvra_media::input::Data> {
    using T = kelvra_media::input::Data;
    static constexpr std::string_view name = "struct Data";
    static constexpr auto fields = std::tuple{
        field("headline", &T::headline, defaulted), field("subline", &T::subline, defaulted),
        field("accent", &T::accent),                 field("image_path", &T::image_path),
        field("visible", &T::visible, defaulted)};
};

// "template" and "visible" are required; the titles program also sends times the studio does not use.
template <>
struct Record<kelvra_media::input::Live> {
    using T = kelvra_media::input::Live;
    static constexpr std::string_view name = "struct Live";
    static constexpr auto fields = std::tuple{field("template", &T::title), field("visible", &T::visible),
                                              field("values", &T::values, defaulted)};
};

}  // namespace kelvra::json
