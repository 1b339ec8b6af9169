/*
 * Simulates noise on a state vector one random trajectory at a time. Parameters are checked when a
 * channel is built, so applying one can turn its parameter straight into thresholds and square
 * roots. The bit, phase and depolarizing channels compare one draw with fixed thresholds and apply
 * at most one gate. Amplitude damping depends on the state: its operators' norms are measured
 * first, then one draw picks an operator, which is applied before the state is renormalised. The
 * caller's generator advances with each sample, so the order of calls decides which draw a channel
 * gets.
 */
#include "core/noise.hpp"

#include <cmath>

#include "core/checks.hpp"
#include "core/cpu.hpp"
#include "core/numtext.hpp"
#include "core/operations.hpp"
#include "core/stop.hpp"

namespace vorn_core {
namespace {

// Closed interval; NaN fails both comparisons.
Result<NoiseChannel, std::string> make(NoiseChannel::Family family, double x) {
    if (x >= 0.0 && x <= 1.0) return NoiseChannel{family, x};
    // The texts come from the family's table row, so a call bit_flip(1.5) reports "bit_flip: p
    // must be in [0, 1], got 1.5".
    const NoiseInfo& info = noise_info(family);
    return Result<NoiseChannel, std::string>::error(
        cat(info.maker, ": ", info.param, " must be in [0, 1], got ", in_plain(x)));
}

// |K00 a0 + K01 a1|^2 and |K10 a0 + K11 a1|^2 in the amplitude precision, each widened,
// added in f64.
template <class T>
inline double pair_term(const Matrix2<T>& m, Complex<T> a0, Complex<T> a1) {
    // The matrix is stored row by row: m[0] and m[1] produce the new amplitude for target bit 0,
    // m[2] and m[3] the one for bit 1.
    const Complex<T> b0 = m[0] * a0 + m[1] * a1;
    const Complex<T> b1 = m[2] * a0 + m[3] * a1;
    const T n0 = b0.re * b0.re + b0.im * b0.im;
    const T n1 = b1.re * b1.re + b1.im * b1.im;
    return static_cast<double>(n0) + static_cast<double>(n1);
}

// The terms of `count` pairs; the AVX clone does the same operations in wider lanes (no
// contraction: every target is built without it).
template <class T>
void pair_terms(const Matrix2<T>& m, const Complex<T>* a0, const Complex<T>* a1,
                std::size_t count, double* out) {
    for (std::size_t j = 0; j < count; ++j) out[j] = pair_term(m, a0[j], a1[j]);
}

#if defined(__x86_64__)
// Run this only after cpu_has_avx() has said yes: the attribute lets the compiler emit AVX
// instructions here whatever the rest of the build targets, and a processor without them would
// fault.
template <class T>
__attribute__((target("avx"))) void pair_terms_avx(const Matrix2<T>& m, const Complex<T>* a0,
                                                   const Complex<T>* a1, std::size_t count,
                                                   double* out) {
    for (std::size_t j = 0; j < count; ++j) out[j] = pair_term(m, a0[j], a1[j]);
}

#else
// Keeps the name available on other processors, so kraus_norm_sq needs no conditional code of its
// own.
template <class T>
void pair_terms_avx(const Matrix2<T>& m, const Complex<T>* a0, const Complex<T>* a1,
                    std::size_t count, double* out) {
    pair_terms(m, a0, a1, count, out);
}
#endif

template <class T>
void apply_gate(StateVector<T>& state, Gate::Kind kind, std::size_t target) {
    operations::apply_single_qubit_gate(state, Gate::of(kind).matrix_2x2<T>(), target);
}

}  // namespace

Result<NoiseChannel, std::string> NoiseChannel::bit_flip(double p) {
    return make(Family::BitFlip, p);
}
Result<NoiseChannel, std::string> NoiseChannel::phase_flip(double p) {
    return make(Family::PhaseFlip, p);
}
Result<NoiseChannel, std::string> NoiseChannel::depolarizing(double p) {
    return make(Family::Depolarizing, p);
}
Result<NoiseChannel, std::string> NoiseChannel::amplitude_damping(double gamma) {
    return make(Family::AmplitudeDamping, gamma);
}

template <class T>
void NoiseChannel::apply_to(StateVector<T>& state, std::size_t target, Rng& rng) const {
    check_in_range("NoiseChannel::apply_to", "target", target, state.n_qubits);
    switch (family) {
        case Family::BitFlip: {
            const double r = rng.next_f64();
            // The comparison is strict, so with p = 0 even a draw of exactly 0 leaves the state
            // alone.
            if (r < param) apply_gate(state, Gate::Kind::X, target);
            return;
        }
        case Family::PhaseFlip: {
            const double r = rng.next_f64();
            if (r < param) apply_gate(state, Gate::Kind::Z, target);
            return;
        }
        case Family::Depolarizing: {
            const double r = rng.next_f64();
            // The unit interval is cut into identity, X, Y and Z, with widths 1 - 3p/4, p/4, p/4
            // and p/4. For p = 0.4 the cuts are 0.7, 0.8 and 0.9, so a draw of 0.85 applies Y. Z
            // has no upper cut of its own and takes whatever remains, including any rounding in
            // the sums.
            const double l = param * -0.75 + 1.0;
            const double q = param * 0.25;
            const double t1 = q + l;
            const double t2 = q + t1;
            if (r < l) return;
            if (r < t1) {
                apply_gate(state, Gate::Kind::X, target);
            } else if (r < t2) {
                apply_gate(state, Gate::Kind::Y, target);
            } else {
                apply_gate(state, Gate::Kind::Z, target);
            }
            return;
        }
        case Family::AmplitudeDamping: {
            // The two operators are diag(1, keep) and a single entry decay that moves amplitude
            // from bit 1 to bit 0. For gamma = 0.36 they are 0.8 and 0.6; 0.64 + 0.36 = 1, so on a
            // normalised state the two probabilities add up to 1. The roots are taken in double
            // and narrowed afterwards.
            const T keep = static_cast<T>(std::sqrt(1.0 - param));
            const T decay = static_cast<T>(std::sqrt(param));
            const T one = 1;
            const T zero = 0;
            std::vector<Matrix2<T>> ops{
                Matrix2<T>{{{one, zero}, {zero, zero}, {zero, zero}, {keep, zero}}},
                Matrix2<T>{{{zero, zero}, {decay, zero}, {zero, zero}, {zero, zero}}},
            };
            // This case makes its one draw inside the call; drawing here as well would shift the
            // random sequence for everything after it.
            noise::apply_kraus_single_qubit(state, ops, target, rng);
            return;
        }
    }
    stop_unknown_channel();
}

// The template's body is visible only in this source file, so other callers link against these two
// precisions.
template void NoiseChannel::apply_to<float>(StateVector<float>&, std::size_t, Rng&) const;
template void NoiseChannel::apply_to<double>(StateVector<double>&, std::size_t, Rng&) const;

void stop_unknown_channel() { stop("NoiseChannel: 알 수 없는 채널"); }

void record_text(std::string& out, const NoiseChannel& channel) {
    const NoiseInfo& info = channel.info();
    text(out, info.record, " { ", info.param, ": ", in_record(channel.param), " }");
}

std::string record_text(const NoiseChannel& channel) { return cat(channel); }

namespace noise {

template <class T>
double kraus_norm_sq(const StateVector<T>& state, const Matrix2<T>& k, std::size_t target) {
    const std::size_t len = state.amplitudes.size();
    // The bound comes from the amplitude count: with 8 amplitudes targets 0 to 2 pass, and 3 stops
    // because 1 << 3 is not below 8. The test against 63 must come first, since shifting by 64 or
    // more is undefined.
    if (target >= 63 || (std::size_t{1} << target) >= len) {
        stop_out_of_range("kraus_norm_sq", "target", target, state.n_qubits,
                          SourceLocation::current());
    }
    const Matrix2<T> m = k;
    const std::size_t s = std::size_t{1} << target;
    const Complex<T>* d = state.amplitudes.data();
    // Pairs in increasing i, as the counters k = 0, 1, ... with a zero bit inserted at the
    // target give them. The terms of a batch are independent of each other and are formed
    // first, over contiguous copies, so that they vectorise; only the running sum stays one
    // addition after another.
    constexpr std::size_t batch = 512;
    Complex<T> lo[batch];
    Complex<T> hi[batch];
    double terms[batch];
    const bool avx = cpu_has_avx();
    const std::size_t pairs = len / 2;
    double sum = 0.0;
    for (std::size_t k0 = 0; k0 < pairs; k0 += batch) {
        // The last batch may be short: 3 qubits give 4 pairs, hence one batch of 4.
        const std::size_t count = pairs - k0 < batch ? pairs - k0 : batch;
        const Complex<T>* a0 = lo;
        const Complex<T>* a1 = hi;
        // Both s and k0 are multiples of 512 here, so no batch crosses a block and the state can
        // be read in place. With s = 1024 and k0 = 1536, i0 is 2048 + 512 = 2560 and the partners
        // start at 3584.
        if (s >= batch) {
            // The whole batch lies in one block: consecutive indices.
            const std::size_t i0 = ((k0 & ~(s - 1)) << 1) | (k0 & (s - 1));
            a0 = d + i0;
            a1 = d + i0 + s;
        } else {
            // Blocks are shorter than a batch, so the two halves interleave and are gathered
            // first. With s = 2, counter 5 gives i = 8 + 1 = 9 and its partner 11.
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t kk = k0 + j;
                const std::size_t i = ((kk & ~(s - 1)) << 1) | (kk & (s - 1));
                lo[j] = d[i];
                hi[j] = d[i + s];
            }
        }
        if (avx) {
            pair_terms_avx(m, a0, a1, count, terms);
        } else {
            pair_terms(m, a0, a1, count, terms);
        }
        // Floating-point addition is not associative; keeping pair order makes the result
        // independent of the batch size and of the lanes used above.
        for (std::size_t j = 0; j < count; ++j) sum = sum + terms[j];
    }
    return sum;
}

template <class T>
void apply_kraus_single_qubit(StateVector<T>& state, const std::vector<Matrix2<T>>& ops,
                              std::size_t target, Rng& rng) {
    check_in_range("apply_kraus_single_qubit", "target", target, state.n_qubits);
    // An empty list has to stop here, because cumulative.back() below needs an element.
    if (ops.empty()) stop("apply_kraus_single_qubit: Kraus 연산자가 없음");

    // The last entry is 1.0 whatever the last operator's probability, so that one is
    // never computed: a pass over the state saved, the same list.
    std::vector<double> cumulative(ops.size());
    double running = 0.0;
    // The norms must be measured before any operator touches the state. They serve as
    // probabilities only if the state is normalised and the operators are complete. For damping
    // with gamma = 0.36 and half the weight on bit 1, the first is 0.5 + 0.64 * 0.5 = 0.82, giving
    // the list 0.82, 1.0.
    for (std::size_t k = 0; k + 1 < ops.size(); ++k) {
        running = running + kraus_norm_sq(state, ops[k], target);
        cumulative[k] = running;
    }
    cumulative.back() = 1.0;

    const double r = rng.next_f64();

    // The list has one entry per operator, so a position in it is also an index into ops.
    const std::size_t chosen = first_above(cumulative, r);

    operations::apply_single_qubit_gate(state, ops[chosen], target);

    // A Kraus operator generally changes the norm, so it is measured again from the new
    // amplitudes. The cumulative list could not supply it for the last operator, whose probability
    // was never computed.
    double total = 0.0;
    for (const Complex<T>& a : state.amplitudes) {
        const double re = static_cast<double>(a.re);
        const double im = static_cast<double>(a.im);
        total = total + (re * re + im * im);
    }
    renormalise(state, total);
}

template double kraus_norm_sq<float>(const StateVector<float>&, const Matrix2<float>&,
                                     std::size_t);
template double kraus_norm_sq<double>(const StateVector<double>&, const Matrix2<double>&,
                                      std::size_t);
template void apply_kraus_single_qubit<float>(StateVector<float>&,
                                              const std::vector<Matrix2<float>>&, std::size_t,
                                              Rng&);
template void apply_kraus_single_qubit<double>(StateVector<double>&,
                                               const std::vector<Matrix2<double>>&, std::size_t,
                                               Rng&);

}  // namespace noise
}  // namespace vorn_core
