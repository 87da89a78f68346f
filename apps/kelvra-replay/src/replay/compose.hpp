#pragma once
// A non-live channel's picture from its plan: stored frames decoded through the channel's decoder,
// neighbouring frames blended for smooth slow motion, playlist items dissolved during a fade, and the
// 2×2 quad of up to four angles. Written once over either media (playout or an export).

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvra/media/frame/frame.hpp"
#include "replay/decoder.hpp"
#include "replay/media.hpp"
#include "replay/step.hpp"

namespace kelvra_3::replay {

// The quarters of a quad, upper left, upper right, lower left, lower right, with thin black gaps.
inline constexpr std::array<kelvra_media::frame::Rect, 4> kQuad{{
    {0.003f, 0.003f, 0.494f, 0.494f},
    {0.503f, 0.003f, 0.494f, 0.494f},
    {0.003f, 0.503f, 0.494f, 0.494f},
    {0.503f, 0.503f, 0.494f, 0.494f},
}};

// Opaque black of that size.
inline kelvra_media::frame::Frame black_frame(std::uint32_t width, std::uint32_t height) {
    return kelvra_media::frame::Frame::solid(width, height, 0xff000000);
}

// The picture of one layer: a quad of the source's first four angles (always a picture, black where
// nothing decodes), or the layer's camera at the whole frame, blended towards the next frame in
// smooth slow motion. Nothing when the main frame is unavailable.
template <Media M>
FrameRef layer_frame(Decoder& decoder, M& media, const PlanLayer& layer, const FramePlan& plan, std::uint32_t width,
                     std::uint32_t height) {
    const double floor = std::floor(layer.position);
    const std::uint64_t idx = floor > 0.0 ? static_cast<std::uint64_t>(floor) : 0;
    if (plan.quad) {
        std::vector<std::uint64_t> ids = media.angles(layer.source);
        if (ids.size() > kQuad.size()) ids.resize(kQuad.size());
        std::vector<FrameKey> keys;
        for (auto id : ids) keys.push_back(FrameKey{layer.source, id, idx});
        auto frames = decoder.frames(media, keys);
        auto out = std::make_shared<kelvra_media::frame::Frame>(black_frame(width, height));
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i]) out->draw(*frames[i], kQuad[i], 1.0f);
        return out;
    }
    const double frac = layer.position - floor;
    const bool blend = plan.smooth && std::fabs(plan.speed) < 1.0f && frac > 0.05;
    std::vector<FrameKey> keys{FrameKey{layer.source, layer.camera, idx}};
    if (blend) keys.push_back(FrameKey{layer.source, layer.camera, idx + 1});
    auto frames = decoder.frames(media, keys);
    if (!frames[0]) return nullptr;
    if (blend && frames[1]) {
        auto out = std::make_shared<kelvra_media::frame::Frame>(*frames[0]);
        out->dissolve(*frames[1], static_cast<float>(frac));
        return out;
    }
    return frames[0];
}

// The channel's picture for a non-live plan: black without a layer, the layer's picture (black when
// it is missing), dissolved towards the incoming item by `mix` during a fade.
template <Media M>
FrameRef plan_frame(Decoder& decoder, M& media, const FramePlan& plan, std::uint32_t width, std::uint32_t height,
                    const FrameRef& black) {
    if (!plan.layer) return black;
    FrameRef a = layer_frame(decoder, media, *plan.layer, plan, width, height);
    if (!a) a = black;
    if (!plan.next_layer) return a;
    FrameRef b = layer_frame(decoder, media, *plan.next_layer, plan, width, height);
    if (!b) b = black;
    auto out = std::make_shared<kelvra_media::frame::Frame>(*a);
    out->dissolve(*b, plan.mix);
    return out;
}

}  // namespace kelvra_3::replay
