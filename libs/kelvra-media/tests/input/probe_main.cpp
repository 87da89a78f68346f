// kelvra-media-probe: runs one input from its source-kind JSON and reads it the way the studio's mixer
// does, then reports what it saw as one JSON line. Test rig only.
//
//   kelvra-media-probe --kind '"TestPattern"' --size 1280x720 --ms 1500 --png out.png
//   kelvra-media-probe --kind '{"File":["/tmp/a.mp4",false]}' --play-at 200 --step 600:1 --step 900:-1
//   kelvra-media-probe --list Video/Source          names of the devices of a class, one a line
//   kelvra-media-probe --match "Studio Cam 4K Pro"  the microphone that goes with a camera

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "kelvra/core/log.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace {

using namespace kelvra_media::input;

struct Report {
    std::optional<std::string> error;
    bool has_audio = false;
    std::optional<std::array<std::uint32_t, 2>> frame;  // width, height of the newest picture
    std::uint64_t item = 0;
    std::uint64_t item_count = 0;
    std::array<float, 2> peaks{};  // the largest left and right peaks over every read
    std::uint32_t finished = 0;    // end notices taken
    bool playing = false;
};

struct Cue {
    int at_ms = 0;
    std::int32_t step = 0;
};

}  // namespace

template <>
struct kelvra::json::Record<Report> {
    static constexpr std::string_view name = "struct Report";
    static constexpr auto fields = std::tuple{
        field("error", &Report::error),         field("has_audio", &Report::has_audio),
        field("frame", &Report::frame),         field("item", &Report::item),
        field("item_count", &Report::item_count), field("peaks", &Report::peaks),
        field("finished", &Report::finished),   field("playing", &Report::playing)};
};

int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    CLI::App app{"Runs one input and reports what it delivers."};
    std::string kind_json, size = "1280x720", png;
    int ms = 1000, play_at = -1;
    std::vector<std::string> steps;
    std::optional<std::string> list_class, match_camera;
    auto* kind_opt = app.add_option("--kind", kind_json, "source kind as JSON");
    auto* list_opt = app.add_option("--list", list_class, "print the devices of a class (Video/Source, Audio/Source)");
    auto* match_opt = app.add_option("--match", match_camera, "print the microphone that best matches a camera name");
    kind_opt->excludes(list_opt, match_opt);
    list_opt->excludes(match_opt);
    app.add_option("--size", size, "picture size WxH");
    app.add_option("--ms", ms, "how long to read the input");
    app.add_option("--play-at", play_at, "call play after this many ms");
    app.add_option("--step", steps, "MS:N, step by N after MS ms (repeatable)");
    app.add_option("--png", png, "save the newest picture here at the end");
    CLI11_PARSE(app, argc, argv);

    if (kind_opt->count() == 0 && !list_class && !match_camera) {
        std::fprintf(stderr, "one of --kind, --list or --match is needed\n");
        return 2;
    }
    if (list_class || match_camera) {
        gst_init(nullptr, nullptr);
        // The monitor starts in the background; a person asking right away still gets the devices.
        namespace devices = kelvra_media::input::devices;
        if (!devices::wait_ready(std::chrono::seconds(10))) {
            std::fprintf(stderr, "the device monitor did not start\n");
            return 1;
        }
        if (list_class) {
            for (const auto& name : devices::list(*list_class)) std::printf("%s\n", name.c_str());
            return 0;
        }
        auto mic = devices::matching_microphone(*match_camera);
        if (!mic) {
            std::fprintf(stderr, "no microphone matches %s\n", match_camera->c_str());
            return 1;
        }
        std::printf("%s\n", mic->c_str());
        return 0;
    }

    auto kind = kelvra::json::read<SourceKind>(kind_json);
    if (!kind) {
        std::fprintf(stderr, "kind: %s\n", kind.error().text().c_str());
        return 2;
    }
    unsigned w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2) {
        std::fprintf(stderr, "size: expected WxH\n");
        return 2;
    }
    std::vector<Cue> cues;
    for (const auto& s : steps) {
        Cue c;
        if (std::sscanf(s.c_str(), "%d:%d", &c.at_ms, &c.step) != 2) {
            std::fprintf(stderr, "step: expected MS:N\n");
            return 2;
        }
        cues.push_back(c);
    }

    Report report;
    {
        auto input = InputRuntime::start(*kind, w, h);
        const auto begin = std::chrono::steady_clock::now();
        // One tick's worth of sound at 30 frames a second.
        std::vector<float> mix(48000 / 30 * 2);
        bool played = false;
        std::size_t next_cue = 0;
        for (auto tick = begin;; tick += std::chrono::milliseconds(33)) {
            std::this_thread::sleep_until(tick);
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
            if (elapsed >= ms) break;
            if (!played && play_at >= 0 && elapsed >= play_at) {
                input->play();
                played = true;
            }
            while (next_cue < cues.size() && elapsed >= cues[next_cue].at_ms) input->step(cues[next_cue++].step);

            auto frame = input->newest_frame();
            if (input->take_finished()) ++report.finished;
            std::fill(mix.begin(), mix.end(), 0.0f);
            auto [l, r] = input->mix_into(mix, 1.0f);
            report.peaks[0] = std::max(report.peaks[0], l);
            report.peaks[1] = std::max(report.peaks[1], r);
            (void)frame;
        }
        report.error = input->error_text();
        report.has_audio = input->has_audio.load();
        report.item = input->item.load();
        report.item_count = input->item_count.load();
        report.playing = input->playing();
        if (auto f = input->newest_frame()) {
            report.frame = std::array<std::uint32_t, 2>{f->width, f->height};
            if (!png.empty() && !kelvra_media::picture::write_png(png, *f)) {
                std::fprintf(stderr, "could not write %s\n", png.c_str());
                return 1;
            }
        }
        input->shutdown();
    }
    // The input's threads notice the stop within one poll; let them finish before the process ends.
    for (int i = 0; i < 100 && input_threads_running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto line = kelvra::json::write_compact(report);
    std::printf("%s\n", line ? line->c_str() : "{}");
    return 0;
}
