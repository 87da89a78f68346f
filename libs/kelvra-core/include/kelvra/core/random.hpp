#pragma once
// Randomness from the OS CSPRNG and constant-time comparison, for ids, tokens and keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::random {

// Fills the buffer from the OS random source; aborts the process if the source fails,
// since no caller can safely go on with predictable bytes.
void fill(std::span<std::uint8_t> out);
std::vector<std::uint8_t> bytes(size_t n);
// n random bytes as 2n lower-case hex digits.
std::string hex(size_t n);
// n random bytes as unpadded base64url.
std::string base64url(size_t n);

std::string to_hex(std::span<const std::uint8_t> data);
std::string to_base64url(std::span<const std::uint8_t> data);
// The bytes of unpadded base64url text; none for any other character, a length no encoding has, or
// unused bits that are not zero (so each byte string has exactly one text).
std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text);

// Equal length and equal bytes, in time independent of where they differ.
bool equal_ct(std::string_view a, std::string_view b);

}  // namespace kelvra::random
