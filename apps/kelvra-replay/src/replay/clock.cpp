/*
 * Drives recording and playout from one thread: run_clock calls Clock::tick once per frame period.
 * A tick draws its number from the shared head, gathers the cameras' frames and sound, plans the
 * channels, renders and plays out each planned one, then publishes previews and levels. The
 * gathered frames are kept in locals, so a live channel is composed after the cameras lock is
 * released. Decoders, declickers and size warnings belong to Clock and carry over from tick to
 * tick.
 */
#include "replay/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/clock.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/frame/frame_clock.hpp"
#include "replay/compose.hpp"
#include "replay/sound.hpp"
#include "replay/step.hpp"
#include "store/pcm.hpp"

namespace kelvra_3::replay {

using kelvra_media::frame::Frame;

// The height is rounded down before the scale is taken, so the width can end below 320: 1366x768
// gives h0 = 179, a scale of 179/768 and a result of 318x178, while 1920x1080 gives 320x180.
std::pair<std::uint32_t, std::uint32_t> camera_preview_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return {2, 2};
    const std::uint64_t h0 = std::uint64_t{h} * 320 / w;
    const float scale = std::min(320.0f / static_cast<float>(w), static_cast<float>(h0) / static_cast<float>(h));
    // Converting a float beyond the 32-bit range is undefined, so it saturates first. Results
    // below 3, zero included, become 2; clearing the low bit rounds the others down to even.
    auto side = [&](std::uint32_t v) {
        const float f = static_cast<float>(v) * scale;
        auto s = f >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(f);
        if (s < 3) s = 2;
        return s & ~std::uint32_t{1};
    };
    return {side(w), side(h)};
}

std::pair<std::uint32_t, std::uint32_t> channel_preview_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0) return {0, 0};
    const std::uint32_t pw = std::min<std::uint32_t>(w, 960);
    // The product needs 64 bits, but as pw is at most w the quotient fits 32 again. 1920x1080
    // gives 960x540; 640x360 stays as it is.
    return {pw, static_cast<std::uint32_t>(std::uint64_t{h} * pw / w)};
}

namespace {

constexpr std::string_view kLogTarget = "kelvra_3::replay";

float peak_of(const std::vector<float>& block) {
    float p = 0.0f;
    for (float s : block)
        if (!std::isnan(s)) p = std::max(p, std::fabs(s));
    return p;
}

// The clock thread's own state.
struct Clock {
    // Must stay first: members are initialised in declaration order, `capture` refers into the
    // object this pointer keeps alive, and `black` takes its size from `capture`.
    std::shared_ptr<Shared> shared;
    const Capture& capture;
    FrameRef black;
    std::pair<std::uint32_t, std::uint32_t> camera_preview;
    std::array<Decoder, 2> decoders;
    std::array<Declick, 2> declicks;
    std::map<std::uint64_t, bool> warned_size;  // cameras already warned about a wrong picture size

    explicit Clock(std::shared_ptr<Shared> s)
        : shared(std::move(s)),
          capture(shared->capture),
          black(std::make_shared<const Frame>(black_frame(capture.width, capture.height))),
          camera_preview(camera_preview_size(capture.width, capture.height)) {}

    void tick() {
        Shared& s = *shared;
        const std::uint64_t t = s.head.fetch_add(1);
        std::map<std::uint64_t, FrameRef> frames;
        std::map<std::uint64_t, float> levels;
        std::vector<std::uint64_t> ids;

        {
            auto cameras = s.cameras.lock();
            for (auto& camera : *cameras) {
                // A camera with no input or no picture yet counts as black, so `frames` has an
                // entry for each camera and its encoder still gets a picture.
                FrameRef frame = camera.input ? camera.input->newest_frame() : nullptr;
                if (!frame) frame = black;
                if (camera.encoder) {
                    // A picture of another size would not match the encoder's fixed caps: left out.
                    if (frame->width == capture.width && frame->height == capture.height) {
                        camera.encoder->push(frame, t * camera.frame_duration, camera.frame_duration);
                    } else if (!warned_size[camera.id]) {
                        warned_size[camera.id] = true;
                        kelvra::log::get(kLogTarget)
                            ->warn("camera {} delivers {}x{} pictures instead of {}x{}; they are not recorded",
                                   camera.id, frame->width, frame->height, capture.width, capture.height);
                    }
                    if (auto error = camera.encoder->take_error(); error && camera.input)
                        camera.input->set_error(fmt::format("JPEG: {}", *error));
                }
                capture_sound(camera, t, levels);
                frames[camera.id] = frame;
                // `frames` sorts by id; this list keeps the cameras' own order, which decides
                // their quarters in a live quad.
                ids.push_back(camera.id);
            }
        }

        // The values are unsigned, so the subtraction is guarded: with 300 frames retained, tick
        // 500 gives 200 and tick 100 gives 0.
        const std::uint64_t oldest = t > capture.retention_frames ? t - capture.retention_frames : 0;
        std::array<std::optional<FramePlan>, 2> plans;
        plans[0] = step_channel(*s.channel(0).lock(), t, oldest, capture.fps);
        if (s.two_channels.load()) {
            auto b = s.channel(1).lock();
            if (s.sync_b.load()) {
                // A has already been stepped, so B follows its state of this same tick. A's lock
                // is taken while B's is held; taking both in the opposite order elsewhere could
                // deadlock.
                follow_a(*b, *s.channel(0).lock());
                plans[1] = plan_following_a(*plans[0], *b, [&](const Source& src) { return s.angles(src); });
            } else {
                plans[1] = step_channel(*b, t, oldest, capture.fps);
            }
        }

        std::array<FrameRef, 2> program;
        std::array<float, 2> channel_levels{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            // Only channel B can lack a plan, when two channels are off; its program frame then
            // stays null and its level 0.
            if (!plans[ch]) continue;
            const FramePlan& plan = *plans[ch];
            FrameRef picture;
            if (plan.live) {
                if (plan.quad) {
                    auto quad = std::make_shared<Frame>(*black);
                    for (std::size_t i = 0; i < ids.size() && i < kQuad.size(); ++i)
                        quad->draw(*frames[ids[i]], kQuad[i], 1.0f);
                    picture = quad;
                } else {
                    auto it = plan.camera ? frames.find(*plan.camera) : frames.end();
                    picture = it != frames.end() ? it->second : black;
                }
            } else {
                picture = plan_frame(decoders[ch], s, plan, capture.width, capture.height, black);
            }
            std::vector<float> block(capture.fps > 48000 ? 0 : capture.audio_block, 0.0f);
            declicks[ch].render(s, plan, block);
            channel_levels[ch] = peak_of(block);
            {
                auto outputs = s.outputs.lock();
                for (auto& entry : *outputs)
                    if (entry.channel == ch) entry.output.push(picture, block);
            }
            {
                auto listener = s.listener.lock();
                if (*listener && (*listener)->channel == ch) (*listener)->listener.push(block);
            }
            program[ch] = std::move(picture);
        }

        // Camera previews are rebuilt on every third tick. An empty optional leaves the monitor's
        // last set in place, whereas an empty map, made when there are no cameras, clears it.
        std::optional<std::map<std::uint64_t, FrameRef>> previews;
        if (t % 3 == 0) {
            previews.emplace();
            for (const auto& [id, frame] : frames)
                (*previews)[id] = std::make_shared<const Frame>(frame->scaled(camera_preview.first, camera_preview.second));
        }
        std::array<FrameRef, 2> channel_previews;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            if (!program[ch]) continue;
            auto [pw, ph] = channel_preview_size(program[ch]->width, program[ch]->height);
            channel_previews[ch] = pw == program[ch]->width ? program[ch]
                                                            : std::make_shared<const Frame>(program[ch]->scaled(pw, ph));
        }
        *s.program.lock() = program;
        {
            // The pictures are finished by now, so the lock covers only the hand-over, and a
            // reader gets channel previews and levels of one tick under one seq.
            auto monitor = s.monitor.lock();
            ++monitor->seq;
            monitor->channels = channel_previews;
            monitor->levels = std::move(levels);
            monitor->channel_levels = channel_levels;
            if (previews) monitor->cameras = std::move(*previews);
        }
    }

    void capture_sound(Camera& camera, std::uint64_t t, std::map<std::uint64_t, float>& levels) {
        if (camera.input) camera.audio.drain([&](std::span<float> into) { camera.input->mix_into(into, 1.0f); });
        auto block = camera.audio.take();
        if (!block) {
            // A camera that has delivered sound before keeps its mark through a gap.
            if (!camera.input || !camera.input->has_audio.load()) camera.sound = false;
            return;
        }
        camera.sound = true;
        levels[camera.id] = block->peak;
        // The block taken at tick t is filed two indexes back, so tick 10 stores under 8. In the
        // first two ticks t - 2 would wrap, so their blocks count only for the level.
        if (t >= 2 && camera.store) {
            auto bytes = store::pcm_encode(block->samples);
            camera.store->put(1, t - 2, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        }
    }
};

}  // namespace

void run_clock(std::shared_ptr<Shared> shared) {
    ::pthread_setname_np(::pthread_self(), "replay");
    // Holding a share of the state keeps it alive while this thread runs. Building the clock
    // before `pace` keeps the time spent on the black frame out of the first deadline.
    Clock clock(std::move(shared));
    // Absolute deadlines: a late tick is caught up by running the next at once, up to three periods
    // behind; later than that the clock starts again from now.
    kelvra_media::frame::FrameClock pace(clock.capture.fps, kelvra::steady_now());
    while (clock.shared->running.load()) {
        clock.tick();
        const auto next = pace.after_tick(kelvra::steady_now());
        std::this_thread::sleep_until(next.at);
    }
}

}  // namespace kelvra_3::replay
