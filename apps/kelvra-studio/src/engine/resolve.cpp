/*
 * Records a tick's inputs and works out the picture each one shows, recursing through submixes and
 * layers by input name. The order is source picture, then effects, then layers, and the result is
 * stored in the tick for later requests. All inputs should be added before the first resolution,
 * since a name not yet recorded counts as unknown.
 */
#include "engine/resolve.hpp"

#include <memory>
#include <optional>

namespace kelvra_1::engine {

void TickInputs::add(std::uint64_t id, FrameRef newest_picture, InputConfig config) {
    ids.push_back(id);
    // The name is read here, before the config is moved away below.
    names.try_emplace(config.name, id);
    if (newest_picture) newest.insert_or_assign(id, std::move(newest_picture));
    configs.insert_or_assign(id, std::move(config));
}

namespace {

std::optional<std::uint64_t> named(const TickInputs& tick, const std::string& name) {
    auto it = tick.names.find(name);
    if (it == tick.names.end()) return std::nullopt;
    return it->second;
}

FrameRef newest_of(const TickInputs& tick, std::uint64_t id) {
    auto it = tick.newest.find(id);
    return it == tick.newest.end() ? nullptr : it->second;
}

}  // namespace

FrameRef resolve_picture(TickInputs& tick, std::uint64_t id, unsigned depth, const EffectsStage& effects) {
    if (auto done = tick.resolved.find(id); done != tick.resolved.end()) return done->second;
    auto found = tick.configs.find(id);
    if (found == tick.configs.end()) return nullptr;
    // The map may grow during the nested calls below, which would leave a reference into it dangling.
    const InputConfig config = found->second;
    // Depths 0 and 1 follow submix and layers; depth 2 does not, which ends loops such as two
    // inputs layering each other.
    const bool nests = depth < kNestDepth;

    FrameRef picture;
    if (nests && config.submix) {
        const auto& sources = config.submix->sources;
        if (config.submix->active >= sources.size()) return nullptr;
        auto source = named(tick, sources[config.submix->active]);
        if (!source || *source == id) return nullptr;
        picture = resolve_picture(tick, *source, depth + 1, effects);
    } else {
        picture = newest_of(tick, id);
    }
    if (!picture) return nullptr;

    // Effects run before the layers are drawn, so they do not touch the layers. A null result
    // keeps the unprocessed picture.
    if (!config.effects.is_neutral() && effects) {
        if (auto processed = effects(picture, config.effects)) picture = std::move(processed);
    }

    if (nests && !config.layers.empty()) {
        // Drawn into a copy: the picture underneath may be shared with the input's slot or another input.
        std::shared_ptr<Frame> composed;
        // Skipped layers still count towards the limit, so a fifth layer is not drawn even if an
        // earlier one has no picture.
        std::size_t count = std::min(config.layers.size(), kMaxLayers);
        for (std::size_t i = 0; i < count; ++i) {
            const LayerConfig& layer = config.layers[i];
            auto source = named(tick, layer.source);
            if (!source || *source == id) continue;
            FrameRef drawn = resolve_picture(tick, *source, depth + 1, effects);
            if (!drawn) continue;
            if (!composed) composed = std::make_shared<Frame>(*picture);
            composed->draw(*drawn, kelvra_media::frame::Rect{layer.rect[0], layer.rect[1], layer.rect[2], layer.rect[3]},
                           1.0f);
        }
        if (composed) picture = std::move(composed);
    }

    // Overwrites because a loop may already have stored this input's simpler picture from a deeper
    // call.
    tick.resolved.insert_or_assign(id, picture);
    return picture;
}

}  // namespace kelvra_1::engine
