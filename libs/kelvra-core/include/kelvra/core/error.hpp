#pragma once
// Errors are values: one line of text plus the causes under it.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kelvra {

struct Error {
    // Outermost context first, root cause last.
    std::vector<std::string> chain;

    Error() = default;
    explicit Error(std::string message) { chain.push_back(std::move(message)); }

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // Wraps this error under a new line of context.
    Error context(std::string what) && {
        chain.insert(chain.begin(), std::move(what));
        return std::move(*this);
    }
    Error context(std::string what) const& {
        Error e = *this;
        return std::move(e).context(std::move(what));
    }

    // The outermost message alone.
    const std::string& message() const;
    // The whole chain on one line, "context: cause: cause"; line breaks become spaces.
    std::string text() const;

    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace kelvra

template <>
struct fmt::formatter<kelvra::Error> : fmt::formatter<std::string_view> {
    // "{}" and "{:#}" both print the whole one-line chain.
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') ++it;
        return it;
    }
    template <typename Ctx>
    auto format(const kelvra::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
