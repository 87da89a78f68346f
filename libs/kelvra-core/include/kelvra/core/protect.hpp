#pragma once
// Secrets at rest. Stream keys, passwords, host secrets and tokens are stored in settings files protected
// for this user: AES-256-GCM under the suite's per-user key file `secrets.key` in the config folder
// (32 random bytes, mode 0600, its folder 0700, made on first use). A stored value reads
// "kvenc1:" + base64url(nonce ‖ ciphertext ‖ tag). Deleting the key file makes every stored secret read
// as empty, as on a new machine.
//
// Settings records keep secrets in plain form in memory; their writer stores `seal(secret)` and their
// reader takes `reveal(stored, name)`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvra/core/error.hpp"

namespace kelvra::protect {

inline constexpr std::string_view kPrefix = "kvenc1:";

// The key file; none when there is no config folder (neither XDG_CONFIG_HOME nor HOME is set).
std::optional<std::filesystem::path> key_path();

// The text has the protected form's prefix.
bool is_protected(std::string_view stored);

// The stored form of a secret. An empty secret stays empty: there is nothing to hide, and a file
// without secrets needs no key. Fails when the key file cannot be made or is open to other users.
Result<std::string> seal(std::string_view secret);

// The secret inside a protected value, or why it cannot be had. Never makes a key file.
Result<std::string> unseal(std::string_view stored);

// For settings readers. A protected value gives its secret; a value in plain form (typed into the file,
// or written before it was protected) is taken as it stands, and the next save protects it. A protected
// value that cannot be opened (another user's key, a lost key, an edited file) reads as empty, with one
// warning naming `setting` and never the stored text.
std::string reveal(std::string_view stored, std::string_view setting);

}  // namespace kelvra::protect
