/*
 * Decodes stored JPEG bytes into shared read-only frames and caches them by key. Misses arrive as
 * jobs and decode in parallel; the calling thread alone then fills the result slots and the cache.
 */
#include "replay/decoder.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "kelvra/media/picture/picture.hpp"

namespace kelvra_3::replay {

FrameRef decode_jpeg(const std::vector<std::uint8_t>& bytes) {
    auto frame = kelvra_media::picture::decode_picture_bytes(bytes, kelvra_media::picture::Format::Jpeg);
    if (!frame || frame->empty()) return nullptr;
    return std::make_shared<const kelvra_media::frame::Frame>(std::move(*frame));
}

FrameRef Decoder::cached(const FrameKey& key) const {
    for (const auto& [k, frame] : cache_)
        if (k == key) return frame;
    return nullptr;
}

void Decoder::run(std::vector<Job>& jobs, std::vector<FrameRef>& out) {
    if (jobs.empty()) return;
    // One task per job, so a quad's four misses decode at the same time.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
            // Each task writes only its own job's frame, so no lock is needed, but `decode_` must
            // allow concurrent calls.
            for (std::size_t i = r.begin(); i != r.end(); ++i) jobs[i].frame = decode_(*jobs[i].bytes);
        },
        tbb::simple_partitioner());
    // Walking the jobs in request order keeps the cache order independent of which decode finished
    // first.
    for (auto& job : jobs) {
        if (!job.frame) continue;
        out[job.slot] = job.frame;
        cache_.emplace_back(std::move(job.key), std::move(job.frame));
    }
    while (cache_.size() > kCached) cache_.pop_front();
}

}  // namespace kelvra_3::replay
