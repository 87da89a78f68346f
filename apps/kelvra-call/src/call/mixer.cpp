/*
 * Mixes and hands out each tick's pictures and sound. Mixer::tick first reads the return source,
 * the microphone and one copy of the settings, then holds the slots lock while it sums the show,
 * picks a picture per peer, pushes each mix and feeds the outputs. The order matters, because a
 * guest's mix subtracts its own sound from a show that must already be complete. mixer_loop owns
 * the Mixer and calls tick from one thread, so count_ needs no lock.
 */
#include "call/mixer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>
#include <thread>

#include "kelvra/core/clock.hpp"

namespace kelvra_2::call {

using kelvra_media::frame::Frame;
using kelvra_media::frame::Rect;

namespace {

// Tied to kBlock: 48,000 / 30 gives 1,600 stereo frames, or 3,200 samples. Changing one without
// the other makes sound drift against the clock.
constexpr std::uint32_t kFps = 30;
// 3 periods of 33.3 ms: the clock gives up catching up once a tick is 100 ms late.
constexpr std::uint32_t kGiveUpPeriods = 3;

// A frame already of the right size is shared, not copied. `f` must not be null.
FramePtr sized(const FramePtr& f, std::uint32_t w, std::uint32_t h) {
    if (f->width == w && f->height == h) return f;
    return std::make_shared<const Frame>(f->scaled(w, h));
}

// The sum is not clamped: guest_mix later takes a guest's own samples out again, which gives the
// right rest only from an unclipped show.
void add_into(std::span<float> into, std::span<const float> from) {
    for (std::size_t k = 0; k < into.size() && k < from.size(); ++k) into[k] += from[k];
}

}  // namespace

std::vector<Rect> multiview_rects(std::size_t n) {
    std::vector<Rect> out;
    // Without this return, zero tiles would give zero columns and a division by zero below.
    if (n == 0) return out;
    const auto cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<float>(n))));
    const std::size_t rows = (n + cols - 1) / cols;
    const float cw = 1.0f / static_cast<float>(cols);
    const float ch = 1.0f / static_cast<float>(rows);
    // The side is a share of both the width and the height, so a tile keeps the frame's shape. For
    // n = 5 there are 3 columns and 2 rows, and s = min(1/3, 1/2) = 1/3.
    const float s = std::min({cw, ch, 1.0f});
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = k / cols;
        const std::size_t c = k % cols;
        const std::size_t in_row = std::min(cols, n - r * cols);
        // Empty places in this row, nonzero only in a short last one. For n = 5 the second row
        // holds 2 tiles, so e = 1 and its first tile starts at x = 1/6, half a column in.
        const auto e = static_cast<float>(cols - in_row);
        out.push_back(Rect{static_cast<float>(c) * cw + e * cw / 2 + (cw - s) / 2,
                           static_cast<float>(r) * ch + (ch - s) / 2, s, s});
    }
    return out;
}

std::vector<float> guest_mix(bool hears_show, bool hears_host, std::span<const float> ret,
                             std::span<const float> show, std::span<const float> own, std::span<const float> mic) {
    std::vector<float> out(kBlock, 0.0f);
    for (std::size_t k = 0; k < kBlock; ++k) {
        // The spans are indexed unchecked, so each needs kBlock samples. With ret 0.2, show 0.9,
        // own 0.5 and mic 0.6 the sum is 1.2, which is clamped to 1.
        float v = hears_show ? ret[k] + show[k] - own[k] : 0.0f;
        v += hears_host ? mic[k] : 0.0f;
        out[k] = std::clamp(v, -1.0f, 1.0f);
    }
    return out;
}

kelvra_media::frame::FrameClock mixer_clock(kelvra_media::frame::TimePoint start) {
    return kelvra_media::frame::FrameClock(kFps, start, kGiveUpPeriods);
}

// The fixed pictures already have the return size, so ticks pass on the same frames without
// scaling them.
Mixer::Mixer(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)),
      black_(std::make_shared<const Frame>(Frame::solid(kReturnWidth, kReturnHeight, 0xff000000))),
      waiting_(std::make_shared<const Frame>(Frame::solid(kReturnWidth, kReturnHeight, 0xff1a1412))),
      silence_(kBlock, 0.0f) {}

void Mixer::tick() {
    // Previews are renewed on every second tick, 15 times a second, beginning with the first.
    const bool even = count_ % 2 == 0;

    // Return picture and sound.
    std::shared_ptr<InputRuntime> ret = *shared_->return_input.lock();
    FramePtr ret_pic = ret ? ret->newest_frame() : nullptr;
    // From here ret_pic is never null, which sized and the shared feed rely on.
    if (!ret_pic || ret_pic->empty()) ret_pic = black_;
    ret_pic = sized(ret_pic, kReturnWidth, kReturnHeight);
    std::vector<float> ret_snd(kBlock, 0.0f);
    if (ret) (void)ret->mix_into(ret_snd, 1.0f);

    // Microphone; its level stays as it was while none is chosen.
    std::vector<float> mic(kBlock, 0.0f);
    {
        auto input = shared_->mic_input.lock();
        if (*input) {
            // Muting sets the gain to 0 but still calls mix_into, so the level keeps being written
            // while muted.
            const float gain = shared_->mic_muted.load() ? 0.0f : 1.0f;
            const auto peaks = (*input)->mix_into(mic, gain);
            *shared_->mic_level.lock() = peaks;
        }
    }

    // One settings copy per tick.
    std::vector<float> volumes;
    std::vector<SlotSettings> settings;
    bool full_hd = false;
    {
        // The lock ends with this block, before the slots are locked. Both vectors are later
        // indexed by slot without a check, so they need at least kSlots entries.
        auto c = shared_->config.lock();
        volumes = c->volumes;
        settings = c->slot_settings;
        full_hd = c->full_hd;
    }
    const std::uint32_t ow = full_hd ? 1920 : 1280;
    const std::uint32_t oh = full_hd ? 1080 : 720;
    const Talkback tb = *shared_->talkback.lock();

    std::array<FramePtr, kSlots> thumbs{};
    {
        // Held until the last output is fed, so a slow push or output callback delays everyone who
        // needs the slots. The audio lock is taken inside it; taking the two in the opposite order
        // elsewhere could deadlock.
        auto slots = shared_->slots.lock();

        // Each guest's own sound, and the show: the sum of every admitted guest's.
        std::array<std::vector<float>, kSlots> own;
        std::vector<float> show(kBlock, 0.0f);
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot& s = (*slots)[i];
            own[i].assign(kBlock, 0.0f);
            if (!s.peer) {
                s.level = {0.0f, 0.0f};
                continue;
            }
            // The volume is squared: a setting of 0.5 gives a gain of 0.25.
            const float gain = s.muted ? 0.0f : volumes[i] * volumes[i];
            auto& audio = s.peer->media()->audio;
            {
                std::lock_guard lock(audio.lock);
                s.level = kelvra_media::input::mix_into(audio.queue, own[i], gain);
            }
            // The level was taken just before, so a waiting guest still shows one, while its sound
            // stays out of the show and of its slot's outputs.
            if (!s.admitted) std::fill(own[i].begin(), own[i].end(), 0.0f);
            add_into(show, own[i]);
        }

        // Each guest's picture as received (the card when there is none). It is scaled only where it is
        // used, and from this source, so no picture is scaled to output size and down again.
        std::array<FramePtr, kSlots> src;
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot& s = (*slots)[i];
            // The card is kept in the slot and redrawn only when the output size changes.
            if (!s.card || s.card->width != ow || s.card->height != oh)
                s.card = placeholder(static_cast<std::uint8_t>(i), ow, oh);
            FramePtr p = s.peer ? s.peer->media()->frame.get() : nullptr;
            if (!p || p->empty()) p = s.card;
            src[i] = std::move(p);
        }

        // The multiview, only when an admitted guest watches it.
        FramePtr multiview;
        const bool watched = std::ranges::any_of(std::views::iota(std::size_t{0}, kSlots), [&](std::size_t i) {
            const Slot& s = (*slots)[i];
            return s.peer && s.admitted && std::holds_alternative<feed::Multiview>(settings[i].feed);
        });
        // The feed choice below returns the multiview under these same conditions, and neither the
        // locked slots nor the copied settings change in between, so no peer is sent a null one.
        if (watched) {
            std::vector<std::size_t> tiles;
            for (std::size_t i = 0; i < kSlots; ++i)
                if ((*slots)[i].peer && (*slots)[i].admitted) tiles.push_back(i);
            Frame canvas = Frame::solid(kReturnWidth, kReturnHeight, 0xff000000);
            const auto rects = multiview_rects(tiles.size());
            // Tiles are packed: with only slots 0 and 3 admitted, slot 3 takes the second
            // rectangle.
            for (std::size_t k = 0; k < tiles.size(); ++k) canvas.draw(*src[tiles[k]], rects[k], 1.0f);
            multiview = std::make_shared<const Frame>(std::move(canvas));
        }

        // Per peer: the picture its feed asks for, its mix-minus, the push.
        std::array<FramePtr, kSlots> watched_guest{};
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot& s = (*slots)[i];
            if (!s.peer) continue;
            FramePtr send;
            if (!s.admitted) {
                send = waiting_;
            } else {
                send = std::visit(
                    [&](const auto& f) -> FramePtr {
                        using F = std::decay_t<decltype(f)>;
                        if constexpr (std::is_same_v<F, feed::Shared>) return ret_pic;
                        else if constexpr (std::is_same_v<F, feed::Guest>) {
                            if (f.slot >= kSlots) return black_;
                            // Scaled once per tick, however many guests watch this slot. A slot
                            // without a peer shows its card.
                            auto& scaled = watched_guest[f.slot];
                            if (!scaled) scaled = sized(src[f.slot], kReturnWidth, kReturnHeight);
                            return scaled;
                        } else if constexpr (std::is_same_v<F, feed::Multiview>) return multiview;
                        else return black_;
                    },
                    settings[i].feed);
            }
            // Talkback narrows the microphone to one guest, even one still waiting; the admitted
            // others lose it until talkback is off.
            const bool hears_host = tb.on ? tb.slot == i : s.admitted;
            const bool hears_show = s.admitted && settings[i].hears_show;
            const auto out = guest_mix(hears_show, hears_host, ret_snd, show, own[i], mic);
            s.peer->push(send, out);
        }

        // Outputs carry the guest's own picture and sound, never a mix.
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot& s = (*slots)[i];
            std::span<const float> sound = s.peer ? std::span<const float>(own[i]) : std::span<const float>(silence_);
            // Outputs run on without a peer, on the card and silence. The picture is scaled once
            // for both.
            if (s.srt || s.recording) {
                const FramePtr pic = sized(src[i], ow, oh);
                if (s.srt) s.srt(pic, sound);
                if (s.recording) s.recording(pic, sound);
            }
            if (even) thumbs[i] = sized(src[i], kThumbWidth, kThumbHeight);
        }
    }

    if (even) {
        // Scaled before the previews are locked, to keep that lock short.
        auto return_preview = sized(ret_pic, kThumbWidth, kThumbHeight);
        auto p = shared_->previews.lock();
        // Raised under the same lock as the pictures, so a reader holding it sees a number that
        // matches them.
        ++p->generation;
        p->thumbs = thumbs;
        p->return_preview = std::move(return_preview);
    }
    ++count_;
}

void mixer_loop(std::shared_ptr<Shared> shared) {
    Mixer mixer(shared);
    auto clock = mixer_clock(kelvra::steady_now());
    while (shared->running.load()) {
        const auto started = kelvra::steady_now();
        // Read before after_tick, which moves on to the next deadline.
        const auto due = clock.deadline();
        mixer.tick();
        const auto ended = kelvra::steady_now();
        const auto next = clock.after_tick(ended);
        {
            auto stats = shared->mixer_stats.lock();
            ++stats->ticks;
            stats->last = ended - started;
            // Counts as an overrun only when the tick ends over a full period late: due at 100 ms,
            // it must end after about 133.3 ms.
            if (ended > due + clock.period()) ++stats->overruns;
        }
        // When the next deadline has already passed there is no sleep, and the next tick runs at
        // once to catch up.
        if (next.at > ended) std::this_thread::sleep_until(next.at);
    }
}

}  // namespace kelvra_2::call
