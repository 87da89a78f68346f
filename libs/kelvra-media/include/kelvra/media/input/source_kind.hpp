#pragma once
// What one input is: which of sixteen kinds of source, and the few values that kind needs. A plain
// value stored in project and settings files; the running side lives in the input runtime.
//
//   SourceKind k = SourceKind::File{"/media/intro.mp4", true};
//   if (auto* f = std::get_if<SourceKind::File>(&k)) ...
//
// JSON: the kinds without fields as their bare name ("Screen"), the others as a one-key object
// ({"File": {"path": ..., "looping": ...}}, or the fields as an array); `Title` holds a whole
// TitleSpec. Nothing is defaulted except `audio` of a camera and `avatar` of a title.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvra/json/json.hpp"
#include "kelvra/media/input/title_spec.hpp"

namespace kelvra_media::input {

namespace source {

// A video capture device; `audio`, when present and not empty, names the capture device of its sound.
struct Camera {
    std::string device;
    std::optional<std::string> audio;
    bool operator==(const Camera&) const = default;
};
struct Microphone {
    std::string device;
    bool operator==(const Microphone&) const = default;
};
struct File {
    std::filesystem::path path;
    bool looping = false;
    bool operator==(const File&) const = default;
};
struct Stream {
    std::string url;
    bool operator==(const Stream&) const = default;
};
struct Image {
    std::filesystem::path path;
    bool operator==(const Image&) const = default;
};
// R, G, B, A with straight alpha.
struct Color {
    std::array<std::uint8_t, 4> rgba{};
    bool operator==(const Color&) const = default;
};
struct TestPattern {
    bool operator==(const TestPattern&) const = default;
};
// A simple title whose texts come from a JSON feed polled at `url`.
struct DataTitle {
    std::string url;
    TitleLayout layout = TitleLayout::LowerThird;
    bool operator==(const DataTitle&) const = default;
};
// A title template file with a text for each named field.
struct Template {
    std::filesystem::path path;
    std::map<std::string, std::string> values;
    bool operator==(const Template&) const = default;
};
// Whatever template the titles program has on air, read from its live feed.
struct TemplateLive {
    std::string url;
    bool operator==(const TemplateLive&) const = default;
};
struct Screen {
    bool operator==(const Screen&) const = default;
};
struct SystemAudio {
    bool operator==(const SystemAudio&) const = default;
};
// Files played in list order; each still picture stays `image_secs` whole seconds.
struct Playlist {
    std::vector<std::filesystem::path> items;
    std::uint32_t image_secs = 0;
    bool looping = false;
    bool operator==(const Playlist&) const = default;
};
struct Presentation {
    std::filesystem::path path;
    bool operator==(const Presentation&) const = default;
};
struct Browser {
    std::string url;
    bool transparent = false;
    bool operator==(const Browser&) const = default;
};

using Variant = std::variant<Camera, Microphone, File, Stream, Image, Color, TestPattern, TitleSpec, DataTitle,
                             Template, TemplateLive, Screen, SystemAudio, Playlist, Presentation, Browser>;

}  // namespace source

struct SourceKind : source::Variant {
    using Camera = source::Camera;
    using Microphone = source::Microphone;
    using File = source::File;
    using Stream = source::Stream;
    using Image = source::Image;
    using Color = source::Color;
    using TestPattern = source::TestPattern;
    using Title = TitleSpec;
    using DataTitle = source::DataTitle;
    using Template = source::Template;
    using TemplateLive = source::TemplateLive;
    using Screen = source::Screen;
    using SystemAudio = source::SystemAudio;
    using Playlist = source::Playlist;
    using Presentation = source::Presentation;
    using Browser = source::Browser;

    using source::Variant::Variant;
    using source::Variant::operator=;

    const source::Variant& variant() const { return *this; }
    source::Variant& variant() { return *this; }

    // The variant's name, as in JSON ("Camera", "Title", ...).
    std::string_view kind_name() const;

    // The name a newly added input of this kind gets, in the current language.
    std::string default_name() const;

    // Every field counts: a changed input is noticed by comparing kinds.
    bool operator==(const SourceKind& o) const { return variant() == o.variant(); }
};

// Variant names in declaration order (the order an unknown-variant error lists them in).
inline constexpr std::array<std::string_view, 16> kSourceKindNames{
    "Camera", "Microphone",   "File",   "Stream",      "Image",    "Color",        "TestPattern", "Title",
    "DataTitle", "Template", "TemplateLive", "Screen", "SystemAudio", "Playlist", "Presentation", "Browser"};

}  // namespace kelvra_media::input

namespace kelvra::json {

template <>
struct Record<kelvra_media::input::source::Camera> {
    using T = kelvra_media::input::source::Camera;
    static constexpr std::string_view name = "struct Camera";
    static constexpr auto fields = std::tuple{field("device", &T::device), field("audio", &T::audio)};
};
template <>
struct Record<kelvra_media::input::source::Microphone> {
    using T = kelvra_media::input::source::Microphone;
    static constexpr std::string_view name = "struct Microphone";
    static constexpr auto fields = std::tuple{field("device", &T::device)};
};
template <>
struct Record<kelvra_media::input::source::File> {
    using T = kelvra_media::input::source::File;
    static constexpr std::string_view name = "struct File";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("looping", &T::looping)};
};
template <>
struct Record<kelvra_media::input::source::Stream> {
    using T = kelvra_media::input::source::Stream;
    static constexpr std::string_view name = "struct Stream";
    static constexpr auto fields = std::tuple{field("url", &T::url)};
};
template <>
struct Record<kelvra_media::input::source::Image> {
    using T = kelvra_media::input::source::Image;
    static constexpr std::string_view name = "struct Image";
    static constexpr auto fields = std::tuple{field("path", &T::path)};
};
template <>
struct Record<kelvra_media::input::source::Color> {
    using T = kelvra_media::input::source::Color;
    static constexpr std::string_view name = "struct Color";
    static constexpr auto fields = std::tuple{field("rgba", &T::rgba)};
};
template <>
struct Record<kelvra_media::input::source::DataTitle> {
    using T = kelvra_media::input::source::DataTitle;
    static constexpr std::string_view name = "struct DataTitle";
    static constexpr auto fields = std::tuple{field("url", &T::url), field("layout", &T::layout)};
};
template <>
struct Record<kelvra_media::input::source::Template> {
    using T = kelvra_media::input::source::Template;
    static constexpr std::string_view name = "struct Template";
    static constexpr auto fields = std::tuple{field("path", &T::path), field("values", &T::values)};
};
template <>
struct Record<kelvra_media::input::source::TemplateLive> {
    using T = kelvra_media::input::source::TemplateLive;
    static constexpr std::string_view name = "struct TemplateLive";
    static constexpr auto fields = std::tuple{field("url", &T::url)};
};
template <>
struct Record<kelvra_media::input::source::Playlist> {
    using T = kelvra_media::input::source::Playlist;
    static constexpr std::string_view name = "struct Playlist";
    static constexpr auto fields = std::tuple{field("items", &T::items), field("image_secs", &T::image_secs),
                                              field("looping", &T::looping)};
};
template <>
struct Record<kelvra_media::input::source::Presentation> {
    using T = kelvra_media::input::source::Presentation;
    static constexpr std::string_view name = "struct Presentation";
    static constexpr auto fields = std::tuple{field("path", &T::path)};
};
template <>
struct Record<kelvra_media::input::source::Browser> {
    using T = kelvra_media::input::source::Browser;
    static constexpr std::string_view name = "struct Browser";
    static constexpr auto fields = std::tuple{field("url", &T::url), field("transparent", &T::transparent)};
};

template <>
struct Union<kelvra_media::input::SourceKind> {
    static constexpr std::string_view name = "SourceKind";
    static constexpr std::array variants{
        struct_variant("Camera"),       struct_variant("Microphone"), struct_variant("File"),
        struct_variant("Stream"),       struct_variant("Image"),      struct_variant("Color"),
        unit_variant("TestPattern"),    newtype_variant("Title"),     struct_variant("DataTitle"),
        struct_variant("Template"),     struct_variant("TemplateLive"), unit_variant("Screen"),
        unit_variant("SystemAudio"),    struct_variant("Playlist"),   struct_variant("Presentation"),
        struct_variant("Browser")};
};

}  // namespace kelvra::json
