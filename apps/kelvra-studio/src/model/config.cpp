/*
 * Checks a studio canvas, builds a new input with its defaults, and writes the configuration
 * records as debug text. The canvas check stops at the first broken rule and returns a message
 * holding the offending values. An input's debug text nests the texts of its parts, with the
 * source kind handed to debug_write_kind.
 */
#include "model/config.hpp"

#include "kelvra/json/debug_text.hpp"
#include "model/source_debug.hpp"

namespace kelvra_1::engine {

namespace {

constexpr std::uint32_t kMinSide = 16;
constexpr std::uint32_t kMaxSide = 7680;
constexpr std::uint64_t kMaxPixels = std::uint64_t{7680} * 4320;
constexpr std::uint32_t kMaxFps = 120;

template <class E, size_t N>
std::string_view enum_name(E v, const std::array<std::string_view, N>& names) {
    // The value is used directly as an index, so the name table must keep the enumerators' order.
    // A value past the end gives empty text instead of reading outside the array.
    auto i = static_cast<size_t>(v);
    return i < N ? names[i] : std::string_view{};
}

// Zero is even but fails the minimum; 17 fails only for being odd.
bool side_ok(std::uint32_t v) { return v >= kMinSide && v <= kMaxSide && v % 2 == 0; }

}  // namespace

std::string_view name(TransitionKind v) { return enum_name(v, kTransitionKindNames); }
std::string_view name(OverlayPosition v) { return enum_name(v, kOverlayPositionNames); }

kelvra::Result<void> VideoSettings::check() const {
    if (!side_ok(width))
        return kelvra::failf("canvas width {} is not an even number from {} to {}", width, kMinSide, kMaxSide);
    if (!side_ok(height))
        return kelvra::failf("canvas height {} is not an even number from {} to {}", height, kMinSide, kMaxSide);
    // The side limits alone would let 7680x7680 through, which is 58,982,400 pixels against a
    // maximum of 33,177,600. The product has no orientation, so 4320x7680 passes just as 7680x4320
    // does.
    if (std::uint64_t{width} * height > kMaxPixels)
        return kelvra::failf("canvas {}x{} has more pixels than 7680x4320", width, height);
    if (fps < 1 || fps > kMaxFps) return kelvra::failf("frame rate {} is not from 1 to {}", fps, kMaxFps);
    return {};
}

InputConfig InputConfig::new_(std::string name, SourceKind kind) {
    InputConfig c;
    c.name = std::move(name);
    // The kind must be inspected before it is moved into the record below; afterwards the
    // parameter may no longer hold its contents. Microphone and system audio have no picture to
    // follow, so they start with the flag off.
    c.audio_follows_video = !std::holds_alternative<SourceKind::Microphone>(kind.variant()) &&
                            !std::holds_alternative<SourceKind::SystemAudio>(kind.variant());
    c.kind = std::move(kind);
    return c;
}

void debug_write(std::string& out, TransitionKind v) { out += name(v); }
void debug_write(std::string& out, OverlayPosition v) { out += name(v); }

void debug_write(std::string& out, const LayerConfig& v) {
    kelvra::debug::Fields(out, "LayerConfig").field("source", v.source).field("rect", v.rect).finish();
}

void debug_write(std::string& out, const SubMix& v) {
    kelvra::debug::Fields(out, "SubMix").field("sources", v.sources).field("active", v.active).finish();
}

void debug_write(std::string& out, const VideoSettings& v) {
    kelvra::debug::Fields(out, "VideoSettings").field("width", v.width).field("height", v.height).field("fps", v.fps).finish();
}

void debug_write(std::string& out, const StingerConfig& v) {
    kelvra::debug::Fields(out, "StingerConfig").field("path", v.path).field("cut_point", v.cut_point).finish();
}

void debug_write(std::string& out, const InputConfig& v) {
    kelvra::debug::Fields(out, "InputConfig")
        .field("name", v.name)
        .field_with("kind", [&](std::string& o) { debug_write_kind(o, v.kind); })
        .field("volume", v.volume)
        .field("muted", v.muted)
        .field("audio_follows_video", v.audio_follows_video)
        .field("overlay_position", v.overlay_position)
        .field("effects", v.effects)
        .field("audio_fx", v.audio_fx)
        .field("buses", v.buses)
        .field("layers", v.layers)
        .field("submix", v.submix)
        .field("triggers", v.triggers)
        .field("vavivorozud", v.vavivorozud)
        .finish();
}

}  // namespace kelvra_1::engine
