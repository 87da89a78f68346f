#include "kelvra/core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "kelvra/core/log.hpp"

namespace kelvra::files {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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

Result<void> write_atomic_with(const fs::path& path, const std::function<Result<void>(const Sink&)>& writer,
                               const WriteOptions& options) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (options.create_parents) {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    Fd tmp;
    tmp.fd = ::mkstemp(buf.data());
    if (tmp.fd < 0) return failf("cannot write {}: {}", path.string(), std::strerror(errno));
    fs::path tmp_path(buf.data());
    auto abandon = [&](Error e) -> Result<void> {
        ::unlink(tmp_path.c_str());
        return std::unexpected(std::move(e).context(fmt::format("cannot write {}", path.string())));
    };
    if (::fchmod(tmp.fd, options.mode) != 0) return abandon(Error(std::strerror(errno)));

    Sink sink = [&](std::string_view bytes) { return write_fully(tmp.fd, bytes); };
    if (auto r = writer(sink); !r) return abandon(r.error());
    if (::fsync(tmp.fd) != 0) return abandon(Error::format("fsync: {}", std::strerror(errno)));
    ::close(tmp.fd);
    tmp.fd = -1;
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return abandon(Error::format("rename: {}", std::strerror(errno)));
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
    return write_atomic_with(path, [&](const Sink& sink) { return sink(bytes); }, options);
}

Result<std::string> read_all(const fs::path& path, size_t limit) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return failf("{}: {}", path.string(), std::strerror(errno));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("{}: {}", path.string(), std::strerror(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit) return failf("{}: file too large", path.string());
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<fs::path> keep_bad_file(const fs::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path kept = path;
    kept += fmt::format(".bad-{}", stamp);
    // Never overwrite an earlier kept copy from the same second.
    for (int i = 1; fs::exists(kept); ++i) {
        kept = path;
        kept += fmt::format(".bad-{}-{}", stamp, i);
    }
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        log::get("kelvra_core::files")->warn("{} could not be read and could not be kept aside: {}", path.string(),
                                             std::strerror(errno));
        return std::nullopt;
    }
    log::get("kelvra_core::files")->warn("{} could not be read; kept as {}", path.string(), kept.string());
    return kept;
}

}  // namespace kelvra::files
