/*
 * Keeps each record in a memory ring and, when a disk folder is given, also in segment files
 * written by a background thread. `put` offers a record to the bounded queue and then inserts it
 * into memory; the writer takes it from the queue, appends it to its segment and publishes a `Loc`
 * in the shared `DiskIndex`. `get` answers from memory for recent indexes and otherwise follows
 * the `Loc` to a pread. Destroying the store closes the queue and hands the thread to `Finishing`,
 * so the writer drains the backlog, removes the folder and signals `WriterDone` without the
 * destructor waiting for it.
 */
#include "store/camera_store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "kelvra/core/locked.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "store/ring.hpp"

namespace kelvra_3::store {

namespace fs = std::filesystem;
using kelvra::Locked;

namespace {

constexpr std::string_view kLogTarget = "kelvra_3::store";
constexpr std::string_view kTooSlow = "replay disk cache is too slow; dropped a record";

std::string os_text(int err) { return std::strerror(err); }

// An open descriptor, closed with its last owner.
struct Fd {
    int fd = -1;
    explicit Fd(int fd) : fd(fd) {}
    // Copying is ruled out because two copies would close the same descriptor number twice, and by
    // then it could belong to another file. Sharing goes through `shared_ptr<Fd>`.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Where one record lies on disk.
struct Loc {
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
};

// Holds a reference to the shared bytes, not a copy, so a queued record keeps its data alive even
// after the memory ring has let it go.
struct Record {
    std::uint8_t track = 0;
    std::uint64_t index = 0;
    Bytes bytes;
};

// Bounded, many senders and one reader; senders never wait.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Record> records;
    bool closed = false;

    enum class Offer { Taken, Full, Closed };
    Offer offer(Record r) {
        {
            std::lock_guard lock(mutex);
            // Closed is tested before full, so a record offered after `close` does not count as a
            // drop in `put`.
            if (closed) return Offer::Closed;
            if (records.size() >= kQueueRecords) return Offer::Full;
            records.push_back(std::move(r));
        }
        ready.notify_one();
        return Offer::Taken;
    }
    // The next record; none once closed and empty. Waits in bounded steps.
    std::optional<Record> take() {
        std::unique_lock lock(mutex);
        while (records.empty() && !closed) ready.wait_for(lock, std::chrono::seconds(1));
        // The wait ends with an empty queue only after `close`, so records queued before closing
        // are still handed out first.
        if (records.empty()) return std::nullopt;
        Record r = std::move(records.front());
        records.pop_front();
        return r;
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

// Shared by the store, whose `get` reads it, and the writer, which fills it. Both own it through a
// `shared_ptr`, so it outlives the store while the writer finishes.
struct DiskIndex {
    fs::path dir;
    std::shared_ptr<Fd> dir_fd;  // segment files are opened relative to it, so the folder cannot be swapped
    std::uint64_t capacity = 0;  // frame indexes kept on disk per track
    std::uint64_t segment = 1;  // frames per segment file
    std::array<Locked<Ring<Loc>>, 2> rings;
    Locked<std::map<std::uint64_t, std::shared_ptr<Fd>>> readers;
};

// Counts queue-full losses and logs the first, then at most one line a second with the count since.
struct DropReport {
    std::atomic<std::uint64_t> total{0};
    std::mutex mutex;
    std::uint64_t unreported = 0;
    std::optional<std::chrono::steady_clock::time_point> last;

    void dropped() {
        ++total;
        std::uint64_t n = 0;
        {
            std::lock_guard lock(mutex);
            ++unreported;
            auto now = std::chrono::steady_clock::now();
            // With drops at 0.0, 0.2, 0.5 and 1.1 s, the first is logged alone, the next two only
            // raise `unreported`, and the fourth logs 3 records. Losses not followed by a later
            // drop stay out of the log but are in `total`.
            if (last && now - *last < std::chrono::seconds(1)) return;
            last = now;
            n = std::exchange(unreported, 0);
        }
        auto log = kelvra::log::get(kLogTarget);
        if (n == 1) log->warn("{}", kTooSlow);
        else log->warn("{} ({} records since the last report)", kTooSlow, n);
    }
};

// Writers of stores that are gone, still handling their queue. They are owned here so that no thread is
// detached: each is joined once it has signalled its end, the rest when the program ends.
struct Finishing {
    std::mutex mutex;
    std::vector<std::pair<WriterDone, std::jthread>> threads;

    void adopt(WriterDone done, std::jthread thread) {
        std::vector<std::jthread> ended;
        {
            std::lock_guard lock(mutex);
            for (auto it = threads.begin(); it != threads.end();) {
                if (it->first.done()) {
                    ended.push_back(std::move(it->second));
                    it = threads.erase(it);
                } else {
                    ++it;
                }
            }
            threads.emplace_back(std::move(done), std::move(thread));
        }
        // `ended` joins here, outside the lock; those threads have already signalled.
    }
};

Finishing& finishing() {
    static Finishing f;
    return f;
}

// The "replay-disk" thread's own state.
struct Writer {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<DiskIndex> index;
    DiskOptions options;
    WriterDone done;

    std::map<std::uint64_t, std::pair<std::unique_ptr<Fd>, std::uint64_t>> open;  // segment → (handle, bytes)
    std::set<std::uint64_t> on_disk;  // segments created and not yet deleted
    // Records of segments below this number are refused. It starts at the first record's segment
    // and only rises.
    std::uint64_t lowest = 0;
    // Highest frame index written so far; the disk window is measured back from it, so a late
    // record does not move the window.
    std::uint64_t highest = 0;
    bool started = false;
    bool failure_reported = false;

    void fail(const std::string& text) {
        kelvra::log::get(kLogTarget)->warn("replay disk cache: {}", text);
        if (!failure_reported && options.on_failure) {
            failure_reported = true;
            options.on_failure(text);
        }
    }

    ssize_t write_piece(int fd, const void* data, std::size_t size, off_t offset) {
        return options.pwrite ? options.pwrite(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
    }

    // Writes all bytes at `at`; on failure cuts the file back to `at`, so the file's end stays where the
    // next record's location will say it is.
    bool write_at(int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
        std::size_t done_bytes = 0;
        while (done_bytes < bytes.size()) {
            // A short write continues where it stopped: for 100 bytes at offset 300, a piece of 60
            // leaves 40 to write at 360.
            ssize_t n = write_piece(fd, bytes.data() + done_bytes, bytes.size() - done_bytes,
                                    static_cast<off_t>(at + done_bytes));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The error is saved before ftruncate can overwrite errno. A write that returns 0
                // sets no errno, so it is reported as a full disk.
                int err = n < 0 ? errno : ENOSPC;
                (void)::ftruncate(fd, static_cast<off_t>(at));
                fail(os_text(err));
                return false;
            }
            done_bytes += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Drops the write handle and the cached read handle before unlinking the name. A `get` already
    // holding the descriptor can finish its read, since an unlinked file lives until its last
    // descriptor closes; one that tries to open the name afterwards fails and returns null.
    void delete_segment(std::uint64_t s) {
        open.erase(s);
        index->readers.lock()->erase(s);
        ::unlinkat(index->dir_fd->fd, segment_name(s).c_str(), 0);
        on_disk.erase(s);
    }

    void handle(const Record& r) {
        // With 300 frames per segment, index 1234 falls in segment 4, which is file 00000004.bin.
        std::uint64_t s = r.index / index->segment;
        if (!started) {
            started = true;
            lowest = s;
        } else if (s < lowest) {
            return;
        }
        auto it = open.find(s);
        if (it == open.end()) {
            // A segment once made is never made again: its file may have been closed with locations
            // pointing into it, or deleted behind the window.
            if (on_disk.contains(s) || s < lowest) return;
            // O_EXCL refuses a file that is already there, so a new segment starts empty and its
            // first offset is 0. When the open fails, the segment is not entered in `on_disk`, and
            // its next record tries again.
            int fd = ::openat(index->dir_fd->fd, segment_name(s).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              0600);
            if (fd < 0) {
                fail(os_text(errno));
                return;
            }
            on_disk.insert(s);
            it = open.emplace(s, std::pair{std::make_unique<Fd>(fd), std::uint64_t{0}}).first;
        }
        auto& [fd, written] = it->second;
        const auto& bytes = *r.bytes;
        // `Loc::len` has 32 bits, so a longer record is left off the disk.
        if (bytes.size() > UINT32_MAX) return;
        // A failed write leaves `written` as it was and publishes no location, so the next record
        // takes the same offset.
        if (!write_at(fd->fd, bytes, written)) return;
        Loc loc{s, written, static_cast<std::uint32_t>(bytes.size())};
        written += bytes.size();
        // The location is published only after all bytes are written; a reader that finds it must
        // be able to read the whole record.
        index->rings[r.track == 0 ? 0 : 1].lock()->insert(r.index, loc, index->capacity);

        highest = std::max(highest, r.index);
        // With capacity 1000, 300 frames per segment and highest index 2500, `keep` is 1500 / 300
        // = 5. Segments 0 to 3 are deleted, and segment 4 stays as one spare behind the window.
        std::uint64_t keep = (highest > index->capacity ? highest - index->capacity : 0) / index->segment;
        // Only segments that exist are visited, so a jump far ahead does not walk every number between.
        while (!on_disk.empty() && *on_disk.begin() + 1 < keep) delete_segment(*on_disk.begin());
        // Must match the deletion rule above, so that a late record cannot recreate a deleted
        // segment. The test for `keep >= 1` prevents unsigned wraparound.
        if (keep >= 1) lowest = std::max(lowest, keep - 1);
        for (auto o = open.begin(); o != open.end();) {
            // Late records can still be appended to the two segments before the current one: at
            // segment 7, files 5 and 6 stay open for writing and 4 is closed.
            if (o->first + 2 < s) o = open.erase(o);
            else ++o;
        }
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "replay-disk");
        while (auto r = queue->take()) {
            handle(*r);
            if (options.handled) options.handled(r->track, r->index);
        }
        // Reached only after the store's destructor has closed the queue, so no `get` is running.
        // The signal comes last because waiters take it to mean that the folder has been removed.
        open.clear();
        index->readers.lock()->clear();
        kelvra::platform::remove_tree(index->dir);
        done.set();
    }
};

}  // namespace

// Shared by all copies of a `WriterDone`, so a caller can keep waiting on its copy after the store
// is gone.
struct WriterDone::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

WriterDone::WriterDone() : state_(std::make_shared<State>()) {}

void WriterDone::set() {
    {
        std::lock_guard lock(state_->mutex);
        state_->done = true;
    }
    state_->cv.notify_all();
}

bool WriterDone::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->done; });
}

bool WriterDone::done() {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

std::string segment_name(std::uint64_t segment) { return fmt::format("{:08}.bin", segment); }

// A memory-only store leaves `queue`, `index` and `done` empty; the methods test these to tell the
// two kinds apart.
struct CameraStore::Impl {
    std::uint64_t capacity = 1;
    std::array<Locked<Ring<Bytes>>, 2> rings;
    // With the disk cache:
    std::shared_ptr<Queue> queue;
    std::shared_ptr<DiskIndex> index;
    std::optional<WriterDone> done;
    std::jthread writer;
    DropReport drops;
};

CameraStore::CameraStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CameraStore::~CameraStore() {
    if (!impl_->queue) return;
    impl_->queue->close();
    if (impl_->writer.joinable()) finishing().adopt(*impl_->done, std::move(impl_->writer));
}

std::shared_ptr<CameraStore> CameraStore::memory(std::uint64_t capacity) {
    auto impl = std::make_unique<Impl>();
    impl->capacity = std::max<std::uint64_t>(capacity, 1);
    return std::shared_ptr<CameraStore>(new CameraStore(std::move(impl)));
}

namespace {

// Makes every missing folder of `dir` with mode 0700 and opens it without following a link.
kelvra::Result<std::shared_ptr<Fd>> make_folder(const fs::path& dir) {
    auto failed = [&](int err) { return kelvra::failf("{}: {}", dir.string(), os_text(err)); };
    fs::path so_far;
    for (const auto& part : dir) {
        so_far /= part;
        // Each prefix is made in turn, for /a/b first /, then /a, then /a/b; one that already
        // exists is accepted.
        if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
    }
    // A link in the folder's place is refused, whatever it points at.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return failed(ELOOP);
    // O_DIRECTORY rejects a plain file, which mkdir also reports as EEXIST, and O_NOFOLLOW rejects
    // a link put there after the lstat.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    return std::make_shared<Fd>(fd);
}

}  // namespace

kelvra::Result<std::shared_ptr<CameraStore>> CameraStore::with_disk(const fs::path& dir,
                                                                    std::uint64_t memory_capacity,
                                                                    std::uint64_t disk_capacity,
                                                                    std::uint64_t segment_frames,
                                                                    DiskOptions options) {
    auto dir_fd = make_folder(dir);
    if (!dir_fd) return std::unexpected(dir_fd.error());
    auto impl = std::make_unique<Impl>();
    impl->capacity = std::max<std::uint64_t>(memory_capacity, 1);
    impl->index = std::make_shared<DiskIndex>();
    impl->index->dir = dir;
    impl->index->dir_fd = *dir_fd;
    // The disk window is never shorter than the memory window: memory 600 and disk 300 give 600.
    impl->index->capacity = std::max(impl->capacity, disk_capacity);
    // At least 1, because `handle` divides by it.
    impl->index->segment = std::max<std::uint64_t>(segment_frames, 1);
    impl->queue = std::make_shared<Queue>();
    impl->done.emplace();
    auto writer = std::make_shared<Writer>();
    writer->queue = impl->queue;
    writer->index = impl->index;
    writer->options = std::move(options);
    writer->done = *impl->done;
    try {
        impl->writer = std::jthread([writer] { writer->run(); });
    } catch (const std::system_error& e) {
        // Removing the folder is normally the last work of `run`; with no thread started, it has
        // to happen here.
        kelvra::platform::remove_tree(dir);
        return kelvra::failf("{}: {}", dir.string(), e.what());
    }
    return std::shared_ptr<CameraStore>(new CameraStore(std::move(impl)));
}

void CameraStore::put(std::uint8_t track, std::uint64_t index, Bytes bytes) {
    if (!bytes) return;
    track = track == 0 ? 0 : 1;
    // The queue gets its own reference to the bytes, which leaves `bytes` free to be moved into
    // the ring below.
    if (impl_->queue && impl_->queue->offer(Record{track, index, bytes}) == Queue::Offer::Full) impl_->drops.dropped();
    impl_->rings[track].lock()->insert(index, std::move(bytes), impl_->capacity);
}

Bytes CameraStore::get(std::uint8_t track, std::uint64_t index) const {
    track = track == 0 ? 0 : 1;
    {
        auto ring = impl_->rings[track].lock();
        // Memory has the final say from its first index onward, even when it finds nothing there.
        // With a first index of 500, index 499 goes to disk and 500 does not.
        if ((!ring->slots.empty() && index >= ring->first) || !impl_->index)
            return ring->lookup(track, index).value_or(nullptr);
    }
    DiskIndex& disk = *impl_->index;
    std::optional<Loc> loc = [&]() -> std::optional<Loc> {
        auto ring = disk.rings[track].lock();
        return ring->lookup(track, index);
    }();
    if (!loc) return nullptr;
    // Holding a share of the descriptor lets the pread run without the lock, even if the cache is
    // cleared or the segment deleted meanwhile.
    std::shared_ptr<Fd> fd;
    {
        auto readers = disk.readers.lock();
        if (auto it = readers->find(loc->segment); it != readers->end()) {
            fd = it->second;
        } else {
            int raw = ::openat(disk.dir_fd->fd, segment_name(loc->segment).c_str(), O_RDONLY | O_CLOEXEC);
            if (raw < 0) return nullptr;
            fd = std::make_shared<Fd>(raw);
            // Clearing drops only the cache's shares; reads in progress keep theirs.
            if (readers->size() >= kReadHandles) readers->clear();
            readers->emplace(loc->segment, fd);
        }
    }
    auto out = std::make_shared<std::vector<std::uint8_t>>(loc->len);
    std::size_t got = 0;
    while (got < loc->len) {
        ssize_t n = ::pread(fd->fd, out->data() + got, loc->len - got, static_cast<off_t>(loc->offset + got));
        if (n < 0 && errno == EINTR) continue;
        // An end of file before `len` bytes gives null, not a partial record.
        if (n <= 0) return nullptr;
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<Bytes> CameraStore::range(std::uint8_t track, std::uint64_t first, std::uint64_t last) const {
    std::vector<Bytes> out;
    if (last < first) return out;
    out.reserve(last - first + 1);
    for (std::uint64_t i = first;; ++i) {
        out.push_back(get(track, i));
        // Testing after the push lets `last` be the largest 64-bit value without `i` wrapping into
        // an endless loop.
        if (i == last) break;
    }
    return out;
}

std::optional<std::uint64_t> CameraStore::oldest() const {
    if (impl_->index) {
        // The disk ring is empty until the writer has stored its first picture, and until then
        // memory answers.
        if (auto o = impl_->index->rings[0].lock()->oldest()) return o;
    }
    return impl_->rings[0].lock()->oldest();
}

std::uint64_t CameraStore::disk_drops() const { return impl_->drops.total.load(); }

std::optional<WriterDone> CameraStore::done() const { return impl_->done; }

}  // namespace kelvra_3::store
