#pragma once
// One camera's rolling buffer: JPEG pictures (track 0) and 16-bit sound blocks (track 1) under the
// absolute frame index of the replay clock.
//
// The recent window of each track sits in a memory ring. With the disk cache, every record is also
// offered, without waiting, to a bounded queue read by one "replay-disk" thread, which appends it to
// the segment file of its index (<segment, 8 digits at least>.bin, records back to back; where each
// lies is kept only in memory), deletes whole segments behind the disk window and lets readers pread
// through a few cached handles. Capture never waits for the disk: a full queue drops the record from
// disk only.
//
// Locks: each memory ring, each disk ring, the read-handle cache and the queue have their own mutex;
// no two are ever held together.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "kelvra/core/error.hpp"
#include "store/bytes.hpp"

namespace kelvra_3::store {

inline constexpr std::size_t kQueueRecords = 512;
inline constexpr std::size_t kReadHandles = 16;

// Seams of the disk cache. The defaults write with ::pwrite and report nothing.
struct DiskOptions {
    // Called once, from the writer thread, with the text of the first failed create or write.
    std::function<void(const std::string&)> on_failure;
    // Writes one piece at an offset, as ::pwrite does; tests hold the writer up or shorten writes here.
    std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)> pwrite;
    // Called by the writer after each record it took from the queue, written or dropped.
    std::function<void(std::uint8_t track, std::uint64_t index)> handled;
};

// Signalled when a store's disk writer has handled its last record and removed its folder.
class WriterDone {
public:
    WriterDone();
    void set();
    bool wait_for(std::chrono::milliseconds limit);
    bool done();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The segment file's name: the number zero-padded to at least 8 digits, then ".bin".
std::string segment_name(std::uint64_t segment);

class CameraStore {
public:
    // Memory only.
    static std::shared_ptr<CameraStore> memory(std::uint64_t capacity);
    // With the disk cache in `dir`, created 0700 with its missing parents; a path that is a symbolic
    // link is refused. Errors read "<dir>: <reason>".
    static kelvra::Result<std::shared_ptr<CameraStore>> with_disk(const std::filesystem::path& dir,
                                                                  std::uint64_t memory_capacity,
                                                                  std::uint64_t disk_capacity,
                                                                  std::uint64_t segment_frames,
                                                                  DiskOptions options = {});

    CameraStore(const CameraStore&) = delete;
    CameraStore& operator=(const CameraStore&) = delete;
    // Closes the queue; the writer handles what is queued, removes the folder and ends (see `done`).
    ~CameraStore();

    void put(std::uint8_t track, std::uint64_t index, Bytes bytes);
    // Pictures fall back to one of the three indexes before; sound is exact. Null for nothing.
    Bytes get(std::uint8_t track, std::uint64_t index) const;
    // One entry per index from `first` to `last`; empty when last < first.
    std::vector<Bytes> range(std::uint8_t track, std::uint64_t first, std::uint64_t last) const;
    // The oldest picture index the store can still give: the disk's when it has one, else memory's.
    std::optional<std::uint64_t> oldest() const;

    // Records refused by the full disk queue since the store was made.
    std::uint64_t disk_drops() const;

    // The writer's end, for callers that wait for the folder to be gone; none without a disk.
    std::optional<WriterDone> done() const;

    struct Impl;

private:
    explicit CameraStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra_3::store
