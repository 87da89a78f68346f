/*
 * Draws random bytes from the kernel and turns bytes into hex or unpadded base64url text, with a
 * strict decoder for the latter. The random helpers all go through fill, which either fills the
 * whole span or ends the process, so their callers have no failure to handle. The functions share
 * no mutable state.
 */
#include "kelvra/core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>

namespace kelvra::random {

void fill(std::span<std::uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked for, so the loop goes on from the first byte
        // still unfilled.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("kelvra: the system random source failed\n", stderr);
            // Returning here would leave the caller with a buffer whose tail is not random, and
            // fill has no way to report that.
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

std::vector<std::uint8_t> bytes(size_t n) {
    std::vector<std::uint8_t> v(n);
    fill(v);
    return v;
}

std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(data.size() * 2);
    for (auto b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string to_base64url(std::span<const std::uint8_t> data) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string s;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        s += table[(v >> 18) & 63];
        s += table[(v >> 12) & 63];
        s += table[(v >> 6) & 63];
        s += table[v & 63];
    }
    // One leftover byte gives two characters and two give three, without '=' padding. The single
    // byte 0xFF becomes "_w": its top six bits are 63, and its last two bits followed by four
    // zeros are 48.
    if (size_t rest = data.size() - i) {
        std::uint32_t v = data[i] << 16;
        if (rest == 2) v |= data[i + 1] << 8;
        s += table[(v >> 18) & 63];
        s += table[(v >> 12) & 63];
        if (rest == 2) s += table[(v >> 6) & 63];
    }
    return s;
}

std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // A lone last character carries only six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Drops the bits already written out, so acc holds just the leftover ones.
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be zero, so each byte string has one accepted spelling: "_w" decodes to
    // 0xFF, while "_x" leaves a 1 behind and is refused.
    if (acc != 0) return std::nullopt;
    return out;
}

std::string hex(size_t n) { return to_hex(bytes(n)); }
std::string base64url(size_t n) { return to_base64url(bytes(n)); }

bool equal_ct(std::string_view a, std::string_view b) {
    // Only the contents are compared in constant time; a difference in length returns at once.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvra::random
