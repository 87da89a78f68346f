/*
 * Replaces files by writing a temporary neighbour and renaming it, reads regular files up to a
 * size limit, and moves unreadable ones aside. write_atomic hands its bytes to write_atomic_with,
 * which prepares the folder, lets the caller's writer push data through a sink, flushes it and
 * only then renames over the target. Failed writes and reads come back as errors naming the path,
 * while keep_bad_file logs its failure and returns nothing.
 */
#include "kelvra/core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "kelvra/core/log.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra::files {

namespace {

// A path as error texts show it: the bytes of a name that is not UTF-8 would spoil every text it
// ends up in.
std::string shown(const fs::path& path) { return unicode::lossy(path.native()); }

// Closes its descriptor at the end of scope, with -1 meaning there is none. Keep one instance per
// descriptor, as each instance closes what it holds.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One write may accept only part of the bytes, so the loop drops what was taken and offers the
// rest. A call interrupted by a signal is simply repeated.
Result<void> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("write: {}", std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> ensure_dir(const fs::path& dir, unsigned mode) {
    std::error_code ec;
    // The error is dropped because a missing parent makes the mkdir below fail, and that failure
    // is reported.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // Made with its mode from the start, so it is never open to others for a moment.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return failf("cannot create {}: {}", shown(dir), std::strerror(errno));
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return failf("cannot read {}: {}", shown(dir), std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return failf("{} is not a folder", shown(dir));
    // The umask can take bits away from mkdir's mode: 0777 under a umask of 022 arrives as 0755.
    // Such a folder, or an existing one with a different mode, goes on to the chmod.
    if ((st.st_mode & 07777) == mode) return {};
    if (st.st_uid != ::getuid()) return failf("{} belongs to another user", shown(dir));
    if (::chmod(dir.c_str(), mode) != 0) return failf("cannot protect {}: {}", shown(dir), std::strerror(errno));
    return {};
}

Result<void> write_atomic_with(const fs::path& path, const std::function<Result<void>(const Sink&)>& writer,
                               const WriteOptions& options) {
    // A bare file name has an empty parent path, which stands for the current folder.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!options.create_parents) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            return failf("cannot write {}: the folder {} does not exist", shown(path), shown(dir));
    }
    if (options.dir_mode) {
        if (auto r = ensure_dir(dir, *options.dir_mode); !r)
            return std::unexpected(std::move(r.error()).context(fmt::format("cannot write {}", shown(path))));
    } else if (options.create_parents) {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one filesystem.
    std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> buf(templ.begin(), templ.end());
    // mkstemp needs a terminated, writable buffer, as it puts the chosen name in place of the Xs.
    buf.push_back('\0');
    Fd tmp;
    tmp.fd = ::mkstemp(buf.data());
    if (tmp.fd < 0) return failf("cannot write {}: {}", shown(path), std::strerror(errno));
    fs::path tmp_path(buf.data());
    // Callers build the error from errno before this runs, so the unlink cannot disturb the
    // reason.
    auto abandon = [&](Error e) -> Result<void> {
        ::unlink(tmp_path.c_str());
        return std::unexpected(std::move(e).context(fmt::format("cannot write {}", shown(path))));
    };
    // mkstemp creates the file for its owner alone; fchmod then sets the requested mode without
    // the umask taking part.
    if (::fchmod(tmp.fd, options.mode) != 0) return abandon(Error(std::strerror(errno)));

    Sink sink = [&](std::string_view bytes) { return write_fully(tmp.fd, bytes); };
    if (auto r = writer(sink); !r) return abandon(r.error());
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(tmp.fd) != 0) return abandon(Error::format("fsync: {}", std::strerror(errno)));
    ::close(tmp.fd);
    // Stops the destructor from closing the same number again, which might by then belong to
    // another file.
    tmp.fd = -1;
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return abandon(Error::format("rename: {}", std::strerror(errno)));
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the rename itself last through a crash. The new file is already in place by now, so a
    // failure here is not reported.
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
    return write_atomic_with(path, [&](const Sink& sink) { return sink(bytes); }, options);
}

Result<std::string> read_all(const fs::path& path, size_t limit) {
    // Looked at before opening, so a device is never even opened; checked again on the open file,
    // which is what is read.
    auto refuse = [&](const struct stat& st) -> std::optional<Error> {
        if (S_ISDIR(st.st_mode)) return Error::format("{}: is a folder", shown(path));
        if (!S_ISREG(st.st_mode)) return Error::format("{}: not a regular file", shown(path));
        if (static_cast<std::uint64_t>(st.st_size) > limit) return Error::format("{}: file too large", shown(path));
        return std::nullopt;
    };
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return failf("{}: {}", shown(path), std::strerror(errno));
    if (auto e = refuse(st)) return std::unexpected(std::move(*e));
    Fd f;
    // O_NONBLOCK: a pipe swapped in after the look above still cannot hold the open.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0) return failf("{}: {}", shown(path), std::strerror(errno));
    if (::fstat(f.fd, &st) != 0) return failf("{}: {}", shown(path), std::strerror(errno));
    if (auto e = refuse(st)) return std::unexpected(std::move(*e));
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    // Reads to the end of the file and does not rely on the size seen earlier. A file of exactly
    // limit bytes is still accepted.
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("{}: {}", shown(path), std::strerror(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<size_t>(n) > limit) return failf("{}: file too large", shown(path));
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Renames the file within its own folder and returns the new path, or nullopt if the rename fails,
// in which case the file stays where it was.
std::optional<fs::path> keep_bad_file(const fs::path& path, std::string_view reason) {
    std::string why = reason.empty() ? std::string() : fmt::format(" ({})", reason);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path kept = path;
    kept += fmt::format(".bad-{}", stamp);
    // Never overwrite an earlier kept copy from the same second.
    for (int i = 1; fs::exists(kept); ++i) {
        // Starts again from the original path so that suffixes do not pile up: after the plain
        // stamp come -1, -2 and so on.
        kept = path;
        kept += fmt::format(".bad-{}-{}", stamp, i);
    }
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        log::get("kelvra_core::files")->warn("{} could not be read{} and could not be kept aside: {}", shown(path),
                                             why, std::strerror(errno));
        return std::nullopt;
    }
    log::get("kelvra_core::files")->warn("{} could not be read{}; kept as {}", shown(path), why, shown(kept));
    return kept;
}

}  // namespace kelvra::files
