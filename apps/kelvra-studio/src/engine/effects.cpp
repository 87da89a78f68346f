/*
 * Applies an input's picture effects on the CPU, on 8-bit pixels of four channels with alpha last.
 * `apply` builds a new frame and runs the steps in a fixed order: view, colour correction with the
 * LUT, blur, then chroma key, each working on the bytes the one before it left. Settings are first
 * turned into small plans, so the row loops do no per-frame work again. Rows, or stripes of
 * columns in the vertical blur, are handed to for_each_row and write separate parts of the
 * picture. LUT tables come from .cube text through a cache that also remembers failures.
 */
#include "engine/effects.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/core/unicode.hpp"
#include "kelvra/media/frame/rows.hpp"

namespace kelvra_1::engine::effects {

namespace {

using kelvra_media::frame::for_each_row;

constexpr std::string_view kLogTarget = "kelvra_1::engine::effects";
constexpr std::string_view kNotALut = "not a 3D .cube LUT";
// Past this, size³ stops being a sane table and could wrap around to match the entry count.
constexpr std::uint64_t kMaxLutSize = 256;
// A .cube file of the largest table in plain decimal text stays below this.
constexpr std::size_t kMaxLutFileBytes = std::size_t{256} << 20;
// Columns handled together by one worker in a vertical blur pass: 64 bytes a row, and a copy of the
// stripe (height × 64 bytes) that stays in the worker's cache.
constexpr std::uint32_t kColumnStripe = 16;

// A fixed ASCII set: unlike std::isspace it does not depend on the locale and is defined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes the whole text or fails. std::from_chars knows no leading plus, so one is removed first,
// and it reads no minus into an unsigned value, so "-5" is invalid.
kelvra::Result<std::uint64_t> parse_unsigned(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On overflow from_chars still moves `end` past the digits, so a plain number that is too
    // large gets through this test and receives the message of its own below.
    if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
        return kelvra::failf("invalid unsigned integer \"{}\"", text);
    if (ec == std::errc::result_out_of_range) return kelvra::failf("unsigned integer \"{}\" is too large", text);
    return value;
}

std::optional<float> parse_float(std::string_view token) {
    // A plus followed by another sign stays in place, so "+-1" fails instead of being read as -1.
    if (token.starts_with('+') && token.size() > 1 && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    float value = 0.0f;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// Float to byte: truncates toward zero; NaN and negatives give 0, values past 255 give 255.
std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

float clamp01(float c) {
    if (!(c > 0.0f)) return 0.0f;  // NaN too
    return c < 1.0f ? c : 1.0f;
}

// Saturating float to size: negatives and NaN give 0.
std::int64_t to_index(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 9.0e18f) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// ---- view

void view_pass(const Frame& src, std::vector<std::uint8_t>& out, const View& v) {
    // Draws the visible window of the source into the part of the frame left by the crop, taking
    // the nearest source pixel toward the top left. Crop is ordered left, top, right, bottom. The
    // output starts as zeros, so the cropped border ends up with alpha 0.
    const std::uint32_t W = src.width, H = src.height;
    const float cl = std::clamp(v.crop[0], 0.0f, 0.49f), ct = std::clamp(v.crop[1], 0.0f, 0.49f);
    const float cr = std::clamp(v.crop[2], 0.0f, 0.49f), cb = std::clamp(v.crop[3], 0.0f, 0.49f);
    // s is the side of the window as a fraction of the picture, at most 1. Zoom 2 centred on x =
    // 0.5 gives s = 0.5 and ox = 0.25; the clamp of the offset keeps the window inside the picture
    // when x or y lies near an edge.
    const float s = std::min(1.0f / std::max(v.zoom, 1.0f), 1.0f);
    const float ox = std::clamp(v.x - s / 2.0f, 0.0f, 1.0f - s);
    const float oy = std::clamp(v.y - s / 2.0f, 0.0f, 1.0f - s);
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const std::int64_t X0 = to_index(cl * fw), X1 = std::min<std::int64_t>(to_index((1.0f - cr) * fw), W);
    const std::int64_t Y0 = to_index(ct * fh), Y1 = std::min<std::int64_t>(to_index((1.0f - cb) * fh), H);
    // The crop is scaled by s here, so it trims the zoomed view without shifting what remains.
    // With 1920 columns, zoom 2, x = 0.5 and a left crop of 0.1, column 192 reads source column
    // 576, the same one it reads without the crop.
    const float sx0 = (s * cl + ox) * fw, sy0 = (s * ct + oy) * fh;
    const float sw = std::max((ox + s - s * cr) * fw - sx0, 1.0f);
    const float sh = std::max((oy + s - s * cb) * fh - sy0, 1.0f);
    const double spanx = static_cast<double>(std::max<std::int64_t>(X1 - X0, 1));
    const double spany = static_cast<double>(std::max<std::int64_t>(Y1 - Y0, 1));

    out.assign(src.data.size(), 0);
    // A very small picture can lose its whole area to the crop, for example one column with a
    // right crop of 0.49; it then stays fully zero.
    if (X1 <= X0 || Y1 <= Y0) return;
    // The source column of every destination column is the same on every row: map them once.
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(X1 - X0));
    for (std::int64_t x = X0; x < X1; ++x) {
        const double at = static_cast<double>(x - X0) * sw / spanx + sx0;
        columns[static_cast<std::size_t>(x - X0)] =
            static_cast<std::uint32_t>(std::min<std::int64_t>(at > 0 ? static_cast<std::int64_t>(at) : 0, W - 1));
    }
    const std::size_t row_bytes = src.row_bytes();
    for_each_row(static_cast<std::size_t>(Y1 - Y0), [&](std::size_t i) {
        const std::int64_t y = Y0 + static_cast<std::int64_t>(i);
        const double at = static_cast<double>(y - Y0) * sh / spany + sy0;
        const auto sy = std::min<std::int64_t>(at > 0 ? static_cast<std::int64_t>(at) : 0, H - 1);
        const std::uint8_t* in = src.data.data() + static_cast<std::size_t>(sy) * row_bytes;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(X0) * 4;
        for (std::uint32_t sx : columns) {
            std::copy_n(in + std::size_t{sx} * 4, 4, o);
            o += 4;
        }
    });
}

// ---- colour correction and LUT

struct ColorPlan {
    bool correct = false;
    float gain[3]{};
    float saturation = 1.0f, contrast = 1.0f, brightness = 0.0f;
    float exponent = 1.0f;
    const Lut* lut = nullptr;
};

// Blends the eight table entries around the colour by their distance on each axis. The red index
// runs fastest in the table, then green, then blue. The size must be at least 2, which Lut::parse
// ensures for the tables it returns.
void lut_lookup(const Lut& lut, float& r, float& g, float& b) {
    const std::uint32_t N = lut.size;
    const float scale = static_cast<float>(N - 1);
    auto cell = [&](float c, std::uint32_t& i, float& t) {
        const float f = clamp01(c) * scale;
        // The cap at N - 2 keeps the upper neighbour inside the table: with N = 33 an input of 1
        // gives f = 32, so i = 31 and t = 1, which puts the full weight on entry 32.
        i = std::min(static_cast<std::uint32_t>(f), N - 2);  // f >= 0, so truncation is floor
        t = f - static_cast<float>(i);
    };
    std::uint32_t i, j, k;
    float t, u, v;
    cell(r, i, t);
    cell(g, j, u);
    cell(b, k, v);
    float acc[3]{0.0f, 0.0f, 0.0f};
    for (std::uint32_t dk = 0; dk < 2; ++dk)
        for (std::uint32_t dj = 0; dj < 2; ++dj)
            for (std::uint32_t di = 0; di < 2; ++di) {
                const float w = (di ? t : 1.0f - t) * (dj ? u : 1.0f - u) * (dk ? v : 1.0f - v);
                const auto& e = lut.data[(i + di) + std::size_t{N} * ((j + dj) + std::size_t{N} * (k + dk))];
                acc[0] += w * e[0];
                acc[1] += w * e[1];
                acc[2] += w * e[2];
            }
    r = acc[0];
    g = acc[1];
    b = acc[2];
}

void color_row(std::uint8_t* px, std::uint32_t width, const ColorPlan& p) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
        float c[3] = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
        if (p.correct) {
            c[0] *= p.gain[0];
            c[1] *= p.gain[1];
            c[2] *= p.gain[2];
            // Luma with the Rec. 709 weights, taken after the gains and before any channel
            // changes, so the three channels are pulled toward or away from the same grey.
            const float Y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            for (float& ch : c) {
                // Saturation scales the distance from luma, contrast the distance from mid grey,
                // and brightness is added last. With saturation 1, contrast 2 and brightness 0, a
                // channel at 0.6 becomes 0.7.
                ch = ((ch - Y) * p.saturation + Y - 0.5f) * p.contrast + 0.5f + p.brightness;
                // The clamp has to come before std::pow, which gives NaN for a negative base with
                // a fractional exponent.
                ch = clamp01(ch);
                if (p.exponent != 1.0f) ch = std::pow(ch, p.exponent);
            }
        }
        if (p.lut) lut_lookup(*p.lut, c[0], c[1], c[2]);
        // Adding 0.5 turns the truncation of to_byte into rounding, so a colour left as it was
        // returns to its old byte. Alpha is not written.
        for (int i = 0; i < 3; ++i) px[i] = to_byte(clamp01(c[i]) * 255.0f + 0.5f);
    }
}

// ---- chroma key

struct KeyPlan {
    float key_cb = 0.0f, key_cr = 0.0f, range = 0.0f, soft = 1.0f, spill = 0.0f;
    int spill_channel = 1;
};

// Scales alpha by how far the pixel's colour is from the key, measured in the Cb/Cr plane so that
// brightness alone does not matter.
void chroma_row(std::uint8_t* px, std::uint32_t width, const KeyPlan& k) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
        const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f;
        const float cb = -0.1146f * r - 0.3854f * g + 0.5f * b;
        const float cr = 0.5f * r - 0.4542f * g - 0.0458f * b;
        const float d = std::sqrt((cb - k.key_cb) * (cb - k.key_cb) + (cr - k.key_cr) * (cr - k.key_cr));
        // m is 0 up to `range`, rises over `soft` and is 1 beyond. With range 0.16 and soft 0.04,
        // a distance of 0.18 gives m = 0.5. `soft` must be above 0, which the clamp of the
        // smoothness in `apply` provides.
        const float m = clamp01((d - k.range) / k.soft);
        px[3] = to_byte(std::clamp(px[3] * m, 0.0f, 255.0f));
        if (m > 0.0f && k.spill > 0.0f) {
            const float c[3] = {r, g, b};
            float e = c[k.spill_channel];
            // f is the mean of the two other channels, the level toward which an excess in the
            // spill channel is pulled. The pull weakens from nearly the full `spill` at the key's
            // edge to half of it where m is 1: with spill 1, e = 0.8 and f = 0.4 there, e drops to
            // 0.6.
            const float f = (r + g + b - e) / 2.0f;
            // Only the spill channel can change; the other two keep their bytes exactly.
            if (e > f) {
                e = e - (1.0f - 0.5f * m) * k.spill * (e - f);
                px[k.spill_channel] = to_byte(clamp01(e) * 255.0f);
            }
        }
    }
}

// ---- blur

// One line of a box pass: n samples `stride` bytes apart, per channel, from `in` to `out`. The general
// form, for radii too large for the divider below.
void box_line(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
              std::uint32_t n, std::uint32_t r) {
    const std::uint64_t R = r;
    // n must be at least 1, or this wraps around; box_pass turns away empty pictures before
    // getting here.
    const std::uint64_t last = n - 1;
    const std::uint64_t div = 2 * R + 1;
    for (int ch = 0; ch < 4; ++ch) {
        auto at = [&](std::uint64_t i) -> std::int64_t { return in[i * in_stride + ch]; };
        // Positions -r ... r clamped to the line, counted in closed form so any radius costs the same.
        std::int64_t sum = static_cast<std::int64_t>(R + 1) * at(0);
        const std::uint64_t inside = std::min(R, last);
        for (std::uint64_t p = 1; p <= inside; ++p) sum += at(p);
        if (R > last) sum += static_cast<std::int64_t>(R - last) * at(last);
        for (std::uint64_t j = 0; j < n; ++j) {
            // Writes the mean, then slides the window: the sample entering on the right is added
            // and the one leaving on the left removed, both clamped to the line. For samples 10,
            // 20, 30 with r = 1 the sums are 40, 60 and 80, and the results 13, 20 and 26. `in`
            // must not overlap `out`, since samples behind j are still read.
            out[j * out_stride + ch] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(sum) / div);
            sum += at(std::min(j + R + 1, last)) - at(j > R ? j - R : 0);
        }
    }
}

// floor(n / d) for every box sum n ≤ 255·d by one multiply and shift, with m = ceil(2^Shift / d): the
// error n·(m − 2^Shift/d)/2^Shift stays below 1/d, so the floor is exact, while 255·d² < 2^Shift.
template <typename Sum, int Shift>
struct Divider {
    // For d = 3 and a shift of 32, m is 1431655766, and a sum of 80 gives 26, the same as 80 / 3
    // in integers.
    std::uint64_t m;
    explicit Divider(std::uint64_t d) : m(((std::uint64_t{1} << Shift) + d - 1) / d) {}
    std::uint8_t operator()(Sum n) const { return static_cast<std::uint8_t>((std::uint64_t{n} * m) >> Shift); }
};
// 255·4095² < 2^32 and 255·(2^20)² < 2^48.
constexpr std::uint64_t kSmallDivisor = 4095;
constexpr std::uint64_t kLargeDivisor = std::uint64_t{1} << 20;

// `lanes` interleaved running sums over n samples, `stride` bytes apart in `in` and `out`: lane l of
// sample j is in[j * stride + l]. Every lane gives what box_line gives for its channel.
template <typename Sum, int Shift>
void box_lanes(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
               std::uint32_t n, std::size_t lanes, std::uint32_t r) {
    const Divider<Sum, Shift> div(2 * std::uint64_t{r} + 1);
    const std::uint64_t R = r;
    const std::uint64_t last = n - 1;
    // Room for one full stripe of 16 pixels with four channels, so `lanes` may not exceed 64.
    Sum sums[4 * kColumnStripe];
    // The first window, centred on sample 0, holds that sample R + 1 times: once for itself and R
    // times for the positions left of the line.
    for (std::size_t l = 0; l < lanes; ++l) sums[l] = static_cast<Sum>((R + 1) * in[l]);
    const std::uint64_t inside = std::min(R, last);
    for (std::uint64_t p = 1; p <= inside; ++p) {
        const std::uint8_t* row = in + p * in_stride;
        for (std::size_t l = 0; l < lanes; ++l) sums[l] += row[l];
    }
    if (R > last) {
        const std::uint8_t* row = in + last * in_stride;
        for (std::size_t l = 0; l < lanes; ++l) sums[l] += static_cast<Sum>((R - last) * row[l]);
    }
    for (std::uint64_t j = 0; j < n; ++j) {
        std::uint8_t* o = out + j * out_stride;
        const std::uint8_t* add = in + std::min(j + R + 1, last) * in_stride;
        const std::uint8_t* sub = in + (j > R ? j - R : 0) * in_stride;
        for (std::size_t l = 0; l < lanes; ++l) {
            o[l] = div(sums[l]);
            sums[l] = sums[l] + add[l] - sub[l];
        }
    }
}

// One horizontal line of 4-byte pixels, or one vertical stripe of up to kColumnStripe pixels.
void box_block(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
               std::uint32_t n, std::size_t lanes, std::uint32_t r) {
    // Picks the narrowest arithmetic that is still exact. Radii up to 2047 give d up to 4095 and
    // use 32-bit sums; larger ones up to 524287 use 64-bit sums, and beyond that each pixel column
    // goes through box_line with a real division.
    const std::uint64_t d = 2 * std::uint64_t{r} + 1;
    if (d <= kSmallDivisor) {
        box_lanes<std::uint32_t, 32>(in, in_stride, out, out_stride, n, lanes, r);
    } else if (d < kLargeDivisor) {
        box_lanes<std::uint64_t, 48>(in, in_stride, out, out_stride, n, lanes, r);
    } else {
        for (std::size_t px = 0; px < lanes / 4; ++px)
            box_line(in + px * 4, in_stride, out + px * 4, out_stride, n, r);
    }
}

}  // namespace

// ---- Lut

kelvra::Result<Lut> Lut::parse(std::string_view text) {
    // Reads line by line and checks the entry count only at the end, so the size line may stand
    // before or after the table, and a later size line replaces an earlier one.
    std::uint64_t size = 0;
    std::vector<std::array<float, 3>> entries;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("LUT_3D_SIZE")) {
            size = KELVRA_TRY(parse_unsigned(trim(line.substr(11))));
            continue;
        }
        // Other keyword lines, such as TITLE or DOMAIN_MIN, are passed over, and their values are
        // not used.
        if (is_ascii_letter(line.front())) continue;
        float numbers[3];
        std::size_t count = 0;
        while (!line.empty()) {
            std::size_t end = 0;
            while (end < line.size() && !is_space(line[end])) ++end;
            // Tokens that are not numbers are not counted. Numbers past the third are counted but
            // not stored, so a line with four of them is dropped below instead of being cut to
            // three.
            if (auto f = parse_float(line.substr(0, end))) {
                if (count < 3) numbers[count] = *f;
                ++count;
            }
            line = trim(line.substr(end));
        }
        if (count == 3) entries.push_back({numbers[0], numbers[1], numbers[2]});
    }
    // The bound on size is tested before the product is formed, so the cube cannot overflow. A
    // size of 2 needs exactly 8 entries, one of 33 needs 35937.
    if (size < 2 || size > kMaxLutSize || entries.size() != size * size * size) return kelvra::fail(std::string(kNotALut));
    return Lut{static_cast<std::uint32_t>(size), std::move(entries)};
}

std::shared_ptr<const Lut> LutCache::get(const std::filesystem::path& path) {
    if (auto it = entries.find(path); it != entries.end()) return it->second;
    // The lambda brings read, encoding and parse errors together in one result, so there is a
    // single place that logs them.
    auto loaded = [&]() -> kelvra::Result<Lut> {
        auto text = KELVRA_TRY(kelvra::files::read_all(path, kMaxLutFileBytes));
        if (!kelvra::unicode::valid_utf8(text)) return kelvra::fail("the file is not valid UTF-8 text");
        return Lut::parse(text);
    }();
    std::shared_ptr<const Lut> lut;
    if (loaded)
        lut = std::make_shared<const Lut>(std::move(*loaded));
    else
        kelvra::log::get(kLogTarget)->warn("LUT {}: {}", path.string(), loaded.error().text());
    // A failure is stored as a null pointer too. A bad file is therefore read and logged once, not
    // on every frame, and a file changed on disk is not read again while its entry stays.
    entries.emplace(path, lut);
    return lut;
}

// ---- blur

std::uint32_t blur_radius(float blur, std::uint32_t height) {
    // The setting counts in pixels of a 1080-line picture, so the blur looks alike at any size: 10
    // gives a radius of 20 at 2160 lines and 5 at 540.
    const double r = std::round(static_cast<double>(blur) * height / 1080.0);
    // Written as a negation so that NaN also ends up at the smallest radius, 1.
    if (!(r >= 1.0)) return 1;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

void box_pass(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::uint32_t radius,
              Direction direction) {
    // A buffer that does not match the stated size is left untouched, as the loops below index it
    // by width and height alone.
    if (width == 0 || height == 0 || pixels.size() != Frame::byte_len(width, height)) return;
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (direction == Direction::Horizontal) {
        // Each row reads a copy of itself, so the sums never see bytes already written.
        for_each_row(height, [&](std::size_t y) {
            // One buffer for each thread, which keeps its capacity from row to row, so rows of
            // equal width do not allocate again.
            thread_local std::vector<std::uint8_t> line;
            std::uint8_t* row = pixels.data() + y * row_bytes;
            line.assign(row, row + row_bytes);
            // Pixels are the samples; each pixel's four channels are four lanes.
            box_block(line.data(), 4, row, 4, width, 4, radius);
        });
        return;
    }
    // Columns in stripes: each worker copies its stripe, then runs every column of it side by side.
    const std::size_t stripes = (width + kColumnStripe - 1) / kColumnStripe;
    for_each_row(stripes, [&](std::size_t s) {
        const std::size_t first = s * kColumnStripe;
        const std::size_t lanes = (std::min<std::size_t>(first + kColumnStripe, width) - first) * 4;
        thread_local std::vector<std::uint8_t> stripe;
        stripe.resize(lanes * height);
        std::uint8_t* column = pixels.data() + first * 4;
        // Packs the stripe's rows tightly, `lanes` bytes apart, while the result goes back at the
        // picture's own row distance.
        for (std::size_t y = 0; y < height; ++y) std::memcpy(stripe.data() + y * lanes, column + y * row_bytes, lanes);
        box_block(stripe.data(), lanes, column, row_bytes, height, lanes, radius);
    });
}

// ---- apply

Frame apply(const Frame& frame, const Effects& fx, LutCache& luts) {
    // An empty frame goes back as it is, since the steps below subtract 1 from width and height.
    if (frame.empty()) return frame;
    const std::uint32_t W = frame.width, H = frame.height;
    const std::size_t row_bytes = frame.row_bytes();

    Frame out;
    out.width = W;
    out.height = H;
    if (fx.view.is_identity())
        out.data = frame.data;
    else
        view_pass(frame, out.data, fx.view);

    ColorPlan plan;
    // Holds the table alive while `plan` carries only a raw pointer to it. A LUT that failed to
    // load is null here, and the lookup is then skipped.
    std::shared_ptr<const Lut> lut;
    if (fx.lut) lut = luts.get(*fx.lut);
    plan.lut = lut.get();
    plan.correct = fx.color.enabled;
    if (plan.correct || plan.lut) {
        const auto& c = fx.color;
        std::copy(c.gain.begin(), c.gain.end(), plan.gain);
        plan.saturation = c.saturation;
        plan.contrast = c.contrast;
        plan.brightness = c.brightness;
        // The floor on gamma avoids a division by zero and caps the exponent at about 20. Gamma 2
        // gives 0.5, which lifts the mid tones.
        plan.exponent = 1.0f / std::max(c.gamma, 0.05f);
        for_each_row(H, [&](std::size_t y) { color_row(out.data.data() + y * row_bytes, W, plan); });
    }

    if (fx.blur > 0.5f) {
        const std::uint32_t r = blur_radius(fx.blur, H);
        // Three box blurs in a row come close to a Gaussian, at a cost per pixel that hardly
        // depends on the radius.
        for (int i = 0; i < 3; ++i) {
            box_pass(out.data, W, H, r, Direction::Horizontal);
            box_pass(out.data, W, H, r, Direction::Vertical);
        }
    }

    // Keying comes after the blur, so it compares the blurred colours, and the alpha it writes is
    // not softened again.
    if (fx.chroma.enabled) {
        const auto& ck = fx.chroma;
        const float kr = ck.color[0] / 255.0f, kg = ck.color[1] / 255.0f, kb = ck.color[2] / 255.0f;
        KeyPlan k;
        // The key colour goes through the same weights as the pixels in chroma_row; the two must
        // stay equal, or the key's own colour would no longer have distance 0.
        k.key_cb = -0.1146f * kr - 0.3854f * kg + 0.5f * kb;
        k.key_cr = 0.5f * kr - 0.4542f * kg - 0.0458f * kb;
        k.range = 0.4f * std::clamp(ck.similarity, 0.0f, 1.0f);
        k.soft = 0.3f * std::clamp(ck.smoothness, 0.001f, 1.0f);
        k.spill = ck.spill;
        // Spill is taken out of green or blue, whichever is stronger in the key colour, with a tie
        // going to green.
        k.spill_channel = kg >= kb ? 1 : 2;
        for_each_row(H, [&](std::size_t y) { chroma_row(out.data.data() + y * row_bytes, W, k); });
    }
    return out;
}

}  // namespace kelvra_1::engine::effects
