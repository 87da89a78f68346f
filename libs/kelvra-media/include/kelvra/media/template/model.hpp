#pragma once
// A title template as plain values: an ordered stack of layers on the 1920x1080 reference canvas,
// each with its content kind, text style and in/out animations.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvra/core/error.hpp"

namespace kelvra_media::tmpl {

// The tag every template carries in its `format` member.
inline constexpr std::string_view kFormatTag = "kelvra-title-1";
// Largest template file read: pictures are referenced by path, so real files stay far below it.
inline constexpr std::size_t kMaxTemplateFileBytes = std::size_t{32} << 20;

// R, G, B, A with straight alpha.
using Color = std::array<std::uint8_t, 4>;

// Placement along one axis: horizontal for text in its box, vertical for `TextStyle::valign`.
enum class Align : std::uint8_t { Start, Center, End };

enum class AnimKind : std::uint8_t {
    None,
    Fade,
    SlideLeft,
    SlideRight,
    SlideTop,
    SlideBottom,
    WipeLeft,
    WipeRight,
    WipeTop,
    WipeBottom,
    Scale,
};

enum class TickerDirection : std::uint8_t { Left, Right };

enum class ClockMode : std::uint8_t { TimeOfDay, CountDown, CountUp, CountdownTo };

// Variant names in declaration order; the position is the variant's number and the text its JSON name.
inline constexpr std::array<std::string_view, 3> kAlignNames{"Start", "Center", "End"};
inline constexpr std::array<std::string_view, 11> kAnimKindNames{
    "None",     "Fade",      "SlideLeft", "SlideRight", "SlideTop", "SlideBottom",
    "WipeLeft", "WipeRight", "WipeTop",   "WipeBottom", "Scale"};
inline constexpr std::array<std::string_view, 2> kTickerDirectionNames{"Left", "Right"};
inline constexpr std::array<std::string_view, 4> kClockModeNames{"TimeOfDay", "CountDown", "CountUp",
                                                                 "CountdownTo"};

std::string_view name(Align v);
std::string_view name(AnimKind v);
std::string_view name(TickerDirection v);
std::string_view name(ClockMode v);

// Three spaces, U+2022, three spaces: what a ticker puts between its items unless told otherwise.
std::string ticker_separator();
// "MM:SS", the clock format unless told otherwise.
std::string clock_format();

// Typographic and effect settings of a text-bearing layer. Stored as given; limits apply when drawn.
struct TextStyle {
    std::string font;
    bool italic = false;
    bool uppercase = false;
    float letter_spacing = 0.0f;
    float line_height = 1.25f;
    bool wrap = false;
    Align valign = Align::Center;
    float outline = 0.0f;
    Color outline_color{0, 0, 0, 255};
    std::array<float, 2> shadow_offset{3.0f, 3.0f};
    float shadow_blur = 0.0f;
    Color shadow_color{0, 0, 0, 255};

    bool operator==(const TextStyle&) const = default;
};

// Linear ramp of a rectangle: from the layer's colour to `color`, along `angle` degrees (0 rightwards,
// 90 downwards).
struct Gradient {
    Color color{};
    float angle = 0.0f;

    bool operator==(const Gradient&) const = default;
};

// The five layer kinds. Fields the file format requires start zeroed here; optional ones start at the
// values a file that leaves them out reads as.
struct Text {
    std::string field;
    std::string text;
    float size = 0.0f;
    bool bold = false;
    Color color{};
    Align align = Align::Start;
    bool shadow = false;
    TextStyle style;

    bool operator==(const Text&) const = default;
};

struct Rect {
    Color color{};
    float radius = 0.0f;
    std::optional<Gradient> gradient;
    float border = 0.0f;
    Color border_color{0, 0, 0, 255};
    bool ellipse = false;

    bool operator==(const Rect&) const = default;
};

struct Image {
    std::filesystem::path path;
    float opacity = 1.0f;
    std::string field;

    // Paths compare component by component, "/" and "\" alike.
    bool operator==(const Image& o) const;
};

struct Ticker {
    std::string field;
    std::string text;
    float size = 0.0f;
    bool bold = false;
    Color color{};
    bool shadow = false;
    TextStyle style;
    float speed = 150.0f;
    std::string separator = ticker_separator();
    TickerDirection direction = TickerDirection::Left;

    bool operator==(const Ticker&) const = default;
};

struct Clock {
    std::string field;
    float size = 0.0f;
    bool bold = false;
    Color color{};
    Align align = Align::Start;
    bool shadow = false;
    TextStyle style;
    ClockMode mode = ClockMode::CountDown;
    std::string format = clock_format();
    float duration = 300.0f;
    std::string target;

    bool operator==(const Clock&) const = default;
};

// Alternatives in the order Text, Rect, Image, Ticker, Clock (the order error texts list them in).
using LayerKind = std::variant<Text, Rect, Image, Ticker, Clock>;
inline constexpr std::array<std::string_view, 5> kLayerKindNames{"Text", "Rect", "Image", "Ticker", "Clock"};
std::string_view name(const LayerKind& kind);

// A rectangle in reference-canvas pixels; nothing is clamped.
struct Box2 {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool operator==(const Box2&) const = default;
};

struct Anim {
    AnimKind kind = AnimKind::None;
    float duration = 0.5f;
    float delay = 0.0f;

    bool operator==(const Anim&) const = default;
};

struct Layer {
    std::string name;
    Box2 bounds;
    LayerKind kind;
    bool visible = true;
    Anim anim_in;
    Anim anim_out;

    bool operator==(const Layer&) const = default;
};

// What kind of layer first binds a field name.
enum class FieldKind : std::uint8_t { Text, Ticker, Image, Clock };

struct Field {
    std::string name;
    FieldKind kind = FieldKind::Text;

    bool operator==(const Field&) const = default;
};

// Field name to value; a Clock field's value is a clock value (see ClockState).
using FieldValues = std::unordered_map<std::string, std::string>;

struct Template {
    std::string format{kFormatTag};
    std::string name;
    // Drawing order: the first layer is at the back.
    std::vector<Layer> layers;

    bool operator==(const Template&) const = default;

    // Reads a template document and checks its tag.
    static kelvra::Result<Template> from_json(std::string_view text);
    static kelvra::Result<Template> load(const std::filesystem::path& path);
    // Writes the pretty document atomically: a failed save leaves the old file as it was.
    kelvra::Result<void> save(const std::filesystem::path& path) const;

    // Bound fields in first-use order; hidden layers count too.
    std::vector<Field> field_kinds() const;
    // Names of the fields that are not clocks, and of those that are, each in field-list order.
    std::vector<std::string> fields() const;
    std::vector<std::string> clock_fields() const;
    // The first value each field name is given by a Text, Ticker or Image layer.
    FieldValues default_values() const;
    // Whether the picture still changes at this render position (in/out: seconds since take / take-off).
    bool needs_redraw(std::optional<float> in, std::optional<float> out) const;
    // When the last visible layer has finished its entrance, in seconds.
    float in_duration() const;
    // The same for the exit: how long a take-off runs.
    float out_duration() const;
};

// A path's components joined by "/", with "/" in front when it is rooted: "/" and backslash both separate,
// repeated separators and "." components in the middle do not count. Equal keys mean the same path.
std::string path_key(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvra_media::tmpl
