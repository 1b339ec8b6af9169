/*
 * Counts shots per key with an open-addressing index over densely stored entries. A lookup hashes
 * the key, starts at the slot given by the high hash bits and walks forward until it meets the key
 * or an empty slot. Insertion makes room first, then appends text and entry, and publishes the
 * slot last. The index holds nothing that the entries and their text cannot rebuild, so growing it
 * just rehashes the keys.
 */
#include "simulator/counts.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace vorn_simulator {

namespace {

constexpr int entry_bits = 40;  // a slot numbers its entry in the low bits, plus one
// Slots store entry + 1 so that 0 can mean empty, which costs one of the 2^40 values.
constexpr std::uint64_t max_entries = (std::uint64_t{1} << entry_bits) - 1;
constexpr std::uint64_t entry_mask = (std::uint64_t{1} << entry_bits) - 1;
constexpr std::size_t min_slots = 8;

// The slot's tag: low hash bits, which the home slot (the high bits) does not use.
std::uint64_t tag_of(std::uint64_t h) { return h << entry_bits; }
constexpr std::uint64_t tag_mask = ~entry_mask;

// Both steps are invertible modulo 2^64: the multiplier is odd, and a xor with a right shift can
// be undone.
std::uint64_t mix(std::uint64_t x) {
    x *= 0xbf58476d1ce4e5b9u;
    return x ^ (x >> 31);
}

// Slots for n keys with at most three in four slots taken.
std::size_t slots_for(std::size_t n) {
    // Doubling from 8 keeps a power of two, as the probe mask needs: 6 keys fit in 8 slots, 7 take
    // 16.
    std::size_t s = min_slots;
    while (s / 4 * 3 < n) s *= 2;
    return s;
}

int log2_of(std::size_t pow2) {
    int k = 0;
    while ((std::size_t{1} << k) < pow2) ++k;
    return k;
}

}  // namespace

// Eight bytes at a time, each step a bijection of the word for a given state (distinct
// last words never collide), then the splitmix64 finaliser so that the high bits, which
// pick the home slot, depend on every bit of the key.
std::uint64_t Counts::hash(std::string_view key) {
    const char* p = key.data();
    std::size_t n = key.size();
    // The length seeds the state because the tail is padded with zeros; otherwise a short key and
    // the same key with a trailing zero byte would feed in the same word.
    std::uint64_t h = 0x9e3779b97f4a7c15u * (n + 1);
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w);
    }
    if (n != 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = mix(h ^ w);
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9u;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebu;
    return h ^ (h >> 31);
}

Counts::Counts(std::initializer_list<value_type> items) {
    reserve(items.size());
    for (const auto& [key, n] : items) add(key, n);
}

Counts::const_iterator Counts::begin() const {
    return {text_.data(), entries_.data(), entries_.data()};
}

Counts::const_iterator Counts::end() const {
    return {text_.data(), entries_.data(), entries_.data() + entries_.size()};
}

std::string_view Counts::key_of(std::size_t entry) const {
    // Only ends are stored, so a key starts where the previous one ended: with keys "00" and "11"
    // the ends are 2 and 4, and entry 1 spans bytes 2 to 4.
    const std::uint64_t start = entry == 0 ? 0 : entries_[entry - 1].end;
    return {text_.data() + start, static_cast<std::size_t>(entries_[entry].end - start)};
}

std::size_t Counts::probe(std::string_view key, std::uint64_t h) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(h);
    // Ends because at least a quarter of the slots stay empty. The mask wraps the walk from the
    // last slot to the first.
    for (std::size_t s = static_cast<std::size_t>(h >> shift_);; s = (s + 1) & mask) {
        const std::uint64_t slot = slots_[s];
        if (slot == 0) return s;
        // The tag filters out most mismatches without reading the text; equal tags can still
        // belong to different keys, so the text decides.
        if ((slot & tag_mask) == tag && key_of((slot & entry_mask) - 1) == key) return s;
    }
}

std::size_t Counts::insert_at(std::size_t slot, std::string_view key, std::uint64_t h,
                              std::uint64_t count) {
    const std::size_t old_text = text_.size();
    text_.append(key);
    try {
        entries_.push_back({text_.size(), count});
    } catch (...) {
        // Without this rollback the orphaned bytes would become the start of the next key
        // inserted.
        text_.resize(old_text);
        throw;
    }
    // The size after the push is already entry + 1, the form that slots store.
    slots_[slot] = tag_of(h) | entries_.size();
    return entries_.size() - 1;
}

void Counts::rebuild_index(std::size_t slots) {
    // Allocated before anything changes, so a failure here leaves the old index usable.
    std::vector<std::uint64_t> fresh(slots, 0);
    slots_.swap(fresh);
    shift_ = 64 - log2_of(slots);
    const std::size_t mask = slots - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        // Entries hold distinct keys, so the first empty slot will do and no texts are compared.
        const std::uint64_t h = hash(key_of(e));
        std::size_t s = static_cast<std::size_t>(h >> shift_);
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = tag_of(h) | (e + 1);
    }
}

void Counts::make_room(std::size_t keys) {
    if (keys > max_entries) throw std::length_error("Counts: too many keys");
    if (keys <= slots_.size() / 4 * 3) return;
    rebuild_index(slots_for(keys));
}

void Counts::reserve(std::size_t n) {
    make_room(n);
    entries_.reserve(n);
}

std::uint64_t& Counts::operator[](std::string_view key) {
    // Has to precede the probe: a rebuild moves slots, and a probe needs a non-empty index. The
    // first insertion goes from 0 slots to 8.
    make_room(entries_.size() + 1);
    const std::uint64_t h = hash(key);
    const std::size_t s = probe(key, h);
    const std::size_t e =
        slots_[s] == 0 ? insert_at(s, key, h, 0) : static_cast<std::size_t>((slots_[s] & entry_mask) - 1);
    return entries_[e].count;
}

Counts::const_iterator Counts::find(std::string_view key) const {
    // A table without slots has no valid mask, and its shift of 64 would be undefined.
    if (slots_.empty()) return end();
    const std::size_t s = probe(key, hash(key));
    if (slots_[s] == 0) return end();
    return {text_.data(), entries_.data(), entries_.data() + ((slots_[s] & entry_mask) - 1)};
}

std::uint64_t Counts::at(std::string_view key) const {
    const const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("Counts::at: no such key");
    return (*it).second;
}

bool operator==(const Counts& a, const Counts& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, n] : a) {
        // Keys are unique within a table, so equal sizes and every key of a found in b leave b no
        // extra keys.
        const auto it = b.find(key);
        if (it == b.end() || (*it).second != n) return false;
    }
    return true;
}

void PrintTo(const Counts& counts, std::ostream* os) {
    std::vector<Counts::value_type> items(counts.begin(), counts.end());
    std::sort(items.begin(), items.end());
    *os << '{';
    for (std::size_t i = 0; i < items.size(); ++i)
        *os << (i ? ", \"" : "\"") << items[i].first << "\": " << items[i].second;
    *os << '}';
}

}  // namespace vorn_simulator
