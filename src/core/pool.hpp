#pragma once

#include <cstddef>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/stop.hpp"

// The process-wide data-parallel pool. Each operation blocks until all its work has
// run; a Stop thrown by a piece of work is rethrown on the calling thread.
namespace vorn_core::pool {

// Workers: VORN_NUM_THREADS when a positive number, else OMP_NUM_THREADS when a
// positive number, else one per CPU available to the process; at most 65535.
std::size_t worker_count();

// The arena all parallel work runs in, created on first use.
tbb::task_arena& arena();

// body(k) for each k in [0, n).
template <class F>
void for_each_index(std::size_t n, const F& body) {
    arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k != r.end(); ++k) body(k);
                          });
    });
}

// body(chunk) for each consecutive chunk of `len` elements (data.size() is a multiple of len).
template <class T, class F>
void for_each_chunk(std::span<T> data, std::size_t len, const F& body) {
    if (len == 0 || data.size() % len != 0) stop("pool: chunk length does not divide the data");
    for_each_index(data.size() / len, [&](std::size_t c) { body(data.subspan(c * len, len)); });
}

// body(a[k], b[k]) for each k in [0, a.size()); a and b have the same length.
template <class T, class F>
void for_each_pair(std::span<T> a, std::span<T> b, const F& body) {
    arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, a.size()),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k != r.end(); ++k) body(a[k], b[k]);
                          });
    });
}

}  // namespace vorn_core::pool
