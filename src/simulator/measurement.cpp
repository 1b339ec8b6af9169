#include "simulator/measurement.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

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

// One draw per shot, mapped to indices exactly as find_index maps it. Without NaN in the
// CDF the fixed search gives the first entry above r (the first L-1 entries never
// decrease and the last is 1.0 > r). Each batch of draws is then counted per bucket of
// 2^16 equal buckets of [0, 1). A bucket that no entry boundary crosses answers all its
// draws at once; the draws of the other buckets are grouped by bucket (two counting
// passes of 8 bits) and each searched in the short slice of entries its bucket can
// reach, in cache, instead of a cache miss per shot. The counts come out in index order
// and do not depend on the order in which draws are matched. With NaN, or with far fewer
// draws than entries, the fixed search runs draw by draw.
Runs draw_runs(const std::vector<double>& cdf, std::uint64_t shots, Rng& rng) {
    constexpr std::uint64_t batch = std::uint64_t{1} << 20;
    constexpr int bucket_bits = 16;
    constexpr std::size_t buckets = std::size_t{1} << bucket_bits;
    constexpr int shift = 53 - bucket_bits;  // a draw is u * 2^-53 with u below 2^53
    constexpr int group_shift = shift + 8;   // the top 8 bits of the bucket
    const std::size_t last = cdf.size() - 1;
    const double* c = cdf.data();
    // Far fewer draws than entries: the guide would cost more than it saves.
    const bool guided = shots >= cdf.size() / 16 && !has_nan(cdf);

    // guide[j]: the answer for r = j / buckets, a lower bound for every draw of bucket j
    // and an upper bound for every draw of bucket j - 1; equal bounds answer the bucket.
    std::vector<std::size_t> guide;
    std::vector<std::uint8_t> crossed;
    if (guided) {
        guide.resize(buckets + 1);
        crossed.resize(buckets);
        std::size_t i = 0;
        for (std::size_t j = 0; j <= buckets; ++j) {
            const double t = std::ldexp(static_cast<double>(j), -bucket_bits);
            while (i < last && c[i] <= t) ++i;
            guide[j] = i;
        }
        for (std::size_t j = 0; j < buckets; ++j) crossed[j] = guide[j] != guide[j + 1];
    }

    Runs total;
    std::vector<std::uint64_t> kept;
    std::vector<std::uint64_t> tmp;
    std::vector<std::uint32_t> count(guided ? buckets : 0);
    std::vector<std::size_t> offset(guided ? buckets + 1 : 0);
    std::vector<std::uint64_t> local;
    std::vector<std::size_t> found;
    for (std::uint64_t left = shots; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min(left, batch));
        left -= n;
        Runs runs;
        if (!guided) {
            kept.resize(n);
            for (auto& x : kept) x = find_index(cdf, rng.next_f64());
            std::sort(kept.begin(), kept.end());
            for (std::uint64_t x : kept) add_run(runs, static_cast<std::size_t>(x), 1);
            total = total.empty() ? std::move(runs) : merge_runs(total, runs);
            continue;
        }

        // r * 2^53 gives back the draw's 53 bits exactly.
        std::fill(count.begin(), count.end(), 0u);
        kept.resize(n);
        std::size_t n_kept = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto u = static_cast<std::uint64_t>(rng.next_f64() * 0x1p53);
            const std::size_t j = static_cast<std::size_t>(u >> shift);
            ++count[j];
            kept[n_kept] = u;
            n_kept += crossed[j];
        }
        kept.resize(n_kept);

        // Group the kept draws by bucket: offsets over crossed buckets, then two passes.
        offset[0] = 0;
        for (std::size_t j = 0; j < buckets; ++j)
            offset[j + 1] = offset[j] + (crossed[j] ? count[j] : 0);
        tmp.resize(n_kept);
        {
            std::size_t pos[256];
            for (std::size_t h = 0; h < 256; ++h) pos[h] = offset[h << 8];
            for (std::uint64_t u : kept) tmp[pos[u >> group_shift]++] = u;
        }
        for (std::size_t h = 0; h < 256; ++h) {
            std::size_t pos[256];
            for (std::size_t l = 0; l < 256; ++l) pos[l] = offset[(h << 8) | l];
            for (std::size_t k = offset[h << 8]; k < offset[(h + 1) << 8]; ++k)
                kept[pos[(tmp[k] >> shift) & 0xff]++] = tmp[k];
        }

        for (std::size_t j = 0; j < buckets; ++j) {
            if (count[j] == 0) continue;
            const std::size_t lo = guide[j];
            const std::size_t hi = guide[j + 1];
            if (!crossed[j]) {
                add_run(runs, lo, count[j]);
                continue;
            }
            const std::size_t first = offset[j];
            const std::size_t end = offset[j + 1];
            // Few draws on a long slice: sort their indices instead of clearing and
            // scanning a counter per slice entry.
            if (hi - lo + 1 > 4 * (end - first)) {
                found.clear();
                for (std::size_t k = first; k < end; ++k)
                    found.push_back(first_above(c, lo, hi, static_cast<double>(kept[k]) * 0x1p-53));
                std::sort(found.begin(), found.end());
                for (std::size_t x : found) add_run(runs, x, 1);
                continue;
            }
            local.assign(hi - lo + 1, 0);
            for (std::size_t k = first; k < end; ++k)
                ++local[first_above(c, lo, hi, static_cast<double>(kept[k]) * 0x1p-53) - lo];
            for (std::size_t m = 0; m < local.size(); ++m)
                if (local[m] != 0) add_run(runs, lo + m, local[m]);
        }
        total = total.empty() ? std::move(runs) : merge_runs(total, runs);
    }
    return total;
}

// The runs reordered so that runs whose keys are likely to share a bucket of a table with
// `buckets` buckets come together, in increasing bucket order; write_key(index, text)
// writes a run's key. Inserting in this order makes the table's writes go through memory
// in order and its list of entries run in the order of allocation, which keeps building
// and freeing a large map in cache. Only the speed depends on the guess of the bucket:
// the map is the same in any insertion order.
template <class WriteKey>
Runs grouped_by_bucket(const Runs& runs, std::size_t buckets, WriteKey&& write_key) {
    struct Entry {
        std::uint32_t bucket;
        std::size_t index;
        std::uint64_t count;
    };
    std::vector<Entry> entries(runs.size());
    const std::hash<std::string_view> hash;
    std::string text;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        text.clear();
        write_key(runs[r].first, text);
        entries[r] = {static_cast<std::uint32_t>(hash(std::string_view(text)) % buckets),
                      runs[r].first, runs[r].second};
    }
    // Least significant digit first, 11 bits a pass: the counters stay in the first-level
    // cache, where one counter per bucket would miss on nearly every entry.
    constexpr int digit_bits = 11;
    constexpr std::size_t digits = std::size_t{1} << digit_bits;
    std::vector<Entry> other(entries.size());
    for (int shift = 0; shift < 32 && (std::size_t{1} << shift) < buckets; shift += digit_bits) {
        std::size_t start[digits + 1] = {};
        for (const Entry& e : entries) ++start[((e.bucket >> shift) & (digits - 1)) + 1];
        for (std::size_t d = 0; d < digits; ++d) start[d + 1] += start[d];
        for (const Entry& e : entries) other[start[(e.bucket >> shift) & (digits - 1)]++] = e;
        entries.swap(other);
    }
    Runs grouped(entries.size());
    for (std::size_t r = 0; r < entries.size(); ++r) grouped[r] = {entries[r].index, entries[r].count};
    return grouped;
}

// Worth grouping: enough keys for the table to outgrow the caches, and bucket numbers
// that fit the counting arrays.
bool worth_grouping(const Runs& runs, std::size_t buckets) {
    return runs.size() >= 4096 && buckets <= 0xffffffffu;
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

    // Index order over the kept half only: every dropped amplitude is +0 and adds exactly
    // nothing to a total that starts at +0 (and leaves a NaN total NaN).
    double total = 0.0;
    const std::size_t kept = one ? mask : 0;
    for (std::size_t b = 0; b < n; b += 2 * mask)
        for (std::size_t i = b + kept; i < b + kept + mask; ++i) total += norm_sq_wide(a[i]);
    if (total > 0.0) vorn_core::scale_amplitudes(state, static_cast<T>(1.0 / std::sqrt(total)));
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
    // Without a branch per digit: the bits of a sampled index are random.
    char* p = out.data() + start + n_qubits - 1;
    for (std::size_t q = 0; q < n_qubits && q < 64; ++q)
        *(p - q) = static_cast<char>('0' | ((index >> q) & 1u));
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
    // Keys are made at their final length, one allocation each (appending to an empty
    // text would reserve twice the short-text capacity instead).
    const auto make_key = [width](std::size_t index) {
        std::string key(width, '0');
        char* p = key.data() + width - 1;
        for (std::size_t q = 0; q < width && q < 64; ++q)
            *(p - q) = static_cast<char>('0' | ((index >> q) & 1u));
        return key;
    };
    if (!worth_grouping(runs, counts.bucket_count())) {
        for (const auto& [index, n] : runs) counts.emplace(make_key(index), n);
        return counts;
    }
    const Runs grouped = grouped_by_bucket(runs, counts.bucket_count(),
                                           [width](std::size_t index, std::string& text) {
                                               write_basis_key(text, index, width);
                                           });
    for (const auto& [index, n] : grouped) counts.emplace(make_key(index), n);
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
            counts.emplace(key, n);
        }
        return counts;
    }
    // The key is a function of the sampled index alone: make it once per distinct index.
    // There are at most as many distinct keys as indices, so the table never rehashes.
    counts.reserve(runs.size());
    key.reserve(static_cast<std::size_t>(n_cbits));
    const auto write_key = [&](std::size_t index, std::string& out) {
        std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
        for (const auto& [qubit, cbit] : pairs)
            if (cbit < n_cbits) scratch[static_cast<std::size_t>(cbit)] = bit_of(index, qubit);
        write_cbit_key(out, scratch);
    };
    const Runs grouped = worth_grouping(runs, counts.bucket_count())
                             ? grouped_by_bucket(runs, counts.bucket_count(), write_key)
                             : Runs();
    for (const auto& [index, n] : grouped.empty() ? runs : grouped) {
        key.clear();
        write_key(index, key);
        counts[key] += n;
    }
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
