#include "simulator/batch.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "core/aligned.hpp"
#include "core/operations.hpp"
#include "core/pool.hpp"
#include "simulator/engine.hpp"

namespace vorn_simulator::batch {

using vorn_core::Complex;
using vorn_core::StateVector;

namespace {

// Below the kernels' own threshold a state is applied gate by gate on the calling
// thread, exactly as before; batching starts where the kernels would use the pool.
constexpr std::size_t MIN_QUBITS = 13;
// Chosen shapes batch only states larger than a last-level cache: below that a gate's
// pass costs little more than its arithmetic, and gathering chunks would only add copies.
constexpr std::size_t MIN_AUTO_BYTES_LOG2 = 25;  // 32 MiB
// Chunks of 2^14 f64 or 2^15 f32 amplitudes (256 KiB) sit in a core's L2 next to the
// lines they were read from. 2^15 f64 (512 KiB) measured slower although it makes a
// tenth fewer runs.
constexpr std::size_t CHUNK_QUBITS_F64 = 14;
constexpr std::size_t CHUNK_QUBITS_F32 = 15;
// Kept low qubits: runs of 64 amplitudes (1 KiB in f64, 512 B in f32); shorter runs
// measured slower, in copies and in the kernels on the chunk alike.
constexpr std::size_t LOW_QUBITS = 6;
// Blocks of 32 KiB within a chunk (2^11 f64 or 2^12 f32 amplitudes), which stay in or
// near a core's L1 while a stretch of gates on the chunk's lowest qubits passes over
// them. 16 KiB measured slower: each gate's call on a block costs the same whatever its
// length, and groups leave fewer passes to spread that over.
constexpr std::size_t BLOCK_BYTES_LOG2 = 15;
// At least 2^4 chunks, so that the pool has work for several workers.
constexpr std::size_t MIN_CHUNK_SPLIT = 4;
// Room for the widest gate next to the kept low qubits.
constexpr std::size_t WIDEST_GATE = 3;
// Single-qubit gates per group: three load and store a chunk once where they took three
// passes, with as few shuffles; four measured no faster (their operands no longer fit the
// registers).
constexpr std::size_t GROUP_GATES = vorn_core::operations::MAX_GATE_GROUP;
// A group leaves out a gate on a chunk's qubit 0: its pairs are neighbours, which the
// single-qubit kernel loads two lanes' worth at a time, and a group would gather them one
// by one (measured slower than applying it alone).
constexpr std::size_t GROUP_LOWEST = 1;
// A group walks a span at least this many times its operand count long, so that it takes
// the same lane width as its gates one by one would.
constexpr std::size_t GROUP_MIN_ELEMENTS = 16;

using Kind = Gate::Kind;

enum class Kernel : std::uint8_t { Single, Controlled, DoublyControlled, TwoQubit, ControlledSwap };

// k spread over the set bits of mask, lowest bit of k to lowest bit of mask.
std::size_t deposit(std::size_t k, std::size_t mask) {
    std::size_t r = 0;
    for (; k != 0 && mask != 0; mask &= mask - 1, k >>= 1) {
        if (k & 1) r |= mask & (~mask + 1);
    }
    return r;
}

// A worker's chunk: cache-line aligned, grown on demand, kept from run to run.
template <class T>
class Buffer {
public:
    std::span<Complex<T>> get(std::size_t len) {
        if (len > cap_) {
            data_.reset(static_cast<Complex<T>*>(
                ::operator new[](len * sizeof(Complex<T>), std::align_val_t{64})));
            cap_ = len;
        }
        return {data_.get(), len};
    }

private:
    struct Free {
        void operator()(Complex<T>* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    std::unique_ptr<Complex<T>, Free> data_;
    std::size_t cap_ = 0;
};

// Adds the time since the last lap to a part's total; does nothing when switched off.
class PartClock {
public:
    explicit PartClock(bool on) : on_(on) {
        if (on_) last_ = std::chrono::steady_clock::now();
    }
    void lap(std::atomic<std::int64_t>& total) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        total.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count(),
                        std::memory_order_relaxed);
        last_ = now;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

Shape choose_shape(std::size_t n_qubits, std::size_t amplitude_bytes, const Options& options) {
    if (!options.batched || n_qubits < MIN_QUBITS) return {};
    std::size_t s = options.chunk_qubits;
    if (s == 0) {
        const std::size_t bytes_log2 = static_cast<std::size_t>(std::bit_width(amplitude_bytes)) - 1;
        if (n_qubits + bytes_log2 < MIN_AUTO_BYTES_LOG2) return {};
        s = amplitude_bytes >= 16 ? CHUNK_QUBITS_F64 : CHUNK_QUBITS_F32;
        if (s > n_qubits - MIN_CHUNK_SPLIT) s = n_qubits - MIN_CHUNK_SPLIT;
    }
    if (s > n_qubits) s = n_qubits;
    if (s < WIDEST_GATE) s = WIDEST_GATE;
    std::size_t low = options.low_qubits == 0 ? LOW_QUBITS : options.low_qubits;
    if (low > s - WIDEST_GATE) low = s - WIDEST_GATE;
    std::size_t block = options.block_qubits;
    if (block == 0) {
        const std::size_t bytes_log2 = static_cast<std::size_t>(std::bit_width(amplitude_bytes)) - 1;
        block = BLOCK_BYTES_LOG2 - bytes_log2;
    }
    if (block > s) block = s;  // a block as large as the chunk is the chunk
    return {s, low, block};
}

template <class T>
struct Runner<T>::Impl {
    // One gate of a run, at its positions within the chunk.
    struct Op {
        Kernel kernel;
        std::size_t p[3];
        std::size_t top;  // one above its highest chunk position
        vorn_core::Matrix2<T> m2;
        vorn_core::Matrix4<T> m4;
        // A single-qubit gate leading a group: the group's gate count, its matrices and
        // positions at group_at in the lists below; 0 otherwise.
        std::size_t group = 0;
        std::size_t group_at = 0;
    };
    // Consecutive ops [begin, end); `blocked` ones all lie below the block qubits and are
    // applied block by block.
    struct Segment {
        std::size_t begin, end;
        bool blocked;
    };
    std::vector<Op> ops;
    std::vector<Segment> segments;
    std::vector<vorn_core::Matrix2<T>> group_m;
    std::vector<std::size_t> group_p;
    // Each worker's chunk, reused from run to run.
    tbb::enumerable_thread_specific<Buffer<T>> buffers;
    // Nanoseconds of each timed part during one run (Options::time_parts).
    enum Part { Gather, Walk, Scatter, InPlace, Parts };
    std::atomic<std::int64_t> part_ns[Parts] = {};
};

namespace {

template <class T, class Op>
void apply_op(std::span<Complex<T>> s, const Op& op) {
    namespace ops = vorn_core::operations;
    constexpr auto here = ops::sequential;  // a chunk is one piece of the pool's work
    switch (op.kernel) {
        case Kernel::Single: ops::apply_single_qubit_gate(here, s, op.m2, op.p[0]); break;
        case Kernel::Controlled:
            ops::apply_controlled_gate(here, s, op.m2, op.p[0], op.p[1]);
            break;
        case Kernel::DoublyControlled:
            ops::apply_doubly_controlled_gate(here, s, op.m2, op.p[0], op.p[1], op.p[2]);
            break;
        case Kernel::TwoQubit: ops::apply_two_qubit_gate(here, s, op.m4, op.p[0], op.p[1]); break;
        case Kernel::ControlledSwap:
            ops::apply_controlled_swap(here, s, op.p[0], op.p[1], op.p[2]);
            break;
    }
}

// Ops [begin, end) on s in order, a group's gates in one walk.
template <class T, class Impl>
void apply_op_range(std::span<Complex<T>> s, const Impl& impl, std::size_t begin,
                    std::size_t end) {
    for (std::size_t i = begin; i < end;) {
        const auto& op = impl.ops[i];
        if (op.group == 0) {
            apply_op(s, op);
            ++i;
            continue;
        }
        vorn_core::operations::apply_single_qubit_gates(
            vorn_core::operations::sequential, s,
            std::span<const vorn_core::Matrix2<T>>(impl.group_m.data() + op.group_at, op.group),
            std::span<const std::size_t>(impl.group_p.data() + op.group_at, op.group));
        i += op.group;
    }
}

// Every op of the run on one chunk, in order. A blocked segment gives each block of
// 2^block_qubits amplitudes all its ops before the next block: its ops touch only
// amplitudes within one block, so each amplitude still sees them in the same order.
template <class T, class Impl>
void apply_ops(std::span<Complex<T>> chunk, const Impl& impl, std::size_t block_qubits) {
    const std::size_t block = std::size_t{1} << block_qubits;
    for (const auto& seg : impl.segments) {
        if (seg.blocked && chunk.size() > block) {
            for (std::size_t b = 0; b < chunk.size(); b += block) {
                apply_op_range(chunk.subspan(b, block), impl, seg.begin, seg.end);
            }
        } else {
            apply_op_range(chunk, impl, seg.begin, seg.end);
        }
    }
}

// The runs of a chunk in increasing index order: `run` consecutive amplitudes at
// base + u for every u made of the bits of `high` (the chunk's qubits above the
// consecutive low ones), copy(run start, its offset in the chunk) for each. While one run
// is copied the one RUNS_AHEAD further on is fetched: a run is too short for the
// hardware's own read-ahead to start, and a core only keeps a few misses in flight. It
// measured about a fifth off the copies in both directions.
constexpr std::size_t RUNS_AHEAD = 2;

template <int Write, class Amplitude, class Copy>
void for_each_run(Amplitude* state, std::size_t base, std::size_t high, std::size_t run,
                  Copy copy) {
    const auto next = [high](std::size_t u) { return (u - high) & high; };
    std::size_t ahead = 0;
    for (std::size_t k = 0; k < RUNS_AHEAD; ++k) ahead = next(ahead);
    std::size_t u = 0;
    std::size_t at = 0;
    do {
        // Past the last run this fetches the first ones again, which costs nothing.
        const char* const line = reinterpret_cast<const char*>(state + (base | ahead));
        for (std::size_t b = 0; b < run * sizeof(Amplitude); b += vorn_core::LINE_BYTES) {
            __builtin_prefetch(line + b, Write, 3);
        }
        copy(state + (base | u), at);
        at += run;
        u = next(u);
        ahead = next(ahead);
    } while (u != 0);
}

template <class T>
void gather(const Complex<T>* state, Complex<T>* chunk, std::size_t base, std::size_t high,
            std::size_t run) {
    for_each_run<0>(state, base, high, run, [&](const Complex<T>* from, std::size_t at) {
        std::memcpy(chunk + at, from, run * sizeof(Complex<T>));
    });
}

template <class T>
void scatter(Complex<T>* state, const Complex<T>* chunk, std::size_t base, std::size_t high,
             std::size_t run) {
    for_each_run<1>(state, base, high, run, [&](Complex<T>* to, std::size_t at) {
        std::memcpy(to, chunk + at, run * sizeof(Complex<T>));
    });
}

}  // namespace

template <class T>
Runner<T>::Runner(const Options& options) : options_(options) {}

template <class T>
Runner<T>::~Runner() = default;

template <class T>
std::size_t Runner<T>::apply_run(StateVector<T>& state, std::span<const Instruction> list,
                                 std::size_t first) {
    const std::size_t n = state.n_qubits;
    const Shape shape = choose_shape(n, sizeof(Complex<T>), options_);
    const auto& lead = *list[first].get<Instruction::ApplyGate>();
    if (shape.chunk_qubits == 0) {
        engine::apply_gate_typed(state, lead.gate, lead.targets);
        ++stats_.single;
        return first + 1;
    }

    // The run: gates while their qubits and the kept low ones fit in chunk_qubits. Each
    // gate is checked before it is looked at further, so the first bad gate stops the
    // run with the message gate-by-gate application gives for it.
    std::size_t set = (std::size_t{1} << shape.low_qubits) - 1;
    std::size_t end = first;
    for (; end < list.size(); ++end) {
        const auto* g = list[end].get<Instruction::ApplyGate>();
        if (g == nullptr) break;
        const std::size_t needed = engine::check_gate_targets(g->gate, g->targets, n);
        std::size_t qubits = 0;
        for (std::size_t k = 0; k < needed; ++k) qubits |= std::size_t{1} << g->targets[k];
        if (static_cast<std::size_t>(std::popcount(set | qubits)) > shape.chunk_qubits) break;
        set |= qubits;
    }
    if (end - first == 1) {
        // One gate gains nothing from a chunk; its kernel's own pass is cheaper.
        engine::apply_gate_typed(state, lead.gate, lead.targets);
        ++stats_.single;
        return end;
    }

    // Fill the chunk with the lowest qubits not yet in it: longer consecutive runs, and a
    // run on low qubits only becomes a stretch of the state worked where it lies.
    for (std::size_t q = 0; q < n && static_cast<std::size_t>(std::popcount(set)) < shape.chunk_qubits; ++q) {
        set |= std::size_t{1} << q;
    }
    const std::size_t s = static_cast<std::size_t>(std::popcount(set));
    const auto local = [set](std::uint64_t q) {
        return static_cast<std::size_t>(std::popcount(set & ((std::size_t{1} << q) - 1)));
    };

    if (!impl_) impl_ = std::make_unique<Impl>();
    auto& ops = impl_->ops;
    ops.clear();
    for (std::size_t i = first; i < end; ++i) {
        const auto& g = *list[i].get<Instruction::ApplyGate>();
        typename Impl::Op op{};
        const std::size_t needed = engine::check_gate_targets(g.gate, g.targets, n);
        for (std::size_t k = 0; k < needed; ++k) {
            op.p[k] = local(g.targets[k]);
            op.top = std::max(op.top, op.p[k] + 1);
        }
        switch (g.gate.kind) {
            case Kind::CNOT:
                op.kernel = Kernel::Controlled;
                op.m2 = Gate::of(Kind::X).matrix_2x2<T>();
                break;
            case Kind::CZ:
                op.kernel = Kernel::TwoQubit;
                op.m4 = engine::cz_matrix<T>();
                break;
            case Kind::SWAP:
                op.kernel = Kernel::TwoQubit;
                op.m4 = engine::swap_matrix<T>();
                break;
            case Kind::Toffoli:
                op.kernel = Kernel::DoublyControlled;
                op.m2 = Gate::of(Kind::X).matrix_2x2<T>();
                break;
            case Kind::Fredkin: op.kernel = Kernel::ControlledSwap; break;
            default:
                op.kernel = Kernel::Single;
                op.m2 = g.gate.matrix_2x2<T>();
                break;
        }
        ops.push_back(op);
    }

    // Segments: maximal stretches of ops below the block qubits (two or more, else the
    // blocks only add calls) and the ops between them.
    const std::size_t block_qubits = shape.block_qubits;
    auto& segments = impl_->segments;
    segments.clear();
    for (std::size_t i = 0; i < ops.size();) {
        std::size_t j = i;
        while (j < ops.size() && ops[j].top <= block_qubits) ++j;
        if (j - i >= 2) {
            segments.push_back({i, j, true});
            i = j;
            continue;
        }
        j = std::max(j, i + 1);
        if (!segments.empty() && !segments.back().blocked) {
            segments.back().end = j;
        } else {
            segments.push_back({i, j, false});
        }
        i = j;
    }

    // Groups: consecutive single-qubit gates of one segment on distinct positions, each
    // lying where a group walks well, up to the group size; a span too short for the
    // group's lanes keeps its gates one by one.
    const std::size_t group_gates = options_.group_gates == 0 ? GROUP_GATES
                                                              : std::min(options_.group_gates, GROUP_GATES);
    auto& group_m = impl_->group_m;
    auto& group_p = impl_->group_p;
    group_m.clear();
    group_p.clear();
    const auto groupable = [](const typename Impl::Op& op) {
        return op.kernel == Kernel::Single && op.p[0] >= GROUP_LOWEST;
    };
    for (const auto& seg : segments) {
        const std::size_t span_qubits = seg.blocked ? std::min(block_qubits, s) : s;
        // The gates a group starting at op `from` could take, at most `most`.
        const auto reach = [&](std::size_t from, std::size_t most) {
            std::size_t j = from;
            std::size_t positions = 0;
            while (j < seg.end && j - from < most && groupable(ops[j]) &&
                   (positions & (std::size_t{1} << ops[j].p[0])) == 0 &&
                   (std::size_t{1} << span_qubits) >= (GROUP_MIN_ELEMENTS << (j - from + 1))) {
                positions |= std::size_t{1} << ops[j].p[0];
                ++j;
            }
            return j - from;
        };
        for (std::size_t i = seg.begin; i < seg.end;) {
            std::size_t size = reach(i, group_gates);
            // A full group that would leave the next gate on its own gives way to two
            // groups of two, where they can be had: a gate alone costs about half as much
            // again as one in a group, of either size.
            if (size > 2 && reach(i + size, group_gates) == 1 && reach(i + 2, 2) == 2) size = 2;
            if (size < 2) {
                ++i;
                continue;
            }
            const std::size_t j = i + size;
            ops[i].group = j - i;
            ops[i].group_at = group_m.size();
            for (std::size_t k = i; k < j; ++k) {
                group_m.push_back(ops[k].m2);
                group_p.push_back(ops[k].p[0]);
            }
            ++stats_.groups;
            i = j;
        }
    }

    ++stats_.runs;
    stats_.gates += end - first;
    const std::span<Complex<T>> all(state.amplitudes);
    if (s == n) {
        // One chunk: the state itself, on this thread.
        apply_ops(all, *impl_, block_qubits);
        return end;
    }

    const std::size_t chunk_len = std::size_t{1} << s;
    const std::size_t chunks = std::size_t{1} << (n - s);
    if (set == chunk_len - 1) {
        // The lowest s qubits: each chunk is a stretch of the state, worked in place.
        ++stats_.in_place;
        vorn_core::pool::for_each_index(chunks, [&](std::size_t c) {
            PartClock clock(options_.time_parts);
            apply_ops(all.subspan(c * chunk_len, chunk_len), *impl_, block_qubits);
            clock.lap(impl_->part_ns[Impl::InPlace]);
        });
        add_part_times();
        return end;
    }

    const std::size_t len = state.amplitudes.size();
    const std::size_t outer = ~set & (len - 1);
    const std::size_t low_run = std::size_t{1} << std::countr_one(set);
    const std::size_t high = set & ~(low_run - 1);
    Complex<T>* const data = state.amplitudes.data();
    auto& buffers = impl_->buffers;
    vorn_core::pool::for_each_index(chunks, [&](std::size_t c) {
        const std::span<Complex<T>> chunk = buffers.local().get(chunk_len);
        const std::size_t base = deposit(c, outer);
        PartClock clock(options_.time_parts);
        gather(data, chunk.data(), base, high, low_run);
        clock.lap(impl_->part_ns[Impl::Gather]);
        apply_ops(chunk, *impl_, block_qubits);
        clock.lap(impl_->part_ns[Impl::Walk]);
        scatter(data, chunk.data(), base, high, low_run);
        clock.lap(impl_->part_ns[Impl::Scatter]);
    });
    add_part_times();
    return end;
}

template <class T>
void Runner<T>::add_part_times() {
    double* const into[Impl::Parts] = {&stats_.gather_seconds, &stats_.walk_seconds,
                                       &stats_.scatter_seconds, &stats_.in_place_seconds};
    for (int p = 0; p < Impl::Parts; ++p) {
        *into[p] += static_cast<double>(impl_->part_ns[p].exchange(0)) * 1e-9;
    }
}

template class Runner<float>;
template class Runner<double>;

}  // namespace vorn_simulator::batch
