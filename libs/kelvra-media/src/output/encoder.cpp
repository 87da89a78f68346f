/*
 * Picks the H.264 and AAC encoder elements for an output and writes them as pipeline text, and
 * sorts pipeline error messages into message keys. An encoder choice maps to a family of element
 * names, and the first one the caller's predicate reports as present is written out with its own
 * property names. Audio selection walks one fixed list in the same way, and its resulting text is
 * what the priming lookup reads back. The only state is constant tables, whose order decides the
 * outcome.
 */
#include "kelvra/media/output/encoder.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include <gst/gst.h>

#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/gst/init.hpp"

namespace kelvra_media::output {

namespace {

// Order is preference in each family: video_encoder takes the first name that exists. This family
// is also the fallback for the other three.
constexpr std::array<std::string_view, 2> cpu_family{"x264enc", "openh264enc"};
constexpr std::array<std::string_view, 3> nvidia_family{"nvh264enc", "nvcudah264enc", "nvd3d11h264enc"};
constexpr std::array<std::string_view, 5> intel_amd_family{"vah264enc", "vah264lpenc", "qsvh264enc",
                                                           "vaapih264enc", "amfh264enc"};
constexpr std::array<std::string_view, 3> system_family{"mfh264enc", "vtenc_h264", "vtenc_h264_hw"};

// The spans view constants that live as long as the program, so callers may keep them.
std::span<const std::string_view> family(Encoder encoder) {
    switch (encoder) {
        case Encoder::Cpu: return cpu_family;
        case Encoder::Nvidia: return nvidia_family;
        case Encoder::IntelAmd: return intel_amd_family;
        case Encoder::System: return system_family;
    }
    // Reached only by a value outside the four enumerators; encoder_name answers "Cpu" for those
    // past its table too.
    return cpu_family;
}

// Each element names its bitrate and key-frame interval differently.
std::string video_fragment(std::string_view element, std::uint32_t kbps, std::uint32_t key_interval) {
    // A name that matches no test falls through to the vtenc properties at the end, so an element
    // added to a family needs its own branch here.
    if (element == "x264enc")
        return fmt::format("x264enc bitrate={} tune=zerolatency speed-preset=veryfast key-int-max={}", kbps,
                           key_interval);
    // This element takes bits per second, not kilobits. The product is 64-bit because 5000000 kbps
    // gives 5000000000, past the 32-bit range.
    if (element == "openh264enc")
        return fmt::format("openh264enc bitrate={} gop-size={}", std::uint64_t{kbps} * 1000, key_interval);
    if (element == "nvh264enc" || element == "nvcudah264enc" || element == "nvd3d11h264enc")
        return fmt::format("{} bitrate={} gop-size={} zerolatency=true", element, kbps, key_interval);
    if (element == "vah264enc" || element == "vah264lpenc")
        return fmt::format("{} bitrate={} key-int-max={}", element, kbps, key_interval);
    if (element == "qsvh264enc") return fmt::format("qsvh264enc bitrate={} gop-size={}", kbps, key_interval);
    if (element == "vaapih264enc")
        return fmt::format("vaapih264enc bitrate={} keyframe-period={}", kbps, key_interval);
    if (element == "amfh264enc") return fmt::format("amfh264enc bitrate={} gop-size={}", kbps, key_interval);
    if (element == "mfh264enc")
        return fmt::format("mfh264enc bitrate={} gop-size={} low-latency=true", kbps, key_interval);
    // vtenc_h264, vtenc_h264_hw
    return fmt::format("{} bitrate={} max-keyframe-interval={} realtime=true", element, kbps, key_interval);
}

struct AudioCandidate {
    std::string_view element;
    // When false, the element is written without a bitrate and runs at its own default.
    bool takes_bitrate;
};
constexpr std::array<AudioCandidate, 6> audio_candidates{{
    {"fdkaacenc", true},
    {"avenc_aac", true},
    {"voaacenc", true},
    {"faac", true},
    {"mfaacenc", false},
    {"vtenc_aac", false},
}};

// Sample pairs of silence an AAC encoder puts before the first pushed sample: one AAC frame for the
// encoders measured here (avenc_aac, voaacenc) and the usual figure for the others.
constexpr std::uint64_t kAacPriming = 1024;
constexpr std::uint64_t kAppleAacPriming = 2112;

// Needles must be lower case, since error_key lowers the message before searching. Unused slots
// stay empty.
struct ErrorTest {
    std::array<std::string_view, 4> needles;
    std::string_view key;
};
// Tried in order; the first test with a matching needle decides.
constexpr std::array<ErrorTest, 5> error_tests{{
    {{"'publish' cmd failed", "connection closed remotely", "not authorized", ""}, "output.err.key_rejected"},
    {{"resolve", "name or service not known", "", ""}, "output.err.address"},
    {{"refused", "timed out", "unreachable", "failed to connect"}, "output.err.connect"},
    {{"encoder", "", "", ""}, "output.err.encoder"},
    {{"permission denied", "could not open file", "no space", ""}, "output.err.file"},
}};

}  // namespace

std::string_view encoder_name(Encoder encoder) {
    auto i = static_cast<std::size_t>(encoder);
    return i < encoder_names.size() ? encoder_names[i] : "Cpu";
}

std::optional<Encoder> encoder_from_name(std::string_view name) {
    // The match is exact and case-sensitive, and the table index is the enum value, as in
    // encoder_name.
    for (std::size_t i = 0; i < encoder_names.size(); ++i)
        if (encoder_names[i] == name) return static_cast<Encoder>(i);
    return std::nullopt;
}

bool gst_factory_exists(std::string_view factory) {
    if (!ensure_gst()) return false;
    // The C call needs a terminated string, which a view does not promise. GstPtr then drops the
    // reference the lookup returns.
    std::string name(factory);
    return GstPtr<GstElementFactory>(gst_element_factory_find(name.c_str())).get() != nullptr;
}

kelvra::Result<std::string> video_encoder(Encoder encoder, std::uint32_t fps, std::uint32_t bitrate_kbps,
                                          const FactoryExists& exists) {
    auto preferred = family(encoder);
    std::optional<std::string_view> chosen;
    for (auto element : preferred) {
        if (exists(element)) {
            chosen = element;
            break;
        }
    }
    if (!chosen) {
        // For the CPU choice this repeats the search that just failed, so it ends in the error and
        // the warning is logged only for a real change of family.
        for (auto element : cpu_family) {
            if (exists(element)) {
                chosen = element;
                break;
            }
        }
        if (!chosen) return kelvra::fail("no H.264 encoder installed");
        kelvra::log::get("kelvra_media::output")->warn("{} encoder not available, using {}", encoder, *chosen);
    }
    // One key frame every two seconds.
    std::uint32_t key_interval = fps + fps;
    return video_fragment(*chosen, bitrate_kbps, key_interval);
}

kelvra::Result<std::string> audio_encoder(const FactoryExists& exists) {
    for (const auto& c : audio_candidates) {
        if (!exists(c.element)) continue;
        if (c.takes_bitrate) return fmt::format("{} bitrate=160000", c.element);
        return std::string(c.element);
    }
    return kelvra::fail("no AAC encoder installed");
}

std::uint64_t audio_priming(std::string_view audio_fragment) {
    // With no space, find gives npos and the whole text is the name: "vtenc_aac" stays whole,
    // "faac bitrate=160000" becomes "faac".
    const auto name = audio_fragment.substr(0, audio_fragment.find(' '));
    if (name == "vtenc_aac") return kAppleAacPriming;
    return kAacPriming;
}

std::optional<std::string_view> error_key(std::string_view message) {
    std::string lower = kelvra::unicode::to_lower(message);
    for (const auto& test : error_tests) {
        for (auto needle : test.needles) {
            // An empty needle would be found in every message, so it is skipped. "Could not
            // resolve host: timed out" gives the address key, because that test comes before the
            // connect one.
            if (!needle.empty() && lower.find(needle) != std::string::npos) return test.key;
        }
    }
    return std::nullopt;
}

}  // namespace kelvra_media::output
