#include "simulator/measurement.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/checks.hpp"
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

// Shot counts per basis index, in increasing index order.
using Runs = std::vector<std::pair<std::size_t, std::uint64_t>>;

void add_run(Runs& runs, std::size_t index, std::uint64_t n) {
    if (!runs.empty() && runs.back().first == index)
        runs.back().second += n;
    else
        runs.emplace_back(index, n);
}

// Merges two run lists (both in increasing index order).
Runs merge_runs(const Runs& a, const Runs& b) {
    Runs out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
            add_run(out, a[i].first, a[i].second);
            ++i;
        } else {
            add_run(out, b[j].first, b[j].second);
            ++j;
        }
    }
    return out;
}

// First index in [lo, hi) whose entry is above r, else hi; the entries are nondecreasing.
// Without branches on the comparisons: the slices are short and their order random.
std::size_t first_above(const double* c, std::size_t lo, std::size_t hi, double r) {
    const double* b = c + lo;
    std::size_t n = hi - lo;
    if (n == 0) return hi;
    while (n > 1) {
        const std::size_t half = n / 2;
        b = b[half] <= r ? b + half : b;
        n -= half;
    }
    return static_cast<std::size_t>(b - c) + (*b <= r ? 1 : 0);
}

// Draws are counted per bucket of 2^16 equal buckets of [0, 1). guide[j] is the answer for
// r = j / buckets: a lower bound for every draw of bucket j and an upper bound for every
// draw of bucket j - 1, so equal bounds answer the whole bucket; the other buckets are
// crossed by an entry boundary and their draws are searched between the bounds.
struct Guide {
    static constexpr int bits = 16;
    static constexpr std::size_t buckets = std::size_t{1} << bits;
    static constexpr int shift = 53 - bits;  // a draw is u * 2^-53 with u below 2^53

    std::vector<std::size_t> bound;      // buckets + 1 entries
    std::vector<std::uint8_t> crossed;   // bound[j] != bound[j + 1]

    // The CDF holds no NaN, so the first L-1 entries never decrease and the last is 1.0.
    explicit Guide(const std::vector<double>& cdf) : bound(buckets + 1), crossed(buckets) {
        const std::size_t last = cdf.size() - 1;
        std::size_t i = 0;
        for (std::size_t j = 0; j <= buckets; ++j) {
            const double t = std::ldexp(static_cast<double>(j), -bits);
            while (i < last && cdf[i] <= t) ++i;
            bound[j] = i;
        }
        for (std::size_t j = 0; j < buckets; ++j) crossed[j] = bound[j] != bound[j + 1];
    }
};

// What the guided batches reuse from one batch to the next.
struct BatchScratch {
    std::vector<std::uint64_t> kept;    // the draws of crossed buckets, as u
    std::vector<std::uint64_t> tmp;
    std::vector<std::uint32_t> count;   // draws per bucket
    std::vector<std::size_t> offset;    // start of each bucket's draws in kept
    std::vector<std::uint64_t> local;
    std::vector<std::size_t> found;
};

// A batch by the fixed search, draw by draw.
Runs searched_batch(const std::vector<double>& cdf, std::size_t n, Rng& rng,
                    std::vector<std::uint64_t>& indices) {
    indices.resize(n);
    for (auto& x : indices) x = find_index(cdf, rng.next_f64());
    std::sort(indices.begin(), indices.end());
    Runs runs;
    for (std::uint64_t x : indices) add_run(runs, static_cast<std::size_t>(x), 1);
    return runs;
}

// Counts the batch's draws per bucket and keeps those of crossed buckets.
void draw_into_buckets(const Guide& g, std::size_t n, Rng& rng, BatchScratch& s) {
    std::fill(s.count.begin(), s.count.end(), 0u);
    s.kept.resize(n);
    std::size_t n_kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // r * 2^53 gives back the draw's 53 bits exactly.
        const auto u = static_cast<std::uint64_t>(rng.next_f64() * 0x1p53);
        const std::size_t j = static_cast<std::size_t>(u >> Guide::shift);
        ++s.count[j];
        s.kept[n_kept] = u;
        n_kept += g.crossed[j];
    }
    s.kept.resize(n_kept);
}

// Orders the kept draws by bucket: offsets over the crossed buckets, then two counting
// passes of 8 bits each (top half of the bucket number, then the bottom half).
void group_kept_by_bucket(const Guide& g, BatchScratch& s) {
    constexpr int top_shift = Guide::shift + 8;
    s.offset[0] = 0;
    for (std::size_t j = 0; j < Guide::buckets; ++j)
        s.offset[j + 1] = s.offset[j] + (g.crossed[j] ? s.count[j] : 0);
    s.tmp.resize(s.kept.size());
    {
        std::size_t pos[256];
        for (std::size_t h = 0; h < 256; ++h) pos[h] = s.offset[h << 8];
        for (std::uint64_t u : s.kept) s.tmp[pos[u >> top_shift]++] = u;
    }
    for (std::size_t h = 0; h < 256; ++h) {
        std::size_t pos[256];
        for (std::size_t l = 0; l < 256; ++l) pos[l] = s.offset[(h << 8) | l];
        for (std::size_t k = s.offset[h << 8]; k < s.offset[(h + 1) << 8]; ++k)
            s.kept[pos[(s.tmp[k] >> Guide::shift) & 0xff]++] = s.tmp[k];
    }
}

// The runs of a grouped batch, bucket by bucket in increasing order: an uncrossed bucket
// answers all its draws at once, the draws of a crossed one are searched in the short
// slice of entries between its bounds, in cache.
Runs runs_of_buckets(const std::vector<double>& cdf, const Guide& g, BatchScratch& s) {
    const double* c = cdf.data();
    Runs runs;
    for (std::size_t j = 0; j < Guide::buckets; ++j) {
        if (s.count[j] == 0) continue;
        const std::size_t lo = g.bound[j];
        const std::size_t hi = g.bound[j + 1];
        if (!g.crossed[j]) {
            add_run(runs, lo, s.count[j]);
            continue;
        }
        const std::size_t first = s.offset[j];
        const std::size_t end = s.offset[j + 1];
        // Few draws on a long slice: sort their indices instead of clearing and
        // scanning a counter per slice entry.
        if (hi - lo + 1 > 4 * (end - first)) {
            s.found.clear();
            for (std::size_t k = first; k < end; ++k)
                s.found.push_back(first_above(c, lo, hi, static_cast<double>(s.kept[k]) * 0x1p-53));
            std::sort(s.found.begin(), s.found.end());
            for (std::size_t x : s.found) add_run(runs, x, 1);
            continue;
        }
        s.local.assign(hi - lo + 1, 0);
        for (std::size_t k = first; k < end; ++k)
            ++s.local[first_above(c, lo, hi, static_cast<double>(s.kept[k]) * 0x1p-53) - lo];
        for (std::size_t m = 0; m < s.local.size(); ++m)
            if (s.local[m] != 0) add_run(runs, lo + m, s.local[m]);
    }
    return runs;
}

// One draw per shot, mapped to indices exactly as find_index maps it, as runs in index
// order: without NaN in the CDF the fixed search gives the first entry above r (the first
// L-1 entries never decrease and the last is 1.0 > r), which the guide finds too. The
// draws go in batches of 2^20 through the guide: counted per bucket, those of crossed
// buckets grouped by bucket and searched in their slices, instead of a cache miss per
// shot. The counts do not depend on the order in which draws are matched. With NaN in
// the CDF, or with far fewer draws than entries (the guide would cost more than it
// saves), the fixed search runs draw by draw.
Runs draw_runs(const std::vector<double>& cdf, std::uint64_t shots, Rng& rng) {
    constexpr std::uint64_t batch = std::uint64_t{1} << 20;
    const bool guided = shots >= cdf.size() / 16 && !has_nan(cdf);
    const std::optional<Guide> guide = guided ? std::optional<Guide>(cdf) : std::nullopt;
    BatchScratch scratch;
    if (guided) {
        scratch.count.resize(Guide::buckets);
        scratch.offset.resize(Guide::buckets + 1);
    }
    Runs total;
    for (std::uint64_t left = shots; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min(left, batch));
        left -= n;
        Runs runs;
        if (guided) {
            draw_into_buckets(*guide, n, rng, scratch);
            group_kept_by_bucket(*guide, scratch);
            runs = runs_of_buckets(cdf, *guide, scratch);
        } else {
            runs = searched_batch(cdf, n, rng, scratch.kept);
        }
        total = total.empty() ? std::move(runs) : merge_runs(total, runs);
    }
    return total;
}

// The n_qubits digits of a basis key over the '0's at out, qubit n_qubits-1 first; qubits
// from 64 on read 0. Without a branch per digit: the bits of a sampled index are random.
void write_basis_digits(char* out, std::uint64_t index, std::size_t n_qubits) {
    char* p = out + n_qubits - 1;
    for (std::size_t q = 0; q < n_qubits && q < 64; ++q)
        *(p - q) = static_cast<char>('0' | ((index >> q) & 1u));
}

std::uint8_t bit_of(std::size_t index, std::uint64_t qubit) {
    return qubit < 64 ? static_cast<std::uint8_t>((index >> qubit) & 1u) : 0;
}

// Measures the qubit with one draw against P(1), clears the amplitudes of the other
// outcome and renormalises the kept ones; returns the outcome. The loops index by the
// qubit's bit, so a qubit beyond the state stops first.
template <class T>
bool collapse(StateVector<T>& state, std::uint64_t qubit, Rng& rng, const char* caller) {
    vorn_core::check_in_range(caller, "qubit", qubit, state.n_qubits);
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

    // Index order over the kept half only: every dropped amplitude is +0 and adds exactly
    // nothing to a total that starts at +0 (and leaves a NaN total NaN).
    double total = 0.0;
    const std::size_t kept = one ? mask : 0;
    for (std::size_t b = 0; b < n; b += 2 * mask)
        for (std::size_t i = b + kept; i < b + kept + mask; ++i) total += norm_sq_wide(a[i]);
    vorn_core::renormalise(state, total);
    return one;
}

}  // namespace

void check_n_cbits(std::uint64_t n_cbits) {
    if (n_cbits <= MAX_CBITS) return;
    vorn_core::stop(vorn_core::cat("n_cbits ", n_cbits, " 가 너무 큽니다 (최대 ", MAX_CBITS, ')'));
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
    return vorn_core::first_above(cdf, r);
}

void write_basis_key(std::string& out, std::uint64_t index, std::size_t n_qubits) {
    const std::size_t start = out.size();
    out.append(n_qubits, '0');
    write_basis_digits(out.data() + start, index, n_qubits);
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
    const Runs runs = draw_runs(cdf, shots, rng);
    counts.reserve(runs.size());
    const std::size_t width = state.n_qubits;
    std::string key(width, '0');
    for (const auto& [index, n] : runs) {
        write_basis_digits(key.data(), index, width);
        counts.add(key, n);
    }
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
    const Runs runs = draw_runs(cdf, shots, rng);
    std::string key;
    // Distinct keys are at most 2^(bits written); when that is below the number of distinct
    // indices, count per word of classical bits first and write each distinct key once.
    std::size_t written = 0;
    for (const auto& pair : pairs) {
        const std::uint64_t cbit = pair.second;
        if (cbit < n_cbits && scratch[static_cast<std::size_t>(cbit)] == 0) {
            scratch[static_cast<std::size_t>(cbit)] = 1;
            ++written;
        }
    }
    if (n_cbits <= 64 && written < 64 && (std::size_t{1} << written) < runs.size()) {
        std::unordered_map<std::uint64_t, std::uint64_t> words;
        for (const auto& [index, n] : runs) {
            std::uint64_t w = 0;
            for (const auto& [qubit, cbit] : pairs) {
                if (cbit >= n_cbits) continue;
                const std::uint64_t m = std::uint64_t{1} << cbit;
                w = bit_of(index, qubit) ? (w | m) : (w & ~m);  // the later pair decides
            }
            words[w] += n;
        }
        counts.reserve(words.size());
        for (const auto& [w, n] : words) {
            for (std::size_t b = 0; b < scratch.size(); ++b) scratch[b] = (w >> b) & 1u;
            key.clear();
            write_cbit_key(key, scratch);
            counts.add(key, n);
        }
        return counts;
    }
    // The key is a function of the sampled index alone: make it once per distinct index.
    // There are at most as many distinct keys as indices, so the table never grows.
    counts.reserve(runs.size());
    key.reserve(static_cast<std::size_t>(n_cbits));
    for (const auto& [index, n] : runs) {
        std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
        for (const auto& [qubit, cbit] : pairs)
            if (cbit < n_cbits) scratch[static_cast<std::size_t>(cbit)] = bit_of(index, qubit);
        key.clear();
        write_cbit_key(key, scratch);
        counts.add(key, n);
    }
    return counts;
}

template <class T>
bool measure_qubit_inplace(StateVector<T>& state, std::uint64_t qubit, Rng& rng) {
    return collapse(state, qubit, rng, "measure_qubit_inplace");
}

template <class T>
void reset_qubit(StateVector<T>& state, std::uint64_t qubit, Rng& rng) {
    if (!collapse(state, qubit, rng, "reset_qubit")) return;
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
