#pragma once
// Stored JPEG pictures as frames, with the ten most recently decoded kept, so slow motion, paused
// channels and repeated frames cost nothing. All misses of one request decode in parallel on the
// worker pool. A decoder belongs to one thread (a channel's on the clock thread, or one export's).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/media/frame/frame.hpp"
#include "replay/media.hpp"
#include "replay/play_state.hpp"
#include "store/bytes.hpp"

namespace kelvra_3::replay {

using FrameRef = std::shared_ptr<const kelvra_media::frame::Frame>;

// A JPEG as an RGBA frame; null when the bytes do not decode.
FrameRef decode_jpeg(const std::vector<std::uint8_t>& bytes);

class Decoder {
public:
    static constexpr std::size_t kCached = 10;

    // `decode` replaces the JPEG decoder (tests watch the jobs through it).
    explicit Decoder(std::function<FrameRef(const std::vector<std::uint8_t>&)> decode = decode_jpeg)
        : decode_(std::move(decode)) {}

    // One result per key, in order; null where the media holds nothing or the bytes do not decode.
    // A hit does not move its entry; what failed to decode is not kept, so it is tried again.
    template <Media M>
    std::vector<FrameRef> frames(M& media, std::span<const FrameKey> keys) {
        std::vector<FrameRef> out(keys.size());
        std::vector<Job> jobs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (auto hit = cached(keys[i])) {
                out[i] = std::move(hit);
            } else if (auto bytes = media.video(keys[i].source, keys[i].camera, keys[i].index)) {
                jobs.push_back(Job{i, keys[i], std::move(bytes), nullptr});
            }
        }
        run(jobs, out);
        return out;
    }

    // Oldest first.
    const std::deque<std::pair<FrameKey, FrameRef>>& cache() const { return cache_; }

private:
    struct Job {
        std::size_t slot;
        FrameKey key;
        store::Bytes bytes;
        FrameRef frame;
    };
    FrameRef cached(const FrameKey& key) const;
    void run(std::vector<Job>& jobs, std::vector<FrameRef>& out);

    std::function<FrameRef(const std::vector<std::uint8_t>&)> decode_;
    std::deque<std::pair<FrameKey, FrameRef>> cache_;
};

}  // namespace kelvra_3::replay
