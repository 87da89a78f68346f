#pragma once
// Spreads independent rows over the worker pool and waits for all of them.

#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kelvra_media::frame {

// Calls row_fn(row) once for every row in [0, rows). Each row is its own unit; the pool decides how rows
// are grouped per worker. Returns when every row is done. row_fn must only write what belongs to its row.
template <typename F>
void for_each_row(std::size_t rows, F&& row_fn) {
    if (rows == 0) return;
    if (rows == 1) {
        row_fn(std::size_t{0});
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1),
                      [&row_fn](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t y = r.begin(); y != r.end(); ++y) row_fn(y);
                      });
}

}  // namespace kelvra_media::frame
