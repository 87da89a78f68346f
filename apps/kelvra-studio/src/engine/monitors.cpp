/*
 * Turns one tick's pictures into what gets shown around the program: a multiview canvas, scaled
 * monitor pictures and input thumbnails, plus the events that tell when an input goes live, goes
 * off or ends. The multiview reads each input's newest picture, while the thumbnails prefer the
 * resolved one, so inputs must be resolved before publishing for layers and effects to show there.
 * Scaling happens before the monitors lock is taken, and the results are then swapped in together.
 */
#include "engine/monitors.hpp"

#include "kelvra/media/input/runtime.hpp"

namespace kelvra_1::engine {

namespace {

using kelvra_media::frame::Rect;

// The colours are packed as alpha, blue, green, red from the high byte down, the reverse of the
// usual #RRGGBB order.
constexpr std::uint32_t kMultiviewBackground = 0xff120e0cu;  // #0C0E12
constexpr std::uint32_t kPreviewColour = 0xff5ab422u;        // #22B45A
constexpr std::uint32_t kProgramColour = 0xff3a30e0u;        // #E0303A
constexpr float kBorder = 0.006f;                            // of the canvas height

constexpr Rect kPreviewBox{0.01f, 0.02f, 0.485f, 0.485f};
constexpr Rect kProgramBox{0.505f, 0.02f, 0.485f, 0.485f};
constexpr float kTileX[4] = {0.01f, 0.2575f, 0.505f, 0.7525f};
constexpr float kTileW = 0.2375f;
constexpr float kTileH = 0.22f;

// Clears the low bit, then lifts 0 to 2: 225 gives 224, and 1 gives 2.
std::uint32_t even(std::uint32_t v) {
    v &= ~1u;
    return v < 3 ? 2 : v;
}

// Bars lie inside the box, over the picture's edges, each 0.006 of the height thick on every side.
void border(Frame& canvas, Rect box, std::uint32_t colour) {
    const Frame bar = Frame::solid(2, 2, colour);
    // Box coordinates are fractions of each axis, so the side bars need their own fraction to
    // match the others in pixels. At 1920 x 1080, 0.006 of the height is 6.48 pixels, which is
    // 0.003375 of the width.
    const float t = kBorder * static_cast<float>(canvas.height) / static_cast<float>(canvas.width);
    canvas.draw(bar, Rect{box.x, box.y, box.w, kBorder}, 1.0f);
    canvas.draw(bar, Rect{box.x, box.y + box.h - kBorder, box.w, kBorder}, 1.0f);
    canvas.draw(bar, Rect{box.x, box.y, t, box.h}, 1.0f);
    canvas.draw(bar, Rect{box.x + box.w - t, box.y, t, box.h}, 1.0f);
}

bool is_video(const InputConfig& config) {
    const auto& kind = config.kind.variant();
    return !std::holds_alternative<SourceKind::Microphone>(kind) && !std::holds_alternative<SourceKind::SystemAudio>(kind);
}

}  // namespace

// The smaller of the two scales wins, so neither side passes its limit. A 1280 x 720 canvas with a
// max of 640 gives 640 x 360; a canvas narrower than max is enlarged.
PictureSize fit(std::uint32_t max, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {2, 2};
    // The product is taken in 64 bits because max times height can overflow 32.
    const std::uint32_t h_max = static_cast<std::uint32_t>(std::uint64_t{max} * height / width);
    const float scale = std::min(static_cast<float>(max) / static_cast<float>(width),
                                 static_cast<float>(h_max) / static_cast<float>(height));
    return {even(static_cast<std::uint32_t>(static_cast<float>(width) * scale)),
            even(static_cast<std::uint32_t>(static_cast<float>(height) * scale))};
}

void announce_program(Shared& shared, MixState& mix) {
    if (mix.program == mix.last_program) return;
    {
        auto events = shared.events.lock();
        // Off goes in before Live under one lock, so a reader taking the list sees the old input
        // leave before the new one arrives. With no previous or no new program, just the other
        // event is queued.
        if (mix.last_program) events->push_back(event::Off{*mix.last_program});
        if (mix.program) events->push_back(event::Live{*mix.program});
    }
    mix.last_program = mix.program;
}

void queue_ends(Shared& shared, const std::vector<Input>& inputs) {
    for (const auto& input : inputs) {
        // Taking the notice clears it, so one end is not queued again on the next call.
        if (!input.runtime || !input.runtime->take_finished()) continue;
        shared.events.lock()->push_back(event::End{input.id});
    }
}

FrameRef compose_multiview(const FrameRef& program, const FrameRef& preview, const TickInputs& inputs,
                           std::optional<std::uint64_t> program_id, std::optional<std::uint64_t> preview_id,
                           std::uint32_t width, std::uint32_t height) {
    Frame canvas = Frame::solid(width, height, kMultiviewBackground);
    const Frame black = Frame::solid(2, 2, 0xff000000u);
    canvas.draw(preview ? *preview : black, kPreviewBox, 1.0f);
    border(canvas, kPreviewBox, kPreviewColour);
    canvas.draw(program ? *program : black, kProgramBox, 1.0f);
    border(canvas, kProgramBox, kProgramColour);

    std::size_t tile = 0;
    for (std::uint64_t id : inputs.ids) {
        if (tile == kMultiviewTiles) break;
        auto config = inputs.configs.find(id);
        auto picture = inputs.newest.find(id);
        // Skipped inputs do not advance the tile number, so the tiles shown stay packed without
        // gaps.
        if (config == inputs.configs.end() || !is_video(config->second)) continue;
        if (picture == inputs.newest.end() || !picture->second) continue;
        // Tiles 0 to 3 fill the upper row and 4 to 7 the lower; tile 5 lands in the second column
        // at y 0.765.
        const Rect box{kTileX[tile % 4], tile < 4 ? 0.53f : 0.765f, kTileW, kTileH};
        canvas.draw(*picture->second, box, 1.0f);
        // An input that is both program and preview gets the program colour. An empty id matches
        // no input.
        if (program_id == id)
            border(canvas, box, kProgramColour);
        else if (preview_id == id)
            border(canvas, box, kPreviewColour);
        ++tile;
    }
    return std::make_shared<const Frame>(std::move(canvas));
}

MonitorPublisher::MonitorPublisher(std::uint32_t width, std::uint32_t height)
    : monitor_(fit(kMonitorWidth, width, height)), thumb_(fit(kThumbWidth, width, height)) {}

void MonitorPublisher::publish(Shared& shared, std::uint64_t tick, const FrameRef& program, const FrameRef& preview,
                               const FrameRef& multiview, const TickInputs& inputs) const {
    auto scale = [](const FrameRef& picture, PictureSize size) -> FrameRef {
        if (!picture) return std::make_shared<const Frame>(Frame::solid(size.width, size.height, 0xff000000u));
        return std::make_shared<const Frame>(picture->scaled(size.width, size.height));
    };
    FrameRef program_monitor = scale(program, monitor_);
    FrameRef preview_monitor = scale(preview, monitor_);

    // Left empty on ticks that skip the rebuild, which keeps the old thumbnails; a rebuilt but
    // empty map replaces them, so removed inputs disappear.
    std::optional<std::map<std::uint64_t, FrameRef>> thumbs;
    if (tick % kThumbEvery == 0) {
        thumbs.emplace();
        for (std::uint64_t id : inputs.ids) {
            FrameRef picture;
            if (auto r = inputs.resolved.find(id); r != inputs.resolved.end()) picture = r->second;
            if (!picture)
                if (auto n = inputs.newest.find(id); n != inputs.newest.end()) picture = n->second;
            if (picture) thumbs->emplace(id, scale(picture, thumb_));
        }
    }

    auto monitors = shared.monitors.lock();
    monitors->preview = std::move(preview_monitor);
    monitors->program = std::move(program_monitor);
    // Unlike the scaled monitors, which fall back to black, this stays null when there is no
    // program.
    monitors->program_full = program;
    monitors->multiview = multiview;
    if (thumbs) monitors->thumbs = std::move(*thumbs);
    ++monitors->ticks;
}

}  // namespace kelvra_1::engine
