// Clip, reel and still export. Each job runs on its own thread with copies of its events (which share
// their clips with the library) and a reference to the shared state, so it finishes even when the
// handle goes meanwhile; the program waits for it through the job count.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "export/mp4_writer.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/picture/picture.hpp"
#include "replay/compose.hpp"
#include "replay/engine.hpp"
#include "replay/jobs.hpp"

namespace kelvra_3::replay {

namespace {

constexpr std::string_view kLogTarget = "kelvra_3::replay";

using kelvra_media::frame::Frame;

// Adds the entry or overwrites the one under the same key. It is called from the starting thread
// and from the export threads, and locks the map just for the assignment.
void set_state(Shared& shared, const exports::ExportKey& key, exports::ExportState state) {
    (*shared.exports.lock())[key] = std::move(state);
}

// The plan of the cursor's current frame, as a channel playing the playlist would show it.
FramePlan export_plan(const playlist::Cursor& c, float speed, bool smooth) {
    FramePlan plan;
    const playlist::PlayItem& cur = c.items[c.index];
    plan.layer = PlanLayer{Clip{cur.event}, cur.camera, c.pos};
    // The second layer needs both a running crossfade and a following item, which also keeps index
    // + 1 within the items.
    if (c.crossfade && c.index + 1 < c.items.size()) {
        const playlist::PlayItem& nxt = c.items[c.index + 1];
        plan.next_layer = PlanLayer{Clip{nxt.event}, nxt.camera, c.crossfade->next_pos};
        // The share of the fade already done: step 5 of 20 ticks gives 0.25.
        plan.mix = static_cast<float>(c.crossfade->step) / static_cast<float>(playlist::fade_ticks(c));
    }
    plan.speed = speed;
    plan.smooth = smooth;
    // Sound is kept only at practically normal speed: 1.005 is audible, 1.02 is not.
    plan.audible = std::fabs(speed - 1.0f) < 0.01f;
    return plan;
}

struct ExportJob {
    std::shared_ptr<Shared> shared;
    exports::ExportKey key;
    playlist::Cursor cursor;
    Clips clips;
    std::filesystem::path path;
    float speed = 1.0f;
    bool smooth = false;
};

// Walks the playlist twice: a dry run counts the frames for the progress figure, then the real run
// composes each frame and pushes it to the writer. The items must not be empty, which start_export
// checks.
kelvra::Result<void> render(ExportJob& job) {
    Shared& shared = *job.shared;
    const Capture& c = shared.capture;
    // Speeds outside the range are pulled in, not refused: 10 is rendered as 4. The plan and the
    // cursor step both use the clamped value.
    const float s = std::clamp(job.speed, 0.1f, 4.0f);
    const double step = std::max(static_cast<double>(s), playlist::kMinStep);

    std::uint64_t total = 0;
    {
        // A copy, so the job's cursor still stands at the start for the real run. Both runs use
        // the same step, and both count a frame before advancing, so total matches the frames
        // written.
        playlist::Cursor dry = job.cursor;
        do ++total;
        while (!playlist::advance(dry, step));
    }
    const std::uint32_t block = block_samples(c.fps);
    const auto black = std::make_shared<const Frame>(black_frame(c.width, c.height));

    auto writer = exports::Mp4Writer::start(job.path, c.width, c.height, c.fps, shared.export_seams);
    if (!writer) return std::unexpected(std::move(writer.error()));

    // A push that makes no progress for the stall limit stops the pipeline, which releases it.
    std::atomic<std::int64_t> progress_at{std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<bool> timed_out{false};
    const auto stall = shared.export_seams.stall;
    // Declared after the writer and the atomics it refers to, so on an early return it is stopped
    // and joined before they are destroyed.
    std::jthread watchdog([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto last = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(progress_at.load()));
            // Time is counted from the last finished push, so composing the next picture uses up
            // the limit as well.
            if (std::chrono::steady_clock::now() - last > stall) {
                // Set before the abort, so that when the abort makes a push fail, the loop can
                // report a timeout and not the writer's own error.
                timed_out = true;
                writer->abort();
                return;
            }
        }
    });

    Decoder decoder;
    Declick declick;
    playlist::Cursor& cursor = job.cursor;
    for (std::uint64_t i = 0;; ++i) {
        const FramePlan plan = export_plan(cursor, s, job.smooth);
        FrameRef picture = plan_frame(decoder, job.clips, plan, c.width, c.height, black);
        // The block starts as silence; above 48000 fps it has no samples at all.
        std::vector<float> sound(c.fps > 48000 ? 0 : block, 0.0f);
        declick.render(job.clips, plan, sound);
        if (auto pushed = writer->push(i, picture->data, sound); !pushed) {
            if (timed_out) return kelvra::fail("export timed out");
            return pushed;
        }
        progress_at = std::chrono::steady_clock::now().time_since_epoch().count();
        // Reported every 15th frame to spare the export lock: frame 150 of 300 shows 0.5. The
        // value stays below 1, and Done marks the end.
        if (i % 15 == 0)
            set_state(shared, job.key, exports::state::Running{static_cast<float>(i) / static_cast<float>(total)});
        // Advancing comes after the push, so the last frame is written before the loop ends.
        if (playlist::advance(cursor, step)) break;
    }
    // The watchdog is joined before finish, so it cannot abort the writer in the middle of it;
    // finish is given the stall limit itself. The flag is read once more because the limit may
    // have run out after the last push.
    watchdog.request_stop();
    watchdog.join();
    if (timed_out) return kelvra::fail("export timed out");
    return writer->finish(stall);
}

}  // namespace

void ReplayEngine::start_export(exports::ExportKey key, playlist::Cursor cursor, std::filesystem::path path,
                                float speed, bool smooth) {
    // Nothing to render: the export map is left untouched, so no state appears for this key.
    if (cursor.items.empty()) return;
    Clips clips;
    {
        // The events are copied now, so renaming or deleting them later does not disturb the
        // running export. Ids no longer in the library are skipped.
        auto library = shared_->library.lock();
        for (const auto& item : cursor.items)
            if (const auto* e = library->event(item.event)) clips.events.push_back(*e);
    }
    // Set before the thread starts. Callers see the export as running at once, and this entry
    // cannot overwrite the thread's Done or Failed.
    set_state(*shared_, key, exports::state::Running{0.0f});
    ExportJob job{shared_, key, std::move(cursor), std::move(clips), std::move(path), speed, smooth};
    try {
        // The job count is owned by the closure, so it covers the thread's whole run, including
        // the final state.
        std::thread([job = std::move(job), count = jobs::Job()]() mutable {
            auto done = render(job);
            if (done) set_state(*job.shared, job.key, exports::state::Done{job.path});
            else set_state(*job.shared, job.key, exports::state::Failed{done.error().text()});
        }).detach();
    } catch (const std::system_error& e) {
        // The thread could not be created, so nobody else would replace the Running entry.
        set_state(*shared_, key, exports::state::Failed{e.what()});
    }
}

void ReplayEngine::export_event(std::uint64_t id, std::filesystem::path path, float speed, bool smooth) {
    const std::array<std::uint64_t, 1> ids{id};
    playlist::Cursor cursor;
    // The library lock ends with this statement; start_export takes it again.
    cursor.items = event_items(*shared_->library.lock(), ids);
    // If the only item has no frames the cursor ends up empty, and start_export returns without a
    // trace.
    std::erase_if(cursor.items, [](const playlist::PlayItem& it) { return it.frames == 0; });
    start_export(exports::key::Event{id}, std::move(cursor), std::move(path), speed, smooth);
}

void ReplayEngine::export_playlist(std::span<const std::uint64_t> ids, bool fade, std::filesystem::path path,
                                   float speed, bool smooth) {
    playlist::Cursor cursor;
    cursor.items = event_items(*shared_->library.lock(), ids);
    std::erase_if(cursor.items, [](const playlist::PlayItem& it) { return it.frames == 0; });
    cursor.transition = fade ? playlist::fade_length(shared_->capture.fps) : 0;
    // Reel exports share one key, so a new one replaces the state of the one before.
    start_export(exports::key::Reel{}, std::move(cursor), std::move(path), speed, smooth);
}

exports::ExportMap ReplayEngine::exports() const { return *shared_->exports.lock(); }

bool ReplayEngine::save_still(std::size_t channel, std::filesystem::path path) {
    FrameRef frame = shared_->program.lock()->at(channel_slot(channel));
    if (!frame) return false;
    try {
        std::thread([frame = std::move(frame), path = std::move(path), count = jobs::Job()] {
            // The picture needs four bytes per pixel, for example 8294400 for 1920 by 1080; a
            // shorter buffer is dropped without a log entry.
            if (frame->data.size() < std::size_t{frame->width} * frame->height * 4) return;
            auto ext = path.extension().string();
            // Makes .PNG count as .png. The unsigned char matters, as tolower is undefined for
            // negative values.
            std::ranges::transform(ext, ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (ext != ".png") {
                kelvra::log::get(kLogTarget)->warn("still {}: unsupported image format", path.string());
                return;
            }
            // The folder is the operator's choice: a missing one is an error, not made here.
            if (auto written = kelvra_media::picture::write_png(path, *frame, false); !written)
                kelvra::log::get(kLogTarget)->warn("still {}: {}", path.string(), written.error().text());
        }).detach();
    } catch (const std::system_error& e) {
        kelvra::log::get(kLogTarget)->warn("still {}: {}", path.string(), e.what());
    }
    // True means only that the channel had a frame; format and write errors go to the log.
    return true;
}

}  // namespace kelvra_3::replay
