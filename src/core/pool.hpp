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

// Runs of whole chunks: body(run) for consecutive runs of `per_run` chunks of `len`
// elements each (the last run may hold fewer), covering the data once. One piece of work
// per run, so that short chunks do not cost a call each.
template <class T, class F>
void for_each_chunk_run(std::span<T> data, std::size_t len, std::size_t per_run, const F& body) {
    if (len == 0 || data.size() % len != 0) stop("pool: chunk length does not divide the data");
    const std::size_t chunks = data.size() / len;
    if (per_run == 0) per_run = 1;
    const std::size_t runs = (chunks + per_run - 1) / per_run;
    for_each_index(runs, [&](std::size_t r) {
        const std::size_t first = r * per_run;
        const std::size_t count = chunks - first < per_run ? chunks - first : per_run;
        body(data.subspan(first * len, count * len));
    });
}

// Runs of element pairs: body(a_run, b_run) for consecutive runs of `per_run` positions
// (the last may be shorter) of two lists of the same length, covering them once.
template <class T, class F>
void for_each_pair_run(std::span<T> a, std::span<T> b, std::size_t per_run, const F& body) {
    if (a.size() != b.size()) stop("pool: pair lists differ in length");
    if (per_run == 0) per_run = 1;
    const std::size_t runs = (a.size() + per_run - 1) / per_run;
    for_each_index(runs, [&](std::size_t r) {
        const std::size_t first = r * per_run;
        const std::size_t count = a.size() - first < per_run ? a.size() - first : per_run;
        body(a.subspan(first, count), b.subspan(first, count));
    });
}

}  // namespace vorn_core::pool
