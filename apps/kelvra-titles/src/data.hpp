#pragma once
// The data tab's state: the connected source, its last table, the selected row and the two timers.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "datasource/datasource.hpp"

namespace kelvra_5 {

struct Data {
    using Instant = std::chrono::steady_clock::time_point;

    // Absent: disconnected.
    std::optional<datasource::Source> source;
    // The address as typed.
    std::string url;
    // The last table read successfully.
    datasource::Table table;
    std::optional<std::string> error;
    // Intervals as typed; read only when the timer fires.
    std::string poll_secs = "10";
    std::string auto_secs = "8";
    // Present exactly while the table has rows, and then smaller than their count.
    std::optional<std::size_t> row;
    Instant polled_at{};
    Instant stepped_at{};
    bool loading = false;
    bool poll = false;
    bool auto_next = false;
};

}  // namespace kelvra_5
