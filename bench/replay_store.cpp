// The replay frame store with its disk cache, against the plain system calls doing the same job.
//
// put: a burst of 240 KB picture records handed to a disk-cached store and written out by its writer
// thread, timed until the writer has handled every record it accepted, against pwrite of the same
// records one after another. Capture never waits for the disk, so a burst larger than the queue drops
// records from disk; "dropped" reports how many.
// get, memory: the newest records from the memory ring against pread of the same bytes.
// get, disk: records older than the memory window read through a cached segment handle against pread.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/testing/bench.hpp"
#include "store/camera_store.hpp"

namespace {

namespace store = kelvra_3::store;
namespace bench = kelvra::testing::bench;
namespace fs = std::filesystem;

constexpr std::size_t kRecord = 240 * 1024;

store::Bytes record(std::uint8_t fill) { return std::make_shared<const std::vector<std::uint8_t>>(kRecord, fill); }

// A temporary folder removed at the end.
struct Folder {
    fs::path path;
    Folder() {
        if (auto made = kelvra::platform::make_temp_dir("bench-replay-store-")) path = *made;
    }
    ~Folder() {
        if (!path.empty()) kelvra::platform::remove_tree(path);
    }
};

// A plain file written and read with pwrite and pread at growing offsets.
struct PlainFile {
    int fd = -1;
    explicit PlainFile(const fs::path& path) { fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
    ~PlainFile() {
        if (fd >= 0) ::close(fd);
    }
};

void wait_for(const std::atomic<std::uint64_t>& n, std::uint64_t at_least) {
    while (n.load() < at_least) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void put_burst(benchmark::State& state) {
    const auto burst = static_cast<std::uint64_t>(state.range(0));
    Folder folder;
    std::atomic<std::uint64_t> handled{0};
    store::DiskOptions options;
    options.handled = [&](std::uint8_t, std::uint64_t) { ++handled; };
    // Thirty seconds in memory at 30 fps, as a store keeps; segments of 600 frames.
    auto made = store::CameraStore::with_disk(folder.path / "cam", 900, 1 << 20, 600, options);
    PlainFile plain(folder.path / "plain.bin");
    if (!made || plain.fd < 0) {
        state.SkipWithError("cannot set up the store");
        return;
    }
    auto s = *made;
    std::vector<store::Bytes> records;
    for (std::uint64_t i = 0; i < burst; ++i) records.push_back(record(static_cast<std::uint8_t>(i)));
    std::uint64_t index = 0, offered = 0, dropped = 0;
    off_t plain_at = 0;
    bench::ratio(
        state,
        [&] {
            std::uint64_t drops_before = s->disk_drops();
            for (const auto& r : records) s->put(0, index++, r);
            offered += burst;
            dropped += s->disk_drops() - drops_before;
            // Done when the writer has handled every record the queue took.
            wait_for(handled, offered - dropped);
        },
        [&] {
            for (const auto& r : records) {
                (void)!::pwrite(plain.fd, r->data(), r->size(), plain_at);
                plain_at += static_cast<off_t>(r->size());
            }
            (void)!::ftruncate(plain.fd, 0);
            plain_at = 0;
        },
        bench::Unit::Milliseconds);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["offered"] = static_cast<double>(offered);
}

void get_memory(benchmark::State& state) {
    Folder folder;
    std::atomic<std::uint64_t> handled{0};
    store::DiskOptions options;
    options.handled = [&](std::uint8_t, std::uint64_t) { ++handled; };
    auto made = store::CameraStore::with_disk(folder.path / "cam", 64, 1 << 20, 600, options);
    PlainFile plain(folder.path / "plain.bin");
    if (!made || plain.fd < 0) {
        state.SkipWithError("cannot set up the store");
        return;
    }
    auto s = *made;
    const bool from_disk = state.range(0) != 0;
    // 256 records: the newest 64 in memory, all of them on disk.
    for (std::uint64_t i = 0; i < 256; ++i) {
        auto r = record(static_cast<std::uint8_t>(i));
        s->put(0, i, r);
        (void)!::pwrite(plain.fd, r->data(), r->size(), static_cast<off_t>(i * kRecord));
        wait_for(handled, i + 1);
    }
    const std::uint64_t first = from_disk ? 0 : 192;
    std::vector<std::uint8_t> buffer(kRecord);
    std::uint64_t i = 0;
    bench::ratio(
        state,
        [&] {
            for (std::uint64_t k = 0; k < 64; ++k) benchmark::DoNotOptimize(s->get(0, first + (i + k) % 64));
        },
        [&] {
            for (std::uint64_t k = 0; k < 64; ++k) {
                auto at = static_cast<off_t>((first + (i + k) % 64) * kRecord);
                benchmark::DoNotOptimize(::pread(plain.fd, buffer.data(), buffer.size(), at));
            }
            ++i;
        });
}

BENCHMARK(put_burst)->Arg(64)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(get_memory)->Arg(0)->UseManualTime()->Name("get/memory");
BENCHMARK(get_memory)->Arg(1)->UseManualTime()->Name("get/disk");

}  // namespace

BENCHMARK_MAIN();
