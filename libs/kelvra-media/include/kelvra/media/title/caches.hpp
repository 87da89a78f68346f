#pragma once
// The renderer's process-wide caches: finished layer sprites, ticker strips and decoded pictures. Each has
// its own mutex and none is held while another is taken or while anything is drawn.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/text/sprite.hpp"

namespace kelvra_media::title {

using text::Sprite;

// One rendered ticker strip: the styled strip text with a transparent margin of pad pixels on every side.
struct Strip {
    std::shared_ptr<const frame::Frame> frame;
    std::uint64_t pad = 0;
    // Laid-out width of the strip text without the margin (at least 1), and its height.
    float width = 1.0f;
    float height = 0.0f;

    bool operator==(const Strip&) const = default;
};

// An insert that finds more than this many entries empties the map first.
inline constexpr std::size_t kSpriteEntries = 400;
inline constexpr std::size_t kStripEntries = 32;
// Byte budgets: clock texts, data-driven texts and picture paths keep producing new keys, and full-frame
// sprites are megabytes each. An insert that would go over empties SPRITES and STRIPS, and makes IMAGES
// drop its least recently used pictures.
inline constexpr std::uint64_t kCacheBudgetBytes = std::uint64_t{512} << 20;

// Map from a 64-bit sprite key to a value holding one shared frame, emptied whole when an insert finds it
// over its entry limit or over its byte budget.
template <typename V>
class KeyedCache {
public:
    KeyedCache(std::size_t max_entries, std::uint64_t budget_bytes)
        : max_entries_(max_entries), budget_(budget_bytes) {}
    KeyedCache(const KeyedCache&) = delete;
    KeyedCache& operator=(const KeyedCache&) = delete;

    std::optional<V> find(std::uint64_t key) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    // Stores value under key, replacing what another thread may have stored meanwhile. A value larger than
    // the whole budget is not kept.
    void insert(std::uint64_t key, V value) {
        const std::uint64_t cost = bytes_of(value);
        std::lock_guard lock(mutex_);
        if (map_.size() > max_entries_) clear_locked();
        if (auto it = map_.find(key); it != map_.end()) {
            bytes_ -= bytes_of(it->second);
            map_.erase(it);
        }
        if (cost > budget_) return;
        if (bytes_ + cost > budget_) clear_locked();
        map_.emplace(key, std::move(value));
        bytes_ += cost;
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return map_.size();
    }
    std::uint64_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        clear_locked();
    }

private:
    static std::uint64_t bytes_of(const V& v) { return v.frame ? v.frame->data.size() : 0; }
    void clear_locked() {
        map_.clear();
        bytes_ = 0;
    }

    const std::size_t max_entries_;
    const std::uint64_t budget_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, V> map_;
    std::uint64_t bytes_ = 0;
};

// Decoded pictures by path (paths compare component by component, "/" and "\" alike), including the
// failures: a path that did not decode gives no picture for as long as its entry stays. An entry is never
// reread while present; only the byte budget removes entries, least recently used first.
class ImageCache {
public:
    explicit ImageCache(std::uint64_t budget_bytes) : budget_(budget_bytes) {}
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The picture at path, decoded on its first request with the cache locked (so other threads needing a
    // picture wait for the decode); null when it could not be read.
    std::shared_ptr<const frame::Frame> get(const std::filesystem::path& path);

    bool contains(const std::filesystem::path& path);
    std::size_t size();
    std::uint64_t bytes();
    void clear();

private:
    struct Entry {
        std::shared_ptr<const frame::Frame> frame;
        std::uint64_t cost = 0;
        std::list<std::string>::iterator recent;
    };

    const std::uint64_t budget_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> map_;
    // Most recently used first.
    std::list<std::string> recent_;
    std::uint64_t bytes_ = 0;
};

// Sprites of Text, Clock, Rect and Image layers (never tickers).
extern KeyedCache<Sprite> SPRITES;
extern KeyedCache<Strip> STRIPS;
extern ImageCache IMAGES;

}  // namespace kelvra_media::title
