// Error propagation: values come through once, failures return at once with their chain, optionally
// under one more line of context.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/try.hpp"

namespace {

using kelvra::Result;

// Counts entries into make and check together. The table test sets this and reached back to zero
// before each row, so the counts never depend on row order.
int calls = 0;
int reached = 0;

Result<std::unique_ptr<int>> make(int v) {
    ++calls;
    if (v < 0) return kelvra::failf("negative {}", v);
    return std::make_unique<int>(v);
}

Result<void> check(int v) {
    ++calls;
    if (v == 0) return kelvra::fail("zero");
    return {};
}

// With 4, make and check both run and the result is 8. With 0, make succeeds but check fails, so
// calls is 2 while reached stays 0.
Result<int> twice(int v) {
    auto p = KELVRA_TRY(make(v));  // a move-only value comes out
    KELVRA_TRY(check(*p));
    ++reached;
    return *p * 2;
}

Result<int> twice_in_context(int v) {
    auto p = KELVRA_TRY_CONTEXT(make(v), "input {}", v);
    KELVRA_TRY_CONTEXT(check(*p), "checking {} of {}", *p, "input");
    ++reached;
    return *p * 2;
}

// A TRY inside another TRY's argument.
Result<int> nested(int v) { return KELVRA_TRY(twice(KELVRA_TRY(twice(v)))) + 1; }

// Nested with 2 goes 2, 4, 8 and then 9, with four calls and two passes through reached. With -5
// the inner TRY leaves nested itself, so the outer twice never starts and calls stays 1.
TEST(Try, ValuesComeThroughAndFailuresReturnAtOnce) {
    struct Case {
        Result<int> (*fn)(int);
        int input;
        std::string result;  // the value, or the error text
        int calls;
        int reached;
    };
    const Case cases[] = {
        {twice, 4, "8", 2, 1},
        {twice, -1, "negative -1", 1, 0},
        {twice, 0, "zero", 2, 0},
        {twice_in_context, 3, "6", 2, 1},
        {twice_in_context, -2, "input -2: negative -2", 1, 0},
        {twice_in_context, 0, "checking 0 of input: zero", 2, 0},
        {nested, 2, "9", 4, 2},
        {nested, -5, "negative -5", 1, 0},
    };
    for (const auto& c : cases) {
        calls = 0;
        reached = 0;
        auto r = c.fn(c.input);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().text(), c.result) << c.input;
        EXPECT_EQ(calls, c.calls) << c.input;
        EXPECT_EQ(reached, c.reached) << c.input;
    }
}

TEST(Try, TheErrorKeepsItsWholeChain) {
    auto inner = []() -> Result<void> { return std::unexpected(kelvra::Error("disk full").context("saving")); };
    auto outer = [&]() -> Result<std::string> {
        KELVRA_TRY_CONTEXT(inner(), "settings");
        return "unreached";
    };
    auto r = outer();
    // An ASSERT, since the next line reads the error, which exists only when the result failed.
    ASSERT_FALSE(r);
    // The newest context comes first and the root cause last.
    EXPECT_EQ(r.error().chain, (std::vector<std::string>{"settings", "saving", "disk full"}));
}

}  // namespace
