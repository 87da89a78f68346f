/*
 * Encrypts short secrets with AES-256-GCM under a key file in the user's settings folder, so that
 * they can be stored as text. seal loads the key, creating it if needed, and returns the prefix
 * followed by base64url of nonce, ciphertext and tag; unseal takes that layout apart and releases
 * the text only if the tag matches. load_key opens the file, read_key checks it, and make_key
 * creates it. reveal is the lenient entry point, which logs a failure and returns an empty string.
 */
#include "kelvra/core/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/random.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/core/unicode.hpp"

namespace kelvra::protect {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Secrets are short texts; this only keeps the cipher's int lengths safe.
constexpr size_t kMaxSecretBytes = size_t{1} << 20;
// Bound to every value, so a text of some later form can never be taken for this one.
constexpr std::string_view kAad = "kvenc1";

std::string shown(const fs::path& p) { return unicode::lossy(p.native()); }

struct Key {
    std::array<std::uint8_t, kKeyBytes> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Moving an array copies it, so the source is wiped to leave just one copy of the key.
    Key(Key&& o) noexcept : bytes(o.bytes) { OPENSSL_cleanse(o.bytes.data(), o.bytes.size()); }
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<Key> read_key(int fd, const fs::path& path) {
    struct stat st{};
    // The checks use the open descriptor and not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return failf("cannot read the key file {}: {}", shown(path), std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failf("the key file {} is not a regular file", shown(path));
    if (st.st_uid != ::getuid()) return failf("the key file {} belongs to another user", shown(path));
    // Any group or other bit is refused: 0600 & 077 is 0, while 0640 & 077 is 040.
    if ((st.st_mode & 077) != 0) {
        return failf("the key file {} is open to other users (mode {:04o}); only its owner may read it (mode 0600)",
                     shown(path), st.st_mode & 07777);
    }
    if (st.st_size != static_cast<off_t>(kKeyBytes)) return failf("the key file {} is damaged", shown(path));
    Key key;
    size_t got = 0;
    while (got < kKeyBytes) {
        ssize_t n = ::read(fd, key.bytes.data() + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failf("cannot read the key file {}: {}", shown(path), std::strerror(errno));
        // The size was right at fstat, so an early end means the file was shortened during the
        // read.
        if (n == 0) return failf("the key file {} is damaged", shown(path));
        got += static_cast<size_t>(n);
    }
    return key;
}

// Writes a new key beside the final name and links it into place, so a key file is never seen half
// written, and two programs making the key at once end up sharing the first one.
Result<void> make_key(const fs::path& path) {
    const fs::path dir = path.parent_path();
    if (auto r = files::ensure_dir(dir, 0700); !r) return r;
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    std::string templ = (dir / ".secrets.key.tmp-XXXXXX").string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    Fd tmp;
    tmp.fd = ::mkstemp(name.data());  // mode 0600
    if (tmp.fd < 0) return failf("cannot make the key file {}: {}", shown(path), std::strerror(errno));
    Key key;
    random::fill(key.bytes);
    auto fail_with = [&](int err) -> Result<void> {
        ::unlink(name.data());
        return failf("cannot make the key file {}: {}", shown(path), std::strerror(err));
    };
    if (::write(tmp.fd, key.bytes.data(), kKeyBytes) != static_cast<ssize_t>(kKeyBytes)) return fail_with(errno ? errno : EIO);
    // The key must be on disk before the final name exists, or a crash could leave that name on an
    // empty file.
    if (::fsync(tmp.fd) != 0) return fail_with(errno);
    // link fails with EEXIST where rename would overwrite. Replacing an existing key would make
    // everything sealed with it unreadable, so the new key is dropped and load_key reads the
    // existing one.
    if (::link(name.data(), path.c_str()) != 0 && errno != EEXIST) return fail_with(errno);
    ::unlink(name.data());
    Fd d;
    // Syncing the folder makes the new name itself survive a crash; a failure here is ignored.
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

Result<Key> load_key(bool make) {
    auto path = key_path();
    if (!path) return fail("there is no folder for this user's settings (HOME is not set)");
    // Two rounds: the first may find no file and make one, the second opens it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd f;
        // O_NONBLOCK keeps open from hanging on a FIFO, which read_key then rejects as not a
        // regular file.
        f.fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (f.fd >= 0) return read_key(f.fd, *path);
        if (errno != ENOENT) return failf("cannot read the key file {}: {}", shown(*path), std::strerror(errno));
        if (!make) return failf("the key file {} is missing", shown(*path));
        KELVRA_TRY(make_key(*path));
    }
    return failf("cannot read the key file {}", shown(*path));
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Ctx new_ctx() { return Ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const auto* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<fs::path> key_path() {
    if (auto dir = platform::config_dir()) return *dir / "secrets.key";
    return std::nullopt;
}

// Looks at the prefix only; a value that passes can still fail in unseal.
bool is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

Result<std::string> seal(std::string_view secret) {
    // An empty secret stays empty and needs no key file.
    if (secret.empty()) return std::string();
    if (secret.size() > kMaxSecretBytes) return fail("cannot protect a secret this long");
    auto key = KELVRA_TRY_CONTEXT(load_key(true), "cannot protect a secret");

    // One buffer holds nonce, ciphertext and tag in that order; a 5-byte secret takes 12 + 5 + 16
    // = 33 bytes.
    std::vector<std::uint8_t> out(kNonceBytes + secret.size() + kTagBytes);
    // GCM breaks down if a nonce repeats under one key, so each call draws a new one; sealing the
    // same secret twice gives different texts.
    random::fill(std::span(out.data(), kNonceBytes));
    Ctx ctx = new_ctx();
    int len = 0;
    // The order matters: cipher, nonce length, then key and nonce, then kAad with a null output so
    // that it is only authenticated, then the secret. The tag exists only after the final step.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAad), static_cast<int>(kAad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len, bytes_of(secret),
                                static_cast<int>(secret.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                  out.data() + kNonceBytes + secret.size()) == 1;
    if (!ok) return fail("cannot protect a secret: the cipher failed");
    return std::string(kPrefix) + random::to_base64url(out);
}

Result<std::string> unseal(std::string_view stored) {
    if (!is_protected(stored)) return fail("not a protected value");
    auto raw = random::from_base64url(stored.substr(kPrefix.size()));
    // This minimum of 28 bytes also keeps the subtraction for body from wrapping below zero.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) return fail("the stored value is damaged");
    // No key is created here, since a new one could not open an existing value.
    auto key = KELVRA_TRY(load_key(false));

    const size_t body = raw->size() - kNonceBytes - kTagBytes;
    if (body > kMaxSecretBytes) return fail("the stored value is damaged");
    std::string out(body, '\0');
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    std::uint8_t* tag = raw->data() + kNonceBytes + body;
    Ctx ctx = new_ctx();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), raw->data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAad), static_cast<int>(kAad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain, &len, raw->data() + kNonceBytes, static_cast<int>(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain + len, &len) == 1;
    if (!ok) {
        // Decryption writes the text before the tag is verified, so the unverified bytes are wiped
        // on failure.
        OPENSSL_cleanse(out.data(), out.size());
        return fail("it was protected with another key, or changed since");
    }
    return out;
}

// Text without the prefix is returned unchanged. An unreadable value gives the same empty string
// as an unset one, so only the log tells them apart; setting just names the value there.
std::string reveal(std::string_view stored, std::string_view setting) {
    if (!is_protected(stored)) return std::string(stored);
    auto secret = unseal(stored);
    if (secret) return std::move(*secret);
    log::get("kelvra_core::protect")->warn("the stored {} cannot be read and is left empty: {}", setting, secret.error());
    return {};
}

}  // namespace kelvra::protect
