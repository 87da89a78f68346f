#pragma once
// A mixer stepped by hand over an engine without a thread of its own: the test moves the clock, ticks
// and looks at the pictures the tick composed.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/mixer.hpp"
#include "engine_rig.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace mixrig {

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
using Px = std::array<std::uint8_t, 4>;

inline Px px(const Frame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &f.data[(std::size_t{y} * f.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

inline std::uint32_t pack(Px c) {
    return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
}

inline Frame solid(std::uint32_t w, std::uint32_t h, Px c) { return Frame::solid(w, h, pack(c)); }

// Column x carries its number in one channel (0 red, 1 green, 2 blue), so every column can be told
// apart; the other channels hold `rest`, alpha 255.
inline Frame columns(std::uint32_t w, std::uint32_t h, int channel, std::uint8_t rest = 0) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
            p[0] = p[1] = p[2] = rest;
            p[channel] = static_cast<std::uint8_t>(x);
            p[3] = 255;
        }
    return f;
}

struct Rig {
    explicit Rig(VideoSettings video = VideoSettings{200, 100, 30}, EffectsStage effects = {})
        : engine(Engine::new_(video, {})), now(kelvra::steady_now()), mixer(engine.shared(), [this] { return now; }, std::move(effects)) {}

    Shared& shared() { return *engine.shared(); }
    MixState mix() { return *shared().mix.lock(); }
    std::chrono::nanoseconds period() const { return mixer.frame_clock().period(); }

    // Adds a colour input and replaces its picture when one is given.
    std::uint64_t add(const std::string& name, std::optional<Frame> picture = std::nullopt) {
        auto id = engine.add_input(rig::color(name));
        if (picture) put(id, std::move(*picture));
        return id;
    }
    void put(std::uint64_t id, Frame picture) {
        engine.runtime(id)->frame.put(std::make_shared<const Frame>(std::move(picture)));
    }
    // Edits an input's configuration in place.
    template <typename F>
    void config(std::uint64_t id, F&& change) {
        auto inputs = shared().inputs.lock();
        for (auto& input : *inputs)
            if (input.id == id) change(input.config);
    }
    // `id` on program, `next` on preview.
    void on_air(std::uint64_t id, std::optional<std::uint64_t> next = std::nullopt) {
        engine.set_preview(id);
        engine.transition(TransitionKind::Cut, 0ms);
        if (next) engine.set_preview(*next);
    }

    void tick() { mixer.tick(); }
    // Moves the clock one frame period on per tick.
    void step(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            now += period();
            mixer.tick();
        }
    }
    const Frame& program() const { return *mixer.last().program; }
    const Frame& preview() const { return *mixer.last().preview; }

    Engine engine;
    TimePoint now;
    Mixer mixer;
};

}  // namespace mixrig
