// One call-mixer tick with eight admitted guests: two watch the return source, three another guest and
// three the multiview, each with a picture at output size (as a peer's receive branch delivers them) and a
// block of sound, their outputs fed. Reported
// against a memcpy of every picture the tick hands out (8 return pictures and 8 output pictures).
#include <benchmark/benchmark.h>

#include "call/engine.hpp"
#include "call/mixer.hpp"
#include "kelvra/testing/bench.hpp"

namespace {

using namespace kelvra_2::call;
using kelvra_media::frame::Frame;
namespace bench = kelvra::testing::bench;

void CallMixerTick(benchmark::State& state) {
    const bool full_hd = state.range(0) != 0;
    CallConfig c = CallConfig::defaults();
    c.full_hd = full_hd;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (i < 2) c.slot_settings[i].feed = feed::Shared{};
        else if (i < 5) c.slot_settings[i].feed = feed::Guest{static_cast<std::uint8_t>(i - 2)};
        else c.slot_settings[i].feed = feed::Multiview{};
    }
    const std::uint32_t ow = full_hd ? 1920 : 1280, oh = full_hd ? 1080 : 720;
    std::vector<Slot> slots(kSlots);
    const kelvra_2::peer::Sink drop = [](const FramePtr& f, std::span<const float> s) {
        benchmark::DoNotOptimize(f.get());
        benchmark::DoNotOptimize(s.data());
    };
    std::vector<std::shared_ptr<kelvra_2::peer::Peer>> peers;
    for (std::size_t i = 0; i < kSlots; ++i) {
        slots[i].card = placeholder(static_cast<std::uint8_t>(i), ow, oh);
        slots[i].peer = std::make_shared<kelvra_2::peer::Peer>(drop);
        slots[i].admitted = true;
        slots[i].srt = drop;
        peers.push_back(slots[i].peer);
    }
    auto shared = std::make_shared<Shared>(std::move(c), std::nullopt, std::move(slots), nullptr, nullptr);
    Mixer mixer(shared);
    const std::vector<float> sound(kBlock, 0.1f);
    std::vector<FramePtr> pictures;
    for (std::size_t i = 0; i < kSlots; ++i)
        pictures.push_back(std::make_shared<const Frame>(Frame::solid(ow, oh, 0xff102030u + i)));
    // Each tick every guest has a picture and a block waiting, as live guests send them.
    const auto feed_guests = [&] {
        for (std::size_t i = 0; i < kSlots; ++i) {
            peers[i]->media()->frame.put(pictures[i]);
            peers[i]->media()->audio.push(sound);
        }
    };
    feed_guests();
    const std::size_t bytes = kSlots * Frame::byte_len(kReturnWidth, kReturnHeight) + kSlots * Frame::byte_len(ow, oh);
    auto copy = bench::memcpy_of(bytes);
    bench::ratio(
        state,
        [&] {
            feed_guests();
            mixer.tick();
        },
        copy, bench::Unit::Milliseconds);
}
BENCHMARK(CallMixerTick)->Arg(0)->Arg(1)->ArgName("full_hd")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
