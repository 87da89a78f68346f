#pragma once
// Error propagation over Result: the failure goes back to the caller, the value stays here.
//
//   auto text = KELVRA_TRY(files::read_all(path, cap));         // std::string, or returns its Error
//   KELVRA_TRY(files::write_atomic(path, text));                // Result<void>: nothing to keep
//   auto doc = KELVRA_TRY_CONTEXT(json::read<Doc>(text), "{}", path.string());
//                                                               // returns "<path>: <cause>"
//
// The enclosing function returns some Result<U>. Give the macros a fresh value (a call), never a named
// Result: the value is moved out of it. They are GNU statement expressions, which g++ and clang have.

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "kelvra/core/error.hpp"

namespace kelvra::detail {

// By value, so the result outlives the statement expression's own temporary.
template <typename R>
auto try_value(R&& r) {
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
        return;
    } else {
        return std::move(*r);
    }
}

}  // namespace kelvra::detail

#define KELVRA_TRY(...)                                                                 \
    ({                                                                                  \
        auto&& kelvra_try_result_ = (__VA_ARGS__);                                      \
        if (!kelvra_try_result_) return std::unexpected(std::move(kelvra_try_result_.error())); \
        ::kelvra::detail::try_value(std::move(kelvra_try_result_));                     \
    })

// The same, with one line of context put in front of the error: a fmt format and its arguments.
#define KELVRA_TRY_CONTEXT(expr, ...)                                                   \
    ({                                                                                  \
        auto&& kelvra_try_result_ = (expr);                                             \
        if (!kelvra_try_result_)                                                        \
            return std::unexpected(                                                     \
                std::move(kelvra_try_result_.error()).context(fmt::format(__VA_ARGS__))); \
        ::kelvra::detail::try_value(std::move(kelvra_try_result_));                     \
    })
