/*
 * Holds the shared caches for finished sprites, ticker strips and decoded pictures, and the logic
 * of the picture cache. A lookup moves a hit to the front of the recency list; a miss decodes the
 * file, evicts from the back until the result fits the byte budget, and stores it. The map, the
 * recency list and the byte count describe the same entries and change together under one mutex.
 */
#include "kelvra/media/title/caches.hpp"

#include "kelvra/core/log.hpp"
#include "kelvra/media/template/model.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace kelvra_media::title {

KeyedCache<Sprite> SPRITES(kSpriteEntries, kCacheBudgetBytes);
KeyedCache<Strip> STRIPS(kStripEntries, kCacheBudgetBytes);
ImageCache IMAGES(kCacheBudgetBytes);

namespace {

// Bookkeeping of one entry beyond its pixels, so that a stream of distinct failing paths is bounded too.
constexpr std::uint64_t kEntryOverhead = 128;

}  // namespace

std::shared_ptr<const frame::Frame> ImageCache::get(const std::filesystem::path& path) {
    std::string key = tmpl::path_key(path);
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second.recent);
        return it->second.frame;
    }

    // Decoding runs with the mutex held, so two threads asking for one path decode it once. A
    // failure is stored as a null pointer and is not retried until evicted or cleared.
    std::shared_ptr<const frame::Frame> picture;
    if (auto decoded = picture::decode_picture(path)) {
        picture = std::make_shared<const frame::Frame>(std::move(*decoded));
    } else {
        kelvra::log::get("kelvra_media::title")->debug("picture not loaded: {}", decoded.error());
    }

    // A failed path with a 40-byte key costs 0 + 40 + 128 = 168 bytes.
    const std::uint64_t cost = (picture ? picture->data.size() : 0) + key.size() + kEntryOverhead;
    // Make room, oldest first; a picture larger than the whole budget is kept alone.
    while (!recent_.empty() && bytes_ + cost > budget_) {
        auto victim = map_.find(recent_.back());
        bytes_ -= victim->second.cost;
        map_.erase(victim);
        recent_.pop_back();
    }
    // The list copies the key before the map takes it by move.
    recent_.push_front(key);
    map_.emplace(std::move(key), Entry{picture, cost, recent_.begin()});
    bytes_ += cost;
    return picture;
}

bool ImageCache::contains(const std::filesystem::path& path) {
    const std::string key = tmpl::path_key(path);
    std::lock_guard lock(mutex_);
    return map_.contains(key);
}

std::size_t ImageCache::size() {
    std::lock_guard lock(mutex_);
    return map_.size();
}

std::uint64_t ImageCache::bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void ImageCache::clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
    recent_.clear();
    bytes_ = 0;
}

}  // namespace kelvra_media::title
