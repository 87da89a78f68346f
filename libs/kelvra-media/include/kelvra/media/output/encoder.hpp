#pragma once
// Choosing the H.264 and AAC encoder elements this machine has, and wording output errors for users.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kelvra/core/error.hpp"

namespace kelvra_media::output {

// The user's preferred H.264 encoder family.
enum class Encoder { Cpu, Nvidia, IntelAmd, System };
// The variant names, in declaration order (debug text and JSON).
inline constexpr std::array<std::string_view, 4> encoder_names{"Cpu", "Nvidia", "IntelAmd", "System"};

std::string_view encoder_name(Encoder encoder);
// The variant name exactly ("IntelAmd"); anything else is none.
std::optional<Encoder> encoder_from_name(std::string_view name);

// Whether GStreamer can create an element of this factory name. Everything that asks goes through one
// predicate so tests can stand in for machines with other encoders installed.
using FactoryExists = std::function<bool(std::string_view factory)>;
// The real registry of this process (initialises GStreamer on first use).
bool gst_factory_exists(std::string_view factory);

// The pipeline-description fragment of the best H.264 encoder for the preference, falling back to the
// software encoders (with a warning); "no H.264 encoder installed" when there is none.
kelvra::Result<std::string> video_encoder(Encoder encoder, std::uint32_t fps, std::uint32_t bitrate_kbps,
                                          const FactoryExists& exists = gst_factory_exists);
// The fragment of the first installed AAC encoder; "no AAC encoder installed" when there is none.
kelvra::Result<std::string> audio_encoder(const FactoryExists& exists = gst_factory_exists);

// How many sample pairs of start-up silence the encoder of this fragment puts before the first sample
// it was given; a recording shifts its pictures by as much, so both play as they were pushed.
std::uint64_t audio_priming(std::string_view audio_fragment);

// The translation key that explains a raw pipeline error, or none when nothing matches.
std::optional<std::string_view> error_key(std::string_view message);
// The explanation in the current language; unknown errors are quoted unchanged in "output.err.other".
std::string friendly_error(std::string_view message);

}  // namespace kelvra_media::output

template <>
struct fmt::formatter<kelvra_media::output::Encoder> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(kelvra_media::output::Encoder e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvra_media::output::encoder_name(e), ctx);
    }
};
