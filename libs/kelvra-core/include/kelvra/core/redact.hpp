#pragma once
// Keeping secrets out of logs, errors and shown texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Secrets are also hidden in their percent-encoded form, which callers build with the same encoder.
#include "kelvra/core/percent.hpp"

namespace kelvra {

// Replaces every non-empty secret, and its percent-encoded form, by "***".
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// A string that never prints itself: formatting gives "***".
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    const std::string& expose() const { return value_; }
    bool empty() const { return value_.empty(); }
    bool operator==(const Secret&) const = default;

private:
    std::string value_;
};

}  // namespace kelvra

template <>
struct fmt::formatter<kelvra::Secret> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kelvra::Secret&, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format("***", ctx);
    }
};
