#pragma once
// What the output commands start: the settings record each kind of output gets, and the names of the
// files recordings are written to.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "kelvra/media/output/output.hpp"
#include "model/config.hpp"
#include "settings/app_settings.hpp"

namespace kelvra_1::outputs {

namespace output = kelvra_media::output;

// Recordings never go below this; LiveLAN, the virtual camera and NDI never above that.
inline constexpr std::uint32_t kMinRecordKbps = 8000;
inline constexpr std::uint32_t kMaxExtraKbps = 3000;

enum class Use : std::uint8_t { Recording, Stream, Extra };

// The canvas's size and rate with the settings' encoder, and the bitrate and delay of that use.
output::OutputSettings settings_for(Use use, const settings::AppSettings& settings, engine::VideoSettings canvas);

// The local time as "%Y-%m-%d_%H-%M-%S".
std::string timestamp(std::chrono::system_clock::time_point at);

// "kelvra-{stamp}.mp4" or ".mkv".
std::string record_name(std::string_view stamp, output::Container container);
// "kelvra-{stamp}-{safe name}.mp4".
std::string input_record_name(std::string_view stamp, std::string_view input_name);
// Every character that is neither a letter, a number nor "-" becomes "_".
std::string safe_name(std::string_view name);

// `wanted` itself when no file is there and this start has not used it yet, else the first free name
// with "-2", "-3", … before the extension. The name returned is added to `used`.
std::filesystem::path unused_path(const std::filesystem::path& wanted, std::set<std::filesystem::path>& used);

// The host of a stream address as the bottom bar shows it: after the first "://" (up to a second one),
// up to the first ":" or "/".
std::string stream_host(std::string_view url);

}  // namespace kelvra_1::outputs
