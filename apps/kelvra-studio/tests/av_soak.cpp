#include "av_soak.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "kelvra/testing/av_sync.hpp"

namespace soak {

namespace fs = std::filesystem;
namespace av = kelvra::testing::av;
namespace out = kelvra_media::output;
using namespace kelvra_1::engine;
using namespace std::chrono_literals;

namespace {

constexpr auto kStall = 300ms;
constexpr auto kStallEvery = 20s;
constexpr int kMaxStalls = 5;

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double mean_offset_ms(const std::vector<av::Pairing::Pair>& pairs, std::size_t from, std::size_t count) {
    if (pairs.empty()) return 0.0;
    from = std::min(from, pairs.size() - 1);
    const std::size_t to = std::min(pairs.size(), from + count);
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += pairs[i].offset;
    return sum / static_cast<double>(to - from) * 1000.0;
}

}  // namespace

bool Report::all_paired_within(double tolerance_ms) const {
    return error.empty() && paired > 0 && missing_flashes == 0 && lone_flashes.empty() && lone_beeps.empty() &&
           doubled == 0 && max_abs_offset_ms <= tolerance_ms;
}

std::string Report::text() const {
    if (!error.empty()) return "soak failed: " + error;
    std::string t = fmt::format(
        "recording {:.1f} s: {} flashes, {} beeps, {} paired; after {:.0f} s warm-up: {} missing flashes, {} lone "
        "flashes, {} lone beeps; {} doubled\n"
        "sound against picture: start {:+.1f} ms, middle {:+.1f} ms, end {:+.1f} ms, drift {:+.2f} ms/min, "
        "largest {:.1f} ms, median {:+.1f} ms, {:.0f} % within one frame\n"
        "periods dropped by the mixer: {}\n",
        seconds, flashes, beeps, paired, warm_up, missing_flashes, lone_flashes.size(), lone_beeps.size(), doubled,
        offset_start_ms, offset_middle_ms, offset_end_ms, drift_ms_per_min, max_abs_offset_ms, median_offset_ms,
        share_within_frame * 100.0, dropped_periods);
    for (double f : lone_flashes) t += fmt::format("  lone flash at {:.3f} s\n", f);
    for (double b : lone_beeps) t += fmt::format("  lone beep at {:.3f} s\n", b);
    for (std::size_t i = 0; i < recovery_ms.size(); ++i)
        t += fmt::format("  stall {}: {:+.1f} ms a second later\n", i + 1, recovery_ms[i]);
    t += "resident memory:";
    for (const auto& [s, kb] : memory_kb) t += fmt::format(" {:.0f}s={}MiB", s, kb / 1024);
    t += "\n";
    return t;
}

Report run(const Options& o) {
    Report report;
    auto log = [&](std::string_view line) {
        if (o.log) o.log(line);
    };
    const auto& canvas = o.canvas;
    const fs::path clip = o.dir / "flash.mkv";
    if (auto why = av::make_clip(clip, o.clip_secs, canvas.width, canvas.height, canvas.fps); !why.empty()) {
        report.error = "making the clip: " + why;
        return report;
    }
    const fs::path recording = o.dir / "program.mkv";
    // Recording times at which the mixer was held, for the recovery figures.
    std::vector<double> stall_at;
    {
        auto e = Engine::new_(canvas);
        auto flash_config = InputConfig::new_("Flash", SourceKind::File{clip, true});
        const auto flash = e.add_input(std::move(flash_config));
        // Three more inputs that take their share of the work; none is heard (their pictures are off air
        // and the overlay is a colour).
        auto bars = InputConfig::new_("Bars", SourceKind::TestPattern{});
        bars.muted = true;
        e.add_input(std::move(bars));
        e.add_input(InputConfig::new_("Blue", SourceKind::Color{{20, 40, 200, 255}}));
        auto logo = InputConfig::new_("Logo", SourceKind::Color{{200, 200, 40, 255}});
        logo.overlay_position = OverlayPosition::TopRight;
        const auto overlay = e.add_input(std::move(logo));
        e.set_preview(flash);
        e.transition(TransitionKind::Cut, 0ms);
        e.play(flash);
        e.toggle_overlay(0, overlay);

        auto id = e.start_output_with(
            out::Record{recording, out::Container::Mkv},
            out::OutputSettings{.width = canvas.width, .height = canvas.height, .fps = canvas.fps, .bitrate_kbps = 4000},
            feed::Program{}, 0);
        if (!id) {
            report.error = "starting the recording: " + id.error().text();
            return report;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(o.minutes * 60.0));
        const auto dropped_at_start = e.shared()->stats.lock()->dropped;
        const auto period = std::chrono::duration<double>(1.0 / canvas.fps).count();
        auto next_sample = start;
        auto next_stall = start + kStallEvery;
        int stalls = 0;
        while (std::chrono::steady_clock::now() < end) {
            const auto now = std::chrono::steady_clock::now();
            const double secs = std::chrono::duration<double>(now - start).count();
            if (now >= next_sample) {
                report.memory_kb.emplace_back(secs, resident_kb());
                log(fmt::format("{:.0f} s: {} MiB resident, {} periods dropped", secs, report.memory_kb.back().second / 1024,
                                e.shared()->stats.lock()->dropped - dropped_at_start));
                next_sample += 10s;
            }
            if (o.stalls && stalls < kMaxStalls && now >= next_stall && now + 2s < end) {
                // The recording's clock is the mixer's own count of periods, so a stall is placed by the
                // wall time less the periods given up before it.
                const auto dropped = e.shared()->stats.lock()->dropped - dropped_at_start;
                stall_at.push_back(secs - static_cast<double>(dropped) * period);
                {
                    auto held = e.shared()->mix.lock();
                    std::this_thread::sleep_for(kStall);
                }
                ++stalls;
                next_stall += kStallEvery;
                log(fmt::format("{:.0f} s: mixer held for {} ms", secs, kStall.count()));
            }
            std::this_thread::sleep_for(50ms);
        }
        e.stop_output(*id);
        for (auto limit = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < limit;) {
            auto list = e.outputs();
            if (list.empty() || out::is_finished(list[0].status)) break;
            std::this_thread::sleep_for(50ms);
        }
        report.dropped_periods = e.shared()->stats.lock()->dropped - dropped_at_start;
    }

    auto marks = av::marks_ffmpeg(recording);
    if (!marks) {
        report.error = "ffmpeg could not read the recording";
        return report;
    }
    report.seconds = static_cast<double>(marks->frames) / canvas.fps;
    report.flashes = marks->flashes.size();
    report.beeps = marks->beeps.size();
    report.doubled = marks->doubled;
    auto pairing = av::pair_marks(*marks);
    report.paired = pairing.pairs.size();
    const double warm = report.warm_up;
    for (double f : pairing.lone_flashes)
        if (f >= warm) report.lone_flashes.push_back(f);
    for (double b : pairing.lone_beeps)
        if (b >= warm && b < report.seconds - 0.1) report.lone_beeps.push_back(b);
    // A second without a flash: a gap of more than one and a half seconds between neighbours.
    std::vector<double> after;
    for (double f : marks->flashes)
        if (f >= warm) after.push_back(f);
    for (std::size_t i = 1; i < after.size(); ++i) {
        const double gap = after[i] - after[i - 1];
        if (gap > 1.5) report.missing_flashes += static_cast<std::size_t>(std::lround(gap)) - 1;
    }
    if (!after.empty() && report.seconds - after.back() > 1.5)
        report.missing_flashes += static_cast<std::size_t>(std::lround(report.seconds - after.back())) - 1;

    std::vector<av::Pairing::Pair> pairs;
    for (const auto& p : pairing.pairs)
        if (p.flash >= warm) pairs.push_back(p);
    report.offset_start_ms = mean_offset_ms(pairs, 0, 10);
    report.offset_middle_ms = mean_offset_ms(pairs, pairs.size() / 2 > 5 ? pairs.size() / 2 - 5 : 0, 10);
    report.offset_end_ms = mean_offset_ms(pairs, pairs.size() > 10 ? pairs.size() - 10 : 0, 10);
    if (pairs.size() >= 2) {
        // Least squares slope of offset against time.
        double mx = 0, my = 0;
        for (const auto& p : pairs) mx += p.flash, my += p.offset;
        mx /= static_cast<double>(pairs.size());
        my /= static_cast<double>(pairs.size());
        double sxy = 0, sxx = 0;
        for (const auto& p : pairs) sxy += (p.flash - mx) * (p.offset - my), sxx += (p.flash - mx) * (p.flash - mx);
        report.drift_ms_per_min = sxx > 0 ? sxy / sxx * 1000.0 * 60.0 : 0.0;
    }
    for (const auto& p : pairs) {
        const bool near_stall = std::any_of(stall_at.begin(), stall_at.end(),
                                            [&](double s) { return p.flash >= s - 0.1 && p.flash < s + 1.0; });
        if (!near_stall) report.max_abs_offset_ms = std::max(report.max_abs_offset_ms, std::fabs(p.offset) * 1000.0);
    }
    if (!pairs.empty()) {
        std::vector<double> offsets;
        std::size_t within = 0;
        for (const auto& p : pairs) {
            offsets.push_back(p.offset * 1000.0);
            if (std::fabs(p.offset) * canvas.fps <= 1.0) ++within;
        }
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        report.median_offset_ms = offsets[offsets.size() / 2];
        report.share_within_frame = static_cast<double>(within) / static_cast<double>(pairs.size());
    }
    for (double s : stall_at) {
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.flash >= s + 1.0; });
        if (it != pairs.end()) report.recovery_ms.push_back(it->offset * 1000.0);
    }
    return report;
}

}  // namespace soak
