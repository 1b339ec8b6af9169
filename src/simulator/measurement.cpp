#include "simulator/measurement.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_simulator::measurement {

using vorn_core::Complex;
using vorn_core::Rng;

namespace {

// Squared magnitude in the amplitude precision, then widened.
template <class T>
double norm_sq(const Complex<T>& a) {
    const T m = a.re * a.re + a.im * a.im;
    return static_cast<double>(m);
}

// Squared magnitude of the components widened first (renormalisation total).
template <class T>
double norm_sq_wide(const Complex<T>& a) {
    const double re = a.re;
    const double im = a.im;
    return re * re + im * im;
}

bool has_nan(const std::vector<double>& cdf) {
    for (double c : cdf)
        if (std::isnan(c)) return true;
    return false;
}

// Draw-to-index mapping that gives exactly what find_index gives. Without NaN in the
// CDF the fixed search finds the first entry above r (its first L-1 entries never
// decrease and the last is 1.0 > r), so for many draws a guide table over 2^b equal
// buckets of [0, 1) narrows each search to the entries of one bucket; a bucket that
// holds no entry boundary answers at once. With NaN the fixed search runs per draw.
class IndexLookup {
public:
    IndexLookup(const std::vector<double>& cdf, std::uint64_t draws) : cdf_(cdf) {
        constexpr std::uint64_t min_draws = 1024;
        constexpr std::size_t max_buckets = std::size_t{1} << 22;
        if (draws < min_draws || cdf.size() < 2 || has_nan(cdf)) return;
        // cdf.size() is a power of two, so buckets_ is one too and r * buckets_ is exact.
        buckets_ = std::min(cdf.size(), max_buckets);
        guide_.resize(buckets_ + 1);
        const std::size_t last = cdf.size() - 1;
        std::size_t i = 0;
        for (std::size_t j = 0; j <= buckets_; ++j) {
            const double t = std::ldexp(static_cast<double>(j), -bucket_bits());
            while (i < last && cdf[i] <= t) ++i;
            guide_[j] = i;
        }
        for (std::size_t j = 0; j < buckets_; ++j) {
            const double upper = std::ldexp(static_cast<double>(j + 1), -bucket_bits());
            if (cdf[guide_[j]] >= upper) guide_[j] |= pure_bit;
        }
    }

    std::size_t operator()(double r) const {
        if (guide_.empty()) return find_index(cdf_, r);
        const auto j = static_cast<std::size_t>(r * static_cast<double>(buckets_));
        const std::uint64_t e = guide_[j];
        if (e & pure_bit) return static_cast<std::size_t>(e & ~pure_bit);
        const std::size_t lo = static_cast<std::size_t>(e);
        const std::size_t hi = static_cast<std::size_t>(guide_[j + 1] & ~pure_bit);
        const double* first = cdf_.data();
        return static_cast<std::size_t>(std::upper_bound(first + lo, first + hi + 1, r) - first);
    }

private:
    int bucket_bits() const { return std::countr_zero(buckets_); }

    static constexpr std::uint64_t pure_bit = std::uint64_t{1} << 63;
    const std::vector<double>& cdf_;
    std::size_t buckets_ = 0;
    std::vector<std::uint64_t> guide_;  // first index above each bucket start; pure_bit: whole bucket
};

// Shot counts by basis index, so that each distinct key is written once.
class IndexTally {
public:
    IndexTally(std::size_t n_indices, std::uint64_t shots) {
        constexpr std::size_t dense_cap = std::size_t{1} << 24;
        constexpr std::size_t dense_floor = std::size_t{1} << 16;
        const bool dense = n_indices <= dense_cap &&
                           (n_indices <= dense_floor || n_indices / 16 <= shots);
        if (dense)
            mode_ = Mode::Dense, dense_.assign(n_indices, 0);
        else if (shots <= dense_cap)
            mode_ = Mode::List, list_.reserve(static_cast<std::size_t>(shots));
        else
            mode_ = Mode::Map;
    }

    void add(std::size_t index) {
        switch (mode_) {
            case Mode::Dense: ++dense_[index]; break;
            case Mode::List: list_.push_back(index); break;
            case Mode::Map: ++map_[index]; break;
        }
    }

    // f(index, count) for each index drawn at least once, in increasing index order.
    template <class F>
    void for_each(const F& f) {
        switch (mode_) {
            case Mode::Dense:
                for (std::size_t i = 0; i < dense_.size(); ++i)
                    if (dense_[i] != 0) f(i, dense_[i]);
                break;
            case Mode::List: {
                std::sort(list_.begin(), list_.end());
                for (std::size_t a = 0; a < list_.size();) {
                    std::size_t b = a;
                    while (b < list_.size() && list_[b] == list_[a]) ++b;
                    f(list_[a], static_cast<std::uint64_t>(b - a));
                    a = b;
                }
                break;
            }
            case Mode::Map: {
                std::vector<std::pair<std::size_t, std::uint64_t>> items(map_.begin(), map_.end());
                std::sort(items.begin(), items.end());
                for (const auto& [i, n] : items) f(i, n);
                break;
            }
        }
    }

private:
    enum class Mode { Dense, List, Map };
    Mode mode_ = Mode::Dense;
    std::vector<std::uint64_t> dense_;
    std::vector<std::size_t> list_;
    std::unordered_map<std::size_t, std::uint64_t> map_;
};

IndexTally draw_indices(const std::vector<double>& cdf, std::uint64_t shots, Rng& rng) {
    IndexTally tally(cdf.size(), shots);
    const IndexLookup lookup(cdf, shots);
    for (std::uint64_t s = 0; s < shots; ++s) tally.add(lookup(rng.next_f64()));
    return tally;
}

std::uint8_t bit_of(std::size_t index, std::uint64_t qubit) {
    return qubit < 64 ? static_cast<std::uint8_t>((index >> qubit) & 1u) : 0;
}

// Steps 1 to 6 of a measurement; returns the outcome.
template <class T>
bool collapse(StateVector<T>& state, std::uint64_t qubit, Rng& rng) {
    auto& a = state.amplitudes;
    const std::size_t n = a.size();
    const std::size_t mask = std::size_t{1} << qubit;

    double p1 = 0.0;
    for (std::size_t b = 0; b < n; b += 2 * mask)
        for (std::size_t i = b + mask; i < b + 2 * mask; ++i) p1 += norm_sq(a[i]);

    const double r = rng.next_f64();
    const bool one = r < p1;

    const std::size_t dropped = one ? 0 : mask;  // the half whose bit differs from the outcome
    for (std::size_t b = 0; b < n; b += 2 * mask)
        for (std::size_t i = b + dropped; i < b + dropped + mask; ++i) a[i] = Complex<T>{};

    double total = 0.0;
    for (const auto& x : a) total += norm_sq_wide(x);
    if (total > 0.0) {
        const double s = 1.0 / std::sqrt(total);
        const Complex<T> f{static_cast<T>(s), T(0)};
        for (auto& x : a) x = x * f;
    }
    return one;
}

}  // namespace

void check_n_cbits(std::uint64_t n_cbits) {
    if (n_cbits <= MAX_CBITS) return;
    std::string msg = "n_cbits ";
    vorn_core::write_uint(msg, n_cbits);
    msg += " 가 너무 큽니다 (최대 ";
    vorn_core::write_uint(msg, MAX_CBITS);
    msg += ')';
    vorn_core::stop(std::move(msg));
}

template <class T>
std::vector<double> build_cdf(const StateVector<T>& state) {
    const auto& a = state.amplitudes;
    std::vector<double> cdf(a.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += norm_sq(a[i]);
        cdf[i] = sum;
    }
    if (!cdf.empty()) cdf.back() = 1.0;
    return cdf;
}

std::size_t find_index(const std::vector<double>& cdf, double r) {
    std::size_t base = 0;
    std::size_t size = cdf.size();
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (cdf[mid] <= r) base = mid;
        size -= half;
    }
    if (cdf[base] <= r) base += 1;
    return std::min(base, cdf.size() - 1);
}

void write_basis_key(std::string& out, std::uint64_t index, std::size_t n_qubits) {
    const std::size_t start = out.size();
    out.append(n_qubits, '0');
    for (std::size_t q = 0; q < n_qubits && q < 64; ++q)
        if ((index >> q) & 1u) out[start + n_qubits - 1 - q] = '1';
}

void write_cbit_key(std::string& out, const std::vector<std::uint8_t>& bits) {
    const std::size_t n = bits.size();
    const std::size_t start = out.size();
    out.append(n, '0');
    for (std::size_t b = 0; b < n; ++b)
        if (bits[b] != 0) out[start + n - 1 - b] = '1';
}

template <class T>
Counts sample(const StateVector<T>& state, std::uint64_t shots, Rng& rng) {
    Counts counts;
    if (shots == 0) return counts;
    const std::vector<double> cdf = build_cdf(state);
    IndexTally tally = draw_indices(cdf, shots, rng);
    std::string key;
    tally.for_each([&](std::size_t index, std::uint64_t n) {
        key.clear();
        write_basis_key(key, index, state.n_qubits);
        counts.emplace(key, n);
    });
    return counts;
}

template <class T>
std::string sample_once(const StateVector<T>& state, Rng& rng) {
    const std::vector<double> cdf = build_cdf(state);
    const std::size_t index = find_index(cdf, rng.next_f64());
    std::string key;
    write_basis_key(key, index, state.n_qubits);
    return key;
}

template <class T>
Counts sample_with_cbit_map(const StateVector<T>& state, std::uint64_t shots,
                            const std::vector<MeasurePair>& pairs, std::uint64_t n_cbits,
                            Rng& rng) {
    Counts counts;
    if (shots == 0) return counts;
    check_n_cbits(n_cbits);
    const std::vector<double> cdf = build_cdf(state);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(n_cbits));
    IndexTally tally = draw_indices(cdf, shots, rng);
    // The key is a function of the sampled index alone: make it once per distinct index.
    std::string key;
    tally.for_each([&](std::size_t index, std::uint64_t n) {
        std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
        for (const auto& [qubit, cbit] : pairs)
            if (cbit < n_cbits) scratch[static_cast<std::size_t>(cbit)] = bit_of(index, qubit);
        key.clear();
        write_cbit_key(key, scratch);
        counts[key] += n;
    });
    return counts;
}

template <class T>
bool measure_qubit_inplace(StateVector<T>& state, std::uint64_t qubit, Rng& rng) {
    return collapse(state, qubit, rng);
}

template <class T>
void reset_qubit(StateVector<T>& state, std::uint64_t qubit, Rng& rng) {
    if (!collapse(state, qubit, rng)) return;
    auto& a = state.amplitudes;
    const std::size_t mask = std::size_t{1} << qubit;
    for (std::size_t b = 0; b < a.size(); b += 2 * mask)
        for (std::size_t i = b; i < b + mask; ++i) std::swap(a[i], a[i + mask]);
}

#define VORN_MEASUREMENT_INSTANCES(T)                                                          \
    template std::vector<double> build_cdf<T>(const StateVector<T>&);                          \
    template Counts sample<T>(const StateVector<T>&, std::uint64_t, Rng&);                     \
    template std::string sample_once<T>(const StateVector<T>&, Rng&);                          \
    template Counts sample_with_cbit_map<T>(const StateVector<T>&, std::uint64_t,              \
                                            const std::vector<MeasurePair>&, std::uint64_t,    \
                                            Rng&);                                             \
    template bool measure_qubit_inplace<T>(StateVector<T>&, std::uint64_t, Rng&);              \
    template void reset_qubit<T>(StateVector<T>&, std::uint64_t, Rng&);

VORN_MEASUREMENT_INSTANCES(float)
VORN_MEASUREMENT_INSTANCES(double)

#undef VORN_MEASUREMENT_INSTANCES

}  // namespace vorn_simulator::measurement
