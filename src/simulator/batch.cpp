#include "simulator/batch.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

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
// Blocks of 16 KiB within a chunk (2^10 f64 or 2^11 f32 amplitudes), which stay in a
// core's L1 while a stretch of gates on the chunk's lowest qubits passes over them.
constexpr std::size_t BLOCK_BYTES_LOG2 = 14;
// Copies within a chunk move whole 64-byte lines: the lowest 2 (f64) or 3 (f32) qubits
// stay the lowest in every layout of a chunk and of its sub-blocks.
constexpr std::size_t LINE_BYTES_LOG2 = 6;
// At least 2^4 chunks, so that the pool has work for several workers.
constexpr std::size_t MIN_CHUNK_SPLIT = 4;
// Room for the widest gate next to the kept low qubits.
constexpr std::size_t WIDEST_GATE = 3;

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
    // One gate of a run: its chunk qubits, and its positions in the form its segment
    // applies it (the chunk buffer's layout, or a sub-block's).
    struct Op {
        Kernel kernel;
        std::size_t n;     // positions it reads
        std::size_t q[3];  // state qubits
        std::size_t p[3];
        std::size_t mask;  // its qubits as bits: state qubits, then chunk positions
        vorn_core::Matrix2<T> m2;
        vorn_core::Matrix4<T> m4;
    };
    enum class Mode : std::uint8_t {
        Whole,   // each op on the whole chunk
        Blocks,  // on the chunk's lowest block qubits: contiguous blocks, block by block
        Copied,  // sub-block by sub-block through a copy into the small buffer
    };
    struct Segment {
        std::size_t begin, end;
        Mode mode;
        std::size_t sub_mask = 0;    // Copied: the chunk positions of a sub-block
        std::size_t piece_log2 = 0;  // Copied: contiguous amplitudes per piece, log2
        std::size_t offsets = 0;     // Copied: where its pieces' offsets start in `offsets`
    };
    std::vector<Op> ops;
    std::vector<Segment> segments;
    std::vector<std::size_t> offsets;
    // A permuted gather: the chunk's runs of consecutive state amplitudes, in pieces of
    // 2^piece_log2; buffer offset of piece i of run j is run_at[j] + piece_at[i].
    std::vector<std::size_t> run_at, piece_at;
    std::size_t piece_log2 = 0;
    // Each worker's chunk and sub-block, reused from run to run.
    tbb::enumerable_thread_specific<Buffer<T>> buffers;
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

// n contiguous amplitudes; whole lines are moved by fixed-size copies, which the
// compiler turns into a few vector moves instead of a call.
template <class T>
inline void copy_piece(Complex<T>* to, const Complex<T>* from, std::size_t n) {
    constexpr std::size_t line = (std::size_t{1} << LINE_BYTES_LOG2) / sizeof(Complex<T>);
    if (n % line == 0 && n <= 8 * line) {
        for (std::size_t k = 0; k < n; k += line) std::memcpy(to + k, from + k, line * sizeof(Complex<T>));
    } else {
        std::memcpy(to, from, n * sizeof(Complex<T>));
    }
}

// Every op of the run on one chunk, in order. A segment worked in blocks or sub-blocks
// gives each its ops before the next: its ops touch only amplitudes within one
// sub-block, so each amplitude still sees them in the same order.
template <class T, class Impl>
void apply_ops(std::span<Complex<T>> chunk, std::span<Complex<T>> sub, const Impl& impl,
               std::size_t block_qubits) {
    using Mode = typename Impl::Mode;
    const std::size_t block = std::size_t{1} << block_qubits;
    for (const auto& seg : impl.segments) {
        if (seg.mode == Mode::Blocks && chunk.size() > block) {
            for (std::size_t b = 0; b < chunk.size(); b += block) {
                const std::span<Complex<T>> part = chunk.subspan(b, block);
                for (std::size_t i = seg.begin; i < seg.end; ++i) apply_op(part, impl.ops[i]);
            }
        } else if (seg.mode == Mode::Copied) {
            const std::size_t piece = std::size_t{1} << seg.piece_log2;
            const std::size_t pieces = block >> seg.piece_log2;
            const std::size_t* const at = impl.offsets.data() + seg.offsets;
            const std::size_t outer = ~seg.sub_mask & (chunk.size() - 1);
            Complex<T>* const c = chunk.data();
            Complex<T>* const d = sub.data();
            std::size_t u = 0;
            do {
                for (std::size_t k = 0; k < pieces; ++k) copy_piece(d + k * piece, c + (u | at[k]), piece);
                for (std::size_t i = seg.begin; i < seg.end; ++i) apply_op(sub, impl.ops[i]);
                for (std::size_t k = 0; k < pieces; ++k) copy_piece(c + (u | at[k]), d + k * piece, piece);
                u = (u - outer) & outer;
            } while (u != 0);
        } else {
            for (std::size_t i = seg.begin; i < seg.end; ++i) apply_op(chunk, impl.ops[i]);
        }
    }
}

// The chunk's amplitudes in increasing index order: runs of `run` consecutive amplitudes
// at base + u for every u made of the bits of `high` (the chunk's qubits above the
// consecutive low ones).
template <class T>
void gather(const Complex<T>* state, Complex<T>* chunk, std::size_t base, std::size_t high,
            std::size_t run) {
    std::size_t u = 0;
    do {
        std::memcpy(chunk, state + (base | u), run * sizeof(Complex<T>));
        chunk += run;
        u = (u - high) & high;
    } while (u != 0);
}

template <class T>
void scatter(Complex<T>* state, const Complex<T>* chunk, std::size_t base, std::size_t high,
             std::size_t run) {
    std::size_t u = 0;
    do {
        std::memcpy(state + (base | u), chunk, run * sizeof(Complex<T>));
        chunk += run;
        u = (u - high) & high;
    } while (u != 0);
}

// The same walk for a permuted layout: each run of consecutive state amplitudes goes to
// the buffer in pieces, wherever the layout puts them.
template <bool In, class T, class Impl>
void move_permuted(Complex<T>* state, Complex<T>* chunk, std::size_t base, std::size_t high,
                   std::size_t run, const Impl& impl) {
    const std::size_t piece = std::size_t{1} << impl.piece_log2;
    const std::size_t pieces = run >> impl.piece_log2;
    const std::size_t* const piece_at = impl.piece_at.data();
    std::size_t u = 0;
    for (std::size_t j = 0;; ++j) {
        Complex<T>* const from = state + (base | u);
        Complex<T>* const to = chunk + impl.run_at[j];
        for (std::size_t i = 0; i < pieces; ++i) {
            if constexpr (In) {
                copy_piece(to + piece_at[i], from + i * piece, piece);
            } else {
                copy_piece(from + i * piece, to + piece_at[i], piece);
            }
        }
        u = (u - high) & high;
        if (u == 0) break;
    }
}

// The offsets, in increasing order, of the indices made of the bits of mask.
void subsets(std::size_t mask, std::vector<std::size_t>& out) {
    std::size_t u = 0;
    do {
        out.push_back(u);
        u = (u - mask) & mask;
    } while (u != 0);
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
    const std::size_t chunk_len = std::size_t{1} << s;
    const bool in_place = set == chunk_len - 1;  // also the whole state as one chunk

    if (!impl_) impl_ = std::make_unique<Impl>();
    using Op = typename Impl::Op;
    using Mode = typename Impl::Mode;
    using Segment = typename Impl::Segment;
    auto& ops = impl_->ops;
    ops.clear();
    for (std::size_t i = first; i < end; ++i) {
        const auto& g = *list[i].get<Instruction::ApplyGate>();
        Op op{};
        op.n = engine::check_gate_targets(g.gate, g.targets, n);
        for (std::size_t k = 0; k < op.n; ++k) {
            op.q[k] = static_cast<std::size_t>(g.targets[k]);
            op.mask |= std::size_t{1} << op.q[k];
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

    const std::size_t b = shape.block_qubits;
    // The lowest qubits that fill a 64-byte line stay the lowest in every layout, so that
    // every copy moves whole lines.
    const std::size_t line_log2 =
        LINE_BYTES_LOG2 - (static_cast<std::size_t>(std::bit_width(sizeof(Complex<T>))) - 1);
    const std::size_t kept = (std::size_t{1} << std::min(line_log2, shape.low_qubits)) - 1;
    const auto count = [](std::size_t m) { return static_cast<std::size_t>(std::popcount(m)); };

    // The layout: buffer position k holds state qubit at[k]. Laid out, a copied chunk
    // puts its longest stretch of ops that fit b qubits with the kept ones (consecutive
    // ops, grouped while they fit), filled up with the lowest other qubits, on its lowest
    // b positions, each group in index order so that pieces stay as long as they can.
    // Otherwise, and in place, index order.
    std::size_t low_set = 0;
    if (!in_place && options_.permute && b < s) {
        std::size_t best = 1;
        for (std::size_t i = 0; i < ops.size();) {
            std::size_t m = kept | ops[i].mask;
            std::size_t j = i + 1;
            for (; j < ops.size() && count(m | ops[j].mask) <= b; ++j) m |= ops[j].mask;
            if (count(m) <= b && j - i > best) {
                best = j - i;
                low_set = m;
            }
            i = j;
        }
        for (std::size_t q = 0; low_set != 0 && count(low_set) < b; ++q) {
            if (set >> q & 1) low_set |= std::size_t{1} << q;
        }
    }
    std::size_t at[64];
    std::size_t pos[64];
    {
        std::size_t k = 0;
        for (std::size_t m = low_set; m != 0; m &= m - 1) at[k++] = static_cast<std::size_t>(std::countr_zero(m));
        for (std::size_t m = set & ~low_set; m != 0; m &= m - 1) at[k++] = static_cast<std::size_t>(std::countr_zero(m));
        for (k = 0; k < s; ++k) pos[at[k]] = k;
    }
    bool permuted = false;  // out of index order
    {
        std::size_t k = 0;
        for (std::size_t m = set; m != 0; m &= m - 1, ++k)
            permuted = permuted || at[k] != static_cast<std::size_t>(std::countr_zero(m));
    }

    // Segments, in the layout's positions: maximal stretches of two or more ops on the
    // lowest b positions go block by block; between them, ops are grouped while they fit
    // a sub-block, and a group of copy_min or more goes through sub-block copies.
    const std::size_t copy_min = options_.copy_min_gates;
    auto& segments = impl_->segments;
    auto& offsets = impl_->offsets;
    segments.clear();
    offsets.clear();
    const std::size_t lowest_b = (std::size_t{1} << b) - 1;
    std::vector<std::size_t> at_low(ops.size() + 1, 0);  // ops on the lowest b from here on
    for (std::size_t i = ops.size(); i-- > 0;) {
        std::size_t m = 0;
        for (std::size_t k = 0; k < ops[i].n; ++k) m |= std::size_t{1} << pos[ops[i].q[k]];
        ops[i].mask = m;  // from here on, in the layout's positions
        at_low[i] = (m & ~lowest_b) == 0 ? at_low[i + 1] + 1 : 0;
    }
    for (std::size_t i = 0; i < ops.size();) {
        Segment seg{i, i + at_low[i], Mode::Blocks};
        if (at_low[i] < 2) {
            std::size_t m = kept | ops[i].mask;
            std::size_t j = i + 1;
            for (; j < ops.size() && at_low[j] < 2 && count(m | ops[j].mask) <= b; ++j) {
                m |= ops[j].mask;
            }
            seg = {i, j, Mode::Whole};
            if (copy_min != 0 && count(m) <= b && b < s && j - i >= copy_min) {
                seg.mode = Mode::Copied;
                for (std::size_t k = 0; count(m) < b; ++k) m |= std::size_t{1} << k;
                seg.sub_mask = m;
                seg.piece_log2 = static_cast<std::size_t>(std::countr_one(m));
                seg.offsets = offsets.size();
                subsets(m & ~((std::size_t{1} << seg.piece_log2) - 1), offsets);
            }
        }
        for (std::size_t k = seg.begin; k < seg.end; ++k) {
            Op& op = ops[k];
            for (std::size_t e = 0; e < op.n; ++e) {
                const std::size_t p = pos[op.q[e]];
                op.p[e] = seg.mode == Mode::Copied
                              ? count(seg.sub_mask & ((std::size_t{1} << p) - 1))  // its rank
                              : p;
            }
        }
        if (seg.mode == Mode::Whole && !segments.empty() && segments.back().mode == Mode::Whole) {
            segments.back().end = seg.end;
        } else {
            segments.push_back(seg);
        }
        stats_.blocked += seg.mode == Mode::Blocks;
        stats_.copied += seg.mode == Mode::Copied;
        i = seg.end;
    }

    ++stats_.runs;
    stats_.gates += end - first;
    const std::span<Complex<T>> all(state.amplitudes);
    auto& buffers = impl_->buffers;
    bool copies = false;
    for (const auto& seg : segments) copies = copies || seg.mode == Mode::Copied;
    const std::size_t sub_len = copies ? std::size_t{1} << b : 0;
    const auto sub_buffer = [&] {
        return copies ? buffers.local().get(sub_len) : std::span<Complex<T>>();
    };
    if (s == n) {
        // One chunk: the state itself, on this thread.
        apply_ops(all, sub_buffer(), *impl_, b);
        return end;
    }

    const std::size_t chunks = std::size_t{1} << (n - s);
    if (in_place) {
        // The lowest s qubits: each chunk is a stretch of the state, worked in place.
        ++stats_.in_place;
        vorn_core::pool::for_each_index(chunks, [&](std::size_t c) {
            apply_ops(all.subspan(c * chunk_len, chunk_len), sub_buffer(), *impl_, b);
        });
        return end;
    }

    const std::size_t len = state.amplitudes.size();
    const std::size_t outer = ~set & (len - 1);
    const std::size_t low_run = std::size_t{1} << std::countr_one(set);
    const std::size_t high = set & ~(low_run - 1);
    if (permuted) {
        // Pieces: the longest stretch of the lowest qubits that the layout keeps in place.
        ++stats_.permuted;
        std::size_t r = 0;
        while (r < s && at[r] == r) ++r;
        impl_->piece_log2 = r;
        auto& piece_at = impl_->piece_at;
        auto& run_at = impl_->run_at;
        piece_at.clear();
        run_at.clear();
        const auto to_buffer = [&](std::size_t u) {
            std::size_t o = 0;
            for (std::size_t m = u; m != 0; m &= m - 1) o |= std::size_t{1} << pos[std::countr_zero(m)];
            return o;
        };
        std::vector<std::size_t> us;
        subsets((low_run - 1) & ~((std::size_t{1} << r) - 1), us);
        for (const std::size_t u : us) piece_at.push_back(to_buffer(u));
        us.clear();
        subsets(high, us);
        for (const std::size_t u : us) run_at.push_back(to_buffer(u));
    }
    Complex<T>* const data = state.amplitudes.data();
    vorn_core::pool::for_each_index(chunks, [&](std::size_t c) {
        const std::span<Complex<T>> mem = buffers.local().get(chunk_len + sub_len);
        const std::span<Complex<T>> chunk = mem.first(chunk_len);
        const std::size_t base = deposit(c, outer);
        if (permuted) {
            move_permuted<true>(data, chunk.data(), base, high, low_run, *impl_);
        } else {
            gather(data, chunk.data(), base, high, low_run);
        }
        apply_ops(chunk, mem.subspan(chunk_len), *impl_, b);
        if (permuted) {
            move_permuted<false>(data, chunk.data(), base, high, low_run, *impl_);
        } else {
            scatter(data, chunk.data(), base, high, low_run);
        }
    });
    return end;
}

template class Runner<float>;
template class Runner<double>;

}  // namespace vorn_simulator::batch
