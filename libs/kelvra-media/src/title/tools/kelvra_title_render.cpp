// kelvra-title-render: draws a template file or a built-in preset at one moment of its animations and
// writes it as a PNG, so people can look at what the renderer makes.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kelvra/core/log.hpp"
#include "kelvra/media/template/clock_state.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/media/title/timeline.hpp"

namespace {

using namespace kelvra_media;

// Text after "preset:" is a number counted from 1; any other source is taken as a file path. A
// file whose own name begins with that prefix can be reached by putting ./ in front.
kelvra::Result<tmpl::Template> load_template(const std::string& source) {
    constexpr std::string_view prefix = "preset:";
    if (source.starts_with(prefix)) {
        const std::string_view digits = std::string_view(source).substr(prefix.size());
        unsigned n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        const std::vector<title::Preset> all = title::presets();
        // from_chars stops at the first character that is no digit, so the end pointer must be
        // compared as well: "3x" would otherwise pass as 3. Signs, an empty number and values too
        // large for unsigned are refused too.
        if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > all.size())
            return kelvra::failf("no preset {:?}; presets are numbered 1 to {}", std::string(digits), all.size());
        return all[n - 1].tmpl;
    }
    auto loaded = tmpl::Template::load(source);
    if (!loaded) return std::unexpected(std::move(loaded.error()).context(fmt::format("cannot read {}", source)));
    return loaded;
}

// Splits at the first x, so "1280x720" gives 1280 and 720. Text without an x ends in the same
// error as a bad number.
kelvra::Result<std::pair<std::uint32_t, std::uint32_t>> parse_size(const std::string& text) {
    const auto x = text.find('x');
    std::uint32_t w = 0, h = 0;
    if (x != std::string::npos) {
        auto [e1, c1] = std::from_chars(text.data(), text.data() + x, w);
        auto [e2, c2] = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
        // Both numbers must fill their side completely: "1280 x720" stops at the space and "1x2x3"
        // at the second x, so both are refused.
        if (c1 == std::errc{} && c2 == std::errc{} && e1 == text.data() + x && e2 == text.data() + text.size() &&
            w >= 1 && h >= 1 && w <= 16384 && h <= 16384)
            return std::pair{w, h};
    }
    return kelvra::failf("bad size {:?}: expected WIDTHxHEIGHT, each side 1 to 16384", text);
}

}  // namespace

// Exits with 2 for a bad size or field value, 1 when the template cannot be loaded or the PNG
// cannot be written, and 0 on success.
int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    CLI::App app{"Draws a title template or a built-in preset into a PNG file"};
    std::string source, output, size = "1920x1080";
    std::optional<float> in, out;
    std::optional<std::int64_t> now;
    std::vector<std::string> values;
    app.add_option("template", source, "template file, or preset:N for built-in preset N (1 to 10)")->required();
    app.add_option("output", output, "PNG file to write")->required();
    app.add_option("--size", size, "output size WIDTHxHEIGHT")->capture_default_str();
    app.add_option("--in", in, "seconds since the title was taken (its in-animations)");
    app.add_option("--out", out, "seconds since the title was taken off (its out-animations)");
    app.add_option("--now", now, "wall-clock time for clocks, milliseconds since 1970 (default: now)");
    app.add_option("--value", values, "field value NAME=TEXT (repeatable)");
    // The macro returns from main by itself on a parse error, and also after printing the help
    // text.
    CLI11_PARSE(app, argc, argv);

    auto dims = parse_size(size);
    if (!dims) {
        std::fprintf(stderr, "kelvra-title-render: %s\n", dims.error().text().c_str());
        return 2;
    }
    tmpl::FieldValues field_values;
    for (const std::string& v : values) {
        const auto eq = v.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "kelvra-title-render: bad --value %s: expected NAME=TEXT\n", v.c_str());
            return 2;
        }
        // Splits at the first '=', so TEXT may contain more of them: "A=b=c" sets A to "b=c", and
        // "A=" sets it to empty text. A repeated name keeps its last value.
        field_values.insert_or_assign(v.substr(0, eq), v.substr(eq + 1));
    }
    auto tmpl = load_template(source);
    if (!tmpl) {
        std::fprintf(stderr, "kelvra-title-render: %s\n", tmpl.error().text().c_str());
        return 1;
    }
    // Without --in and --out both times stay unset and the layers are drawn at rest. If both are
    // given, the out animation is the one shown.
    const title::TimelineState timeline{in, out, now.value_or(tmpl::now_ms())};
    const frame::Frame picture = title::render_timeline(*tmpl, field_values, dims->first, dims->second, timeline);
    if (auto written = picture::write_png(output, picture); !written) {
        std::fprintf(stderr, "kelvra-title-render: cannot write %s: %s\n", output.c_str(),
                     written.error().text().c_str());
        return 1;
    }
    return 0;
}
