/*
 * Examines media files for tests, mostly by running ffprobe or ffmpeg and picking values out of
 * what they print. frame_at() shows how the parts combine: it probes the file, takes the size from
 * the video stream, has one frame decoded and checks its length against that size. mp4_boxes() and
 * band_energy() need no tool and work on the bytes or samples themselves. A failed tool shows up
 * as an empty or default result, without the reason.
 */
#include "kelvra/testing/media.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a tool printed (stdout and stderr together) when it succeeded.
std::optional<std::string> tool(const std::vector<std::string>& argv) {
    auto r = kelvra::process::run(argv, 30s, {.output = kelvra::process::Output::Capture});
    if (!r || !r->ok()) return std::nullopt;
    return r->output;
}

std::string arg(const fs::path& file) { return kelvra::platform::absolute_arg(file).string(); }

}  // namespace

std::optional<nlohmann::json> probe(const fs::path& file) {
    auto out = tool({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", arg(file)});
    if (!out) return std::nullopt;
    // ffprobe may print warnings before the JSON.
    auto brace = out->find('{');
    if (brace == std::string::npos) return std::nullopt;
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // turns into no result.
    auto j = nlohmann::json::parse(out->substr(brace), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// The pointer leads into the caller's JSON and is valid only as long as that lives. Of several
// streams of one type the first is taken.
const nlohmann::json* stream_of(const nlohmann::json& probe, std::string_view type) {
    if (!probe.contains("streams")) return nullptr;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

std::optional<double> duration(const fs::path& file) {
    auto p = probe(file);
    if (!p || !p->contains("format")) return std::nullopt;
    // ffprobe writes the duration as a JSON string, hence the conversion from text.
    const std::string d = (*p)["format"].value("duration", "");
    if (d.empty()) return std::nullopt;
    return std::stod(d);
}

std::map<std::string, long> packets(const fs::path& file) {
    std::map<std::string, long> counts;
    auto out = tool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=codec_type,nb_read_packets", "-of",
                     "csv=p=0", arg(file)});
    if (!out) return counts;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        auto comma = line.find(',');
        // Streams of the same type are added up: "audio,100" and "audio,50" give 150 for audio.
        if (comma != std::string::npos) counts[line.substr(0, comma)] += std::stol(line.substr(comma + 1));
    }
    return counts;
}

// Lists the types of the top-level boxes in file order, without looking inside them. A file that
// can't be opened or is cut short gives the boxes found so far.
std::vector<std::string> mp4_boxes(const fs::path& file) {
    std::vector<std::string> boxes;
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return boxes;
    std::uint64_t pos = 0;
    while (pos + 8 <= size) {
        unsigned char h[16];
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(h), 8)) break;
        // The header is a big-endian length, which counts the header too, and four letters of
        // type. Bytes 00 00 00 20 give 32, so the next box starts 32 bytes further on.
        std::uint64_t len = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
        boxes.emplace_back(reinterpret_cast<char*>(h + 4), 4);
        // Length 1 means that the real length follows the type as a 64-bit number.
        if (len == 1) {
            if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
            len = 0;
            for (int i = 8; i < 16; ++i) len = (len << 8) | h[i];
        } else if (len == 0) {
            break;  // the last box runs to the end of the file
        }
        // A box can't be shorter than its header; a 64-bit length of 0 would otherwise keep pos in
        // place for ever.
        if (len < 8) break;
        pos += len;
    }
    return boxes;
}

// Rows follow each other without padding, four bytes a pixel: in a picture 10 wide, (3, 2) starts
// at byte (2 * 10 + 3) * 4 = 92. x and y must lie inside the picture.
Rgba Picture::at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::optional<Picture> frame_at(const fs::path& file, double seconds) {
    auto p = probe(file);
    const nlohmann::json* video = p ? stream_of(*p, "video") : nullptr;
    if (!video) return std::nullopt;
    Picture pic;
    pic.width = video->value("width", 0u);
    pic.height = video->value("height", 0u);
    if (pic.width == 0 || pic.height == 0) return std::nullopt;
    const fs::path raw = temp_dir("frame") / "frame.rgba";
    if (!tool({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-ss", fmt::format("{}", seconds), "-i", arg(file),
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", arg(raw)}))
        return std::nullopt;
    auto bytes = kelvra::files::read_all(raw);
    // The bytes are in memory by now, so the temporary folder can go.
    fs::remove_all(raw.parent_path());
    // Catches a missing or partial frame: 640x360 must give exactly 921600 bytes.
    if (!bytes || bytes->size() != std::size_t{pic.width} * pic.height * 4) return std::nullopt;
    pic.rgba.assign(bytes->begin(), bytes->end());
    return pic;
}

// With hz above 0 a narrow band-pass comes first, so just sound near that pitch counts; Q 20 makes
// the band about 50 Hz wide at 1000 Hz.
Volume volume(const fs::path& file, double from, double secs, int hz) {
    const std::string filter = hz > 0 ? fmt::format("bandpass=f={}:width_type=q:w=20,volumedetect", hz) : "volumedetect";
    Volume v;
    // volumedetect reports through ffmpeg's log at info level, so the log level must not be
    // lowered here.
    auto out = tool({"ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-ss", fmt::format("{}", from), "-t",
                     fmt::format("{}", secs), "-i", arg(file), "-af", filter, "-f", "null", "-"});
    if (!out) return v;
    auto number_after = [&](std::string_view key) {
        auto at = out->find(key);
        // -1000 dB stands for a figure that was not printed. stod stops at the unit, so "-20.5 dB"
        // gives -20.5.
        return at == std::string::npos ? -1000.0 : std::stod(out->substr(at + key.size()));
    };
    v.mean_db = number_after("mean_volume: ");
    v.max_db = number_after("max_volume: ");
    return v;
}

// Goertzel's algorithm: measures one frequency in the first channel without a full transform.
// Dividing by n squared makes the result independent of the length; a sine of amplitude 0.5 at hz
// gives about 0.5 * 0.5 / 4 = 0.0625.
double band_energy(const std::vector<float>& interleaved, unsigned channels, double rate, double hz) {
    if (channels == 0 || interleaved.size() < channels) return 0.0;
    const std::size_t n = interleaved.size() / channels;
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = interleaved[i * channels] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return power / (static_cast<double>(n) * static_cast<double>(n));
}

}  // namespace kelvra::testing
