#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "core/statevector.hpp"
#include "simulator/instruction.hpp"

// Runs of consecutive gates applied chunk by chunk: a chunk is the 2^s amplitudes whose
// bits outside a set S of s qubits are fixed, and every gate of the run acts only on
// qubits of S. Each chunk receives every gate of the run, in order, before it is written
// back, so every amplitude sees exactly the operations of gate-by-gate application, in
// the same order, and the result bits are the same; one pass over memory serves the whole
// run instead of one pass per gate.
//
// A chunk whose set is the lowest s qubits is a stretch of the state and is worked where
// it lies; any other is copied into a worker's buffer and back. Within a chunk, gates on
// its lowest qubits are applied block by block in the same way, blocks sized for L1.
namespace vorn_simulator::batch {

// How the engine applies gates. Gate by gate is the reference the batched form must
// match bit for bit; only tests and benchmarks choose it.
struct Options {
    bool batched = true;
    // Qubits per chunk; 0 chooses by precision and state size (and applies states that
    // fit in a cache gate by gate). A value too small for a three-qubit gate next to the
    // kept low qubits is raised to the smallest that fits.
    std::size_t chunk_qubits = 0;
    // Lowest qubits every chunk keeps, so that it reads runs of whole cache lines; 0
    // chooses by precision.
    std::size_t low_qubits = 0;
    // Qubits of the blocks that stretches of gates on a chunk's lowest qubits are applied
    // in, block by block; 0 chooses by precision.
    std::size_t block_qubits = 0;
    // Most consecutive single-qubit gates applied as one group, in one walk over a chunk
    // or block; 0 chooses, 1 applies each on its own.
    std::size_t group_gates = 0;
    // Times the parts of the chunks' work into the runner's Stats, for benchmarks: the
    // parts of a run add up across workers, which wall time on a shared machine does not
    // show. One clock read per part of a chunk, and one to start.
    bool time_parts = false;
};

// Qubits per chunk and kept low qubits for a state of n_qubits; chunk_qubits 0 means
// gates are applied one by one (small states, or batching switched off).
struct Shape {
    std::size_t chunk_qubits = 0;
    std::size_t low_qubits = 0;
    std::size_t block_qubits = 0;
};
Shape choose_shape(std::size_t n_qubits, std::size_t amplitude_bytes, const Options& options);

// Applies the gates of one evolution run by run. One per evolution (or per trajectory
// path run); it keeps the planned gates and the workers' chunk buffers between runs.
template <class T>
class Runner {
public:
    explicit Runner(const Options& options);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Applies list[first], which is an ApplyGate, and the gates after it that join its
    // run; returns the index after the last gate applied. Each gate's targets are checked
    // in order, with the engine's messages, before the gate could touch the state.
    std::size_t apply_run(vorn_core::StateVector<T>& state, std::span<const Instruction> list,
                          std::size_t first);

    // What the runs so far were made of, for benchmarks and tests.
    struct Stats {
        std::size_t runs = 0;      // chunked runs
        std::size_t in_place = 0;  // of which worked where they lie
        std::size_t gates = 0;     // gates in chunked runs
        std::size_t single = 0;    // gates applied alone
        std::size_t groups = 0;    // groups of single-qubit gates planned in chunked runs
        // With Options::time_parts, seconds summed over workers: copying chunks in and
        // out, the gates on copied chunks, and runs worked in place.
        double gather_seconds = 0;
        double walk_seconds = 0;
        double scatter_seconds = 0;
        double in_place_seconds = 0;
    };
    const Stats& stats() const { return stats_; }

private:
    struct Impl;
    void add_part_times();
    Stats stats_;
    Options options_;
    std::unique_ptr<Impl> impl_;
};

extern template class Runner<float>;
extern template class Runner<double>;

}  // namespace vorn_simulator::batch
