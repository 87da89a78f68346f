// Camera frame stores: ring windows and lookups, sound records, and the disk cache on real files.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "store/camera_store.hpp"
#include "store/pcm.hpp"
#include "store/ring.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::store;
using kelvra::testing::wait_until;

namespace {

Bytes bytes(std::string_view text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

std::string text(const Bytes& b) { return b ? std::string(b->begin(), b->end()) : std::string("<none>"); }

// The ring's window as the step-by-step rule builds it: one empty slot appended per missing index,
// then the oldest removed down to the capacity.
template <class T>
void reference_insert(Ring<T>& r, std::uint64_t index, T value, std::uint64_t capacity) {
    capacity = std::max<std::uint64_t>(capacity, 1);
    if (!r.slots.empty() && index < r.first) return;
    if (r.slots.empty()) r.first = index;
    while (index - r.first >= r.slots.size()) r.slots.emplace_back();
    r.slots[index - r.first] = std::move(value);
    while (r.slots.size() > capacity) {
        r.slots.pop_front();
        ++r.first;
    }
}

TEST(StoreRing, JumpsMatchTheStepByStepWindow) {
    using Puts = std::vector<std::uint64_t>;
    const std::vector<std::pair<std::uint64_t, Puts>> cases = {
        {3, {100, 105}},  // covers 103..105, 103 and 104 empty
        {5, {0, 1, 2, 3, 4, 5, 6}},
        {5, {0, 4, 9}},
        {5, {0, 4, 10, 12, 13, 30, 31}},
        {5, {7, 3, 8, 2, 12}},  // older indexes dropped
        {0, {4, 9, 9, 2}},  // capacity 0 keeps one slot
        {1, {5, 6, 100}},
        {4, {10, 13, 14, 17}},
    };
    for (const auto& [capacity, puts] : cases) {
        Ring<int> got, want;
        for (std::uint64_t i : puts) {
            got.insert(i, static_cast<int>(i), capacity);
            reference_insert(want, i, static_cast<int>(i), capacity);
            ASSERT_EQ(got.first, want.first) << capacity << " after " << i;
            ASSERT_EQ(got.slots, want.slots) << capacity << " after " << i;
        }
    }

    // A jump of 2^40 does not walk every index between; the window is what the loop would leave.
    Ring<int> r;
    r.insert(0, 1, 2700);
    r.insert(5, 2, 2700);
    const std::uint64_t far = std::uint64_t{1} << 40;
    EXPECT_TRUE(r.insert(far, 3, 2700));
    EXPECT_EQ(r.slots.size(), 2700u);
    EXPECT_EQ(r.first, far - 2699);
    EXPECT_EQ(r.oldest(), far - 2699);
    EXPECT_EQ(r.tolerant(far), 3);
    EXPECT_EQ(r.tolerant(far + 50), 3);
    EXPECT_EQ(r.tolerant(far - 1), std::nullopt);
    EXPECT_EQ(r.tolerant(5), std::nullopt);
    EXPECT_FALSE(r.insert(5, 9, 2700));
}

// Runs the lookup table against a memory store, and against a disk-cached store whose memory holds only
// the newest record, so every other lookup is answered from the segment files.
class StoreLookups : public ::testing::TestWithParam<bool> {};

TEST_P(StoreLookups, PicturesTolerantSoundExact) {
    const bool disk = GetParam();
    std::atomic<int> handled{0};
    std::shared_ptr<CameraStore> store;
    if (disk) {
        DiskOptions options;
        options.handled = [&](std::uint8_t, std::uint64_t) { ++handled; };
        auto made = CameraStore::with_disk(kelvra::testing::temp_dir("lookups") / "cam", 1, 1000, 600, options);
        ASSERT_TRUE(made) << made.error().text();
        store = *made;
    } else {
        store = CameraStore::memory(1000);
    }
    int puts = 0;
    for (std::uint8_t track : {0, 1}) {
        store->put(track, 10, bytes("ten"));
        store->put(track, 14, bytes("fourteen"));
        store->put(track, 20, bytes("twenty"));
        store->put(track, 25, bytes("twenty-five"));
        puts += 4;
    }
    // The newest record sits alone in a disk store's memory; older lookups go to disk.
    store->put(0, 500, bytes("newest"));
    store->put(1, 500, bytes("newest"));
    puts += 2;
    if (disk) {
        ASSERT_TRUE(wait_until([&] { return handled == puts; }));
    }

    struct Case {
        std::uint8_t track;
        std::uint64_t index;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, 13, "ten"}, {0, 12, "ten"},  {0, 11, "ten"},      {0, 10, "ten"},     {0, 9, "<none>"},
        {0, 15, "fourteen"}, {0, 17, "fourteen"}, {0, 18, "<none>"}, {0, 23, "twenty"}, {0, 24, "<none>"}, {0, 25, "twenty-five"},
        {1, 10, "ten"},      {1, 11, "<none>"}, {1, 13, "<none>"}, {1, 14, "fourteen"}, {1, 9, "<none>"},
        {0, 501, "newest"},  {0, 9000, "newest"}, {1, 500, "newest"}, {1, 501, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(store->get(c.track, c.index)), c.expected) << int(c.track) << " " << c.index;
    EXPECT_EQ(store->oldest(), 10u);

    std::vector<std::string> got;
    for (const auto& b : store->range(1, 9, 11)) got.push_back(text(b));
    EXPECT_EQ(got, (std::vector<std::string>{"<none>", "ten", "<none>"}));
    EXPECT_TRUE(store->range(0, 11, 10).empty());
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, StoreLookups, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST(StoreMemory, OlderIndexesAndCapacity) {
    auto store = CameraStore::memory(3);
    store->put(0, 100, bytes("a"));
    store->put(0, 105, bytes("b"));
    EXPECT_EQ(store->oldest(), 103u);
    store->put(0, 50, bytes("old"));  // below the window: memory unchanged
    EXPECT_EQ(store->oldest(), 103u);
    EXPECT_EQ(text(store->get(0, 104)), "<none>");  // 104 and 103 empty, 101 and 100 gone
    EXPECT_EQ(text(store->get(0, 105)), "b");
    EXPECT_EQ(store->get(0, 100), nullptr);
    EXPECT_FALSE(store->done());

    auto one = CameraStore::memory(0);
    one->put(1, 7, bytes("x"));
    one->put(1, 8, bytes("y"));
    EXPECT_EQ(one->oldest(), std::nullopt);  // the oldest picture: sound does not count
    one->put(0, 3, bytes("p"));
    EXPECT_EQ(one->oldest(), 3u);
    EXPECT_EQ(one->get(1, 7), nullptr);
    EXPECT_EQ(text(one->get(1, 8)), "y");
}

TEST(StorePcm, EncodeAndDecode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples{0.0f, 1.0f, -1.0f, 2.5f, -7.0f, 0.5f, -0.5f, nan};
    // ±0.5 × 32767 = ±16383.5 rounds away from zero; NaN is stored as silence.
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0xff, 0x7f, 0x01, 0x80, 0xff, 0x7f,
                                             0x01, 0x80, 0x00, 0x40, 0x00, 0xc0, 0x00, 0x00};
    EXPECT_EQ(pcm_encode(samples), expected);

    std::vector<std::uint8_t> raw{0xff, 0x7f, 0x00, 0x80, 0x01, 0x00, 0xab};  // odd trailing byte
    auto back = pcm_decode(raw);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], 1.0f);
    EXPECT_EQ(back[1], -32768.0f / 32767.0f);
    EXPECT_EQ(back[2], 1.0f / 32767.0f);
    EXPECT_TRUE(pcm_decode(std::vector<std::uint8_t>{0x12}).empty());
}

TEST(StoreDisk, SegmentNames) {
    EXPECT_EQ(segment_name(0), "00000000.bin");
    EXPECT_EQ(segment_name(12), "00000012.bin");
    EXPECT_EQ(segment_name(123456789), "123456789.bin");
}

// A disk-cached store in a fresh folder with a counter of what the writer handled.
struct DiskRig {
    fs::path dir;
    std::atomic<std::uint64_t> handled{0};
    std::shared_ptr<CameraStore> store;

    DiskRig(std::uint64_t memory, std::uint64_t disk, std::uint64_t segment, DiskOptions options = {}) {
        dir = kelvra::testing::temp_dir("disk") / "session-1" / "cam-0-2";
        auto inner = options.handled;
        options.handled = [this, inner](std::uint8_t t, std::uint64_t i) {
            if (inner) inner(t, i);
            ++handled;
        };
        auto made = CameraStore::with_disk(dir, memory, disk, segment, std::move(options));
        EXPECT_TRUE(made) << made.error().text();
        if (made) store = *made;
    }
    bool settled(std::uint64_t n) {
        return wait_until([&] { return handled.load() >= n; });
    }
};

TEST(StoreDisk, SegmentsAtThirtyFramesAndTheKeepRule) {
    // 30 fps: 600 frames a segment; 1800 frames kept on disk, 10 in memory.
    DiskRig rig(10, 1800, 600);
    ASSERT_TRUE(rig.store);
    EXPECT_EQ(fs::status(rig.dir).permissions() & fs::perms::all, fs::perms::owner_all);
    std::uint64_t n = 0;
    // Paced, so the 512-record queue never overflows.
    for (std::uint64_t i = 0; i < 3000; ++i, ++n) {
        rig.store->put(0, i, bytes(fmt::format("frame {}", i)));
        if (i % 256 == 255) {
            ASSERT_TRUE(rig.settled(n + 1));
        }
    }
    ASSERT_TRUE(rig.settled(n));
    for (auto name : {"00000000.bin", "00000001.bin", "00000004.bin"}) EXPECT_TRUE(fs::exists(rig.dir / name)) << name;
    EXPECT_FALSE(fs::exists(rig.dir / "00000005.bin"));
    // Segment 0 holds indexes 0 to 599 and segment 1 600 to 1199, back to back with no framing.
    EXPECT_EQ(fs::file_size(rig.dir / "00000000.bin"), 10 * 7 + 90 * 8 + 500 * 9u);
    EXPECT_EQ(fs::file_size(rig.dir / "00000001.bin"), 400 * 9 + 200 * 10u);
    EXPECT_EQ(text(rig.store->get(0, 1300)), "frame 1300");  // older than memory: read from the file
    EXPECT_EQ(text(rig.store->get(0, 2989)), "frame 2989");
    EXPECT_EQ(text(rig.store->get(0, 2990)), "frame 2990");  // the oldest in memory
    EXPECT_EQ(rig.store->oldest(), 1200u);

    // Highest index 3000: keep = 2, so segment 0 goes and segment 1 stays.
    rig.store->put(0, 3000, bytes("frame 3000"));
    ASSERT_TRUE(rig.settled(++n));
    EXPECT_FALSE(fs::exists(rig.dir / "00000000.bin"));
    EXPECT_TRUE(fs::exists(rig.dir / "00000001.bin"));
    EXPECT_EQ(rig.store->oldest(), 1201u);
    EXPECT_EQ(text(rig.store->get(0, 1201)), "frame 1201");

    // A record for the deleted segment is dropped; its file is not made again.
    rig.store->put(0, 5, bytes("late"));
    ASSERT_TRUE(rig.settled(++n));
    EXPECT_FALSE(fs::exists(rig.dir / "00000000.bin"));
}

// Read-only descriptors of this process that point into `dir`.
int read_handles_in(const fs::path& dir) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (ec || target.parent_path() != dir) continue;
        int fd = std::stoi(entry.path().filename().string());
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) ++count;
    }
    return count;
}

TEST(StoreDisk, ReadHandlesAreCachedUpToSixteen) {
    DiskRig rig(1, 1000, 1);  // one frame a segment
    ASSERT_TRUE(rig.store);
    for (std::uint64_t i = 0; i < 40; ++i) rig.store->put(1, i, bytes(fmt::format("r{}", i)));
    ASSERT_TRUE(rig.settled(40));
    auto dir = fs::canonical(rig.dir);
    for (int round = 0; round < 2; ++round) {
        for (std::uint64_t i = 0; i < 39; ++i) {
            ASSERT_EQ(text(rig.store->get(1, i)), fmt::format("r{}", i));
            EXPECT_LE(read_handles_in(dir), 16) << i;
        }
    }
    EXPECT_GE(read_handles_in(dir), 1);
}

// A writer the test holds up inside its first write until it lets go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool wait_entered() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
};

TEST(StoreDisk, AFullQueueDropsFromDiskOnlyAndWarnsSparingly) {
    kelvra::testing::LogCapture log;
    Gate gate;
    DiskOptions options;
    options.pwrite = [&](int fd, const void* data, std::size_t size, off_t offset) {
        gate.pass();
        return ::pwrite(fd, data, size, offset);
    };
    DiskRig rig(1, 10000, 100000, options);
    ASSERT_TRUE(rig.store);
    rig.store->put(1, 0, bytes("first"));
    ASSERT_TRUE(gate.wait_entered());  // the writer holds record 0; the queue is empty again

    auto began = std::chrono::steady_clock::now();
    const std::uint64_t total = 1 + 512 + 1000;
    for (std::uint64_t i = 1; i < total; ++i) rig.store->put(1, i, bytes(fmt::format("r{}", i)));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(text(rig.store->get(1, total - 1)), fmt::format("r{}", total - 1));  // memory has it
    gate.release();
    ASSERT_TRUE(rig.settled(513));

    // What was queued reached the disk; the rest is missing from it (sound lookups are exact).
    EXPECT_EQ(text(rig.store->get(1, 0)), "first");
    EXPECT_EQ(text(rig.store->get(1, 512)), "r512");
    EXPECT_EQ(rig.store->get(1, 513), nullptr);
    EXPECT_EQ(rig.store->get(1, 1000), nullptr);
    EXPECT_EQ(rig.handled.load(), 513u);
    EXPECT_EQ(rig.store->disk_drops(), 1000u);

    std::string logged = log.text();
    auto plain = kelvra::testing::count(logged, "replay disk cache is too slow; dropped a record\n");
    auto lines = kelvra::testing::count(logged, "replay disk cache is too slow");
    EXPECT_EQ(plain, 1u);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<std::size_t>(2 + seconds));
}

TEST(StoreDisk, SegmentsAreNeverShortened) {
    std::atomic<int> failures{0};
    std::string failure;
    DiskOptions options;
    options.on_failure = [&](const std::string& t) {
        failure = t;
        ++failures;
    };
    // Records of 7 bytes get 3 bytes written, then the disk is full for the rest; twice.
    int shortened = 0;  // the writer thread's alone
    bool fail_next = false;
    options.pwrite = [&](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
        if (fail_next) {
            fail_next = false;
            errno = ENOSPC;
            return -1;
        }
        if (size == 7 && shortened < 2) {
            ++shortened;
            fail_next = true;
            return ::pwrite(fd, data, 3, offset);
        }
        return ::pwrite(fd, data, size, offset);
    };
    DiskRig rig(1, 1000, 10, options);
    ASSERT_TRUE(rig.store);
    std::uint64_t n = 0;
    auto put = [&](std::uint64_t i, std::string_view b) {
        rig.store->put(1, i, bytes(b));
        ++n;
    };
    put(0, "zero");
    put(1, "1234567");  // short write: cut back and dropped
    put(2, "two");
    put(3, "7654321");  // again
    put(4, "four");
    put(30, "thirty");  // segment 3: segment 0's write handle is closed
    put(5, "late five");  // for the closed segment: dropped, nothing truncated
    ASSERT_TRUE(rig.settled(n));

    EXPECT_EQ(text(rig.store->get(1, 0)), "zero");
    EXPECT_EQ(rig.store->get(1, 1), nullptr);
    EXPECT_EQ(text(rig.store->get(1, 2)), "two");
    EXPECT_EQ(rig.store->get(1, 3), nullptr);
    EXPECT_EQ(text(rig.store->get(1, 4)), "four");
    EXPECT_EQ(rig.store->get(1, 5), nullptr);
    EXPECT_EQ(fs::file_size(rig.dir / "00000000.bin"), 11u);
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(failure, "No space left on device");
}

TEST(StoreDisk, DroppingTheStoreFinishesTheQueueAndRemovesTheFolder) {
    Gate gate;
    DiskOptions options;
    options.pwrite = [&](int fd, const void* data, std::size_t size, off_t offset) {
        gate.pass();
        return ::pwrite(fd, data, size, offset);
    };
    DiskRig rig(100, 1000, 600, options);
    ASSERT_TRUE(rig.store);
    for (std::uint64_t i = 0; i < 20; ++i) rig.store->put(0, i, bytes("x"));
    ASSERT_TRUE(gate.wait_entered());
    auto done = rig.store->done();
    ASSERT_TRUE(done);
    std::weak_ptr<CameraStore> weak = rig.store;
    rig.store.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(done->done());
    EXPECT_TRUE(fs::exists(rig.dir));
    gate.release();
    ASSERT_TRUE(done->wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(rig.handled.load(), 20u);
    EXPECT_FALSE(fs::exists(rig.dir));
    EXPECT_TRUE(fs::exists(rig.dir.parent_path()));  // the session folder is the engine's
}

TEST(StoreDisk, FoldersThatCannotBeUsed) {
    auto root = kelvra::testing::temp_dir("refused");
    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "link");
    std::ofstream(root / "file") << "x";
    struct Case {
        fs::path dir;
        std::string reason;
    };
    const Case cases[] = {
        {root / "link", "Too many levels of symbolic links"},
        {root / "file" / "cam", "Not a directory"},
    };
    for (const auto& c : cases) {
        auto made = CameraStore::with_disk(c.dir, 10, 10, 10);
        ASSERT_FALSE(made) << c.dir;
        EXPECT_EQ(made.error().text(), c.dir.string() + ": " + c.reason);
    }
    EXPECT_TRUE(fs::is_empty(root / "real"));
}

TEST(StoreDisk, AJumpFarAheadReturns) {
    DiskRig rig(2700, 2700, 600);
    ASSERT_TRUE(rig.store);
    const std::uint64_t far = std::uint64_t{1} << 40;
    rig.store->put(0, 0, bytes("start"));
    rig.store->put(0, far, bytes("far"));
    ASSERT_TRUE(rig.settled(2));
    EXPECT_EQ(text(rig.store->get(0, far)), "far");
    EXPECT_EQ(rig.store->get(0, 0), nullptr);
    EXPECT_EQ(rig.store->oldest(), far - 2699);
    EXPECT_FALSE(fs::exists(rig.dir / "00000000.bin"));
    EXPECT_TRUE(fs::exists(rig.dir / segment_name(far / 600)));
}

}  // namespace
