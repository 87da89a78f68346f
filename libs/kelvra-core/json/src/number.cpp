#include "number.hpp"

#include <cstdint>

namespace kelvra::json::detail {

bool magnitude_at_least_one(std::string_view lit) {
    size_t i = 0;
    const size_t n = lit.size();
    auto digit = [&] { return i < n && lit[i] >= '0' && lit[i] <= '9'; };
    if (i < n && lit[i] == '-') ++i;
    // Decimal exponent of the first significant digit, before the written exponent.
    int64_t lead = 0;
    bool nonzero = false;
    if (i < n && lit[i] == '0') {
        ++i;  // JSON allows no other leading zero
    } else {
        size_t first = i;
        while (digit()) ++i;
        lead = static_cast<int64_t>(i - first) - 1;
        nonzero = true;
    }
    if (i < n && lit[i] == '.') {
        ++i;
        size_t first = i;
        while (digit()) {
            if (!nonzero && lit[i] != '0') {
                lead = -static_cast<int64_t>(i - first) - 1;
                nonzero = true;
            }
            ++i;
        }
    }
    if (!nonzero) return false;
    int64_t exp = 0;
    if (i < n && (lit[i] == 'e' || lit[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (lit[i] == '+' || lit[i] == '-')) negative = lit[i++] == '-';
        // Held far beyond any text's length, so adding `lead` cannot overflow.
        constexpr int64_t kCap = int64_t{1} << 60;
        for (; digit(); ++i)
            if (exp < kCap) exp = exp * 10 + (lit[i] - '0');
        if (negative) exp = -exp;
    }
    return lead + exp >= 0;
}

}  // namespace kelvra::json::detail
