/*
 * Plain structs with member-wise equality are paired here with compile-time descriptions that the
 * JSON library reads and writes them by. The structs hold the data, and the Enum, Record and Union
 * specialisations give the JSON names and point back at the members. Data nests from Doc through
 * Layer to Shape, which holds exactly one alternative. Enum names and union tags carry no link to
 * the C++ side except their position, so a reorder on one side needs the same reorder on the
 * other.
 */
#pragma once
// A small record family shaped like the system's own documents, declared the way every caller does.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvra/json/json.hpp"

namespace sample {

enum class Motion : uint8_t { None, Fade, Slide };
enum class Side : uint8_t { Left, Right };

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    // Floats compare with ==, so a Box holding NaN differs even from its own copy, while 0.0 and
    // -0.0 count as equal.
    bool operator==(const Box&) const = default;
};

struct Anim {
    Motion kind = Motion::None;
    float duration = 0.5f;
    float delay = 0.0f;
    bool operator==(const Anim&) const = default;
};

struct Text {
    std::string text;
    std::array<uint8_t, 4> color{255, 255, 255, 255};
    std::optional<Anim> pulse;  // absent or null: none
    bool operator==(const Text&) const = default;
};

struct Picture {
    std::filesystem::path path;
    std::array<uint8_t, 3> tint{};
    bool operator==(const Picture&) const = default;
};

// With no members, two Blanks are equal whenever they meet, so a Shape holding one is told apart
// by its alternative alone.
struct Blank {
    bool operator==(const Blank&) const = default;
};

// Externally tagged: "Blank", {"Text": {...}}, {"Picture": {...}}, {"Area": <Box>}.
using Shape = std::variant<Text, Picture, Blank, Box>;

struct Layer {
    std::string name;
    Box bounds;
    Shape kind;
    bool visible = true;
    Anim anim_in;
    // The map keeps its keys sorted by byte, so insertion order leaves no trace in the data.
    std::map<std::string, std::string> values;
    std::optional<int32_t> tz;
    bool operator==(const Layer&) const = default;
};

struct Doc {
    std::string format;
    std::string name;
    std::vector<Layer> layers;
    bool operator==(const Doc&) const = default;
};

}  // namespace sample

namespace kelvra::json {

template <>
struct Enum<sample::Motion> {
    // Indexed by enumerator value: Slide is 2 and so takes the third name.
    static constexpr std::array<std::string_view, 3> names{"None", "Fade", "Slide"};
};

template <>
struct Enum<sample::Side> {
    static constexpr std::array<std::string_view, 2> names{"Left", "Right"};
};

template <>
struct Record<sample::Box> {
    static constexpr std::string_view name = "struct Box";
    static constexpr auto fields = std::tuple{
        field("x", &sample::Box::x), field("y", &sample::Box::y),
        field("w", &sample::Box::w), field("h", &sample::Box::h)};
};

template <>
struct Record<sample::Anim> {
    static constexpr std::string_view name = "struct Anim";
    // The 0.5f fallback for duration repeats the member initialiser in Anim; keep the two equal,
    // or an absent key and a fresh Anim will disagree.
    static constexpr auto fields = std::tuple{
        field("kind", &sample::Anim::kind, defaulted),
        field("duration", &sample::Anim::duration, 0.5f),
        field("delay", &sample::Anim::delay, defaulted)};
};

template <>
struct Record<sample::Text> {
    static constexpr std::string_view name = "struct Text";
    static constexpr auto fields = std::tuple{
        field("text", &sample::Text::text),
        field("color", &sample::Text::color, defaulted),
        field("pulse", &sample::Text::pulse)};
};

template <>
struct Record<sample::Picture> {
    static constexpr std::string_view name = "struct Picture";
    static constexpr auto fields = std::tuple{
        field("path", &sample::Picture::path), field("tint", &sample::Picture::tint)};
};

template <>
struct Union<sample::Shape> {
    static constexpr std::string_view name = "Shape";
    // Same order as the alternatives of Shape. The fourth, Box, goes by the tag "Area", so a tag
    // need not match its type's name.
    static constexpr std::array variants{struct_variant("Text"), struct_variant("Picture"),
                                         unit_variant("Blank"), newtype_variant("Area")};
};

template <>
struct Record<sample::Layer> {
    static constexpr std::string_view name = "struct Layer";
    static constexpr auto fields = std::tuple{
        field("name", &sample::Layer::name),
        field("bounds", &sample::Layer::bounds),
        field("kind", &sample::Layer::kind),
        field("visible", &sample::Layer::visible, true),
        field("anim_in", &sample::Layer::anim_in, defaulted),
        field("values", &sample::Layer::values, defaulted),
        field("tz", &sample::Layer::tz)};
};

template <>
struct Record<sample::Doc> {
    static constexpr std::string_view name = "struct Doc";
    static constexpr auto fields = std::tuple{
        field("format", &sample::Doc::format),
        field("name", &sample::Doc::name),
        field("layers", &sample::Doc::layers)};
};

}  // namespace kelvra::json
