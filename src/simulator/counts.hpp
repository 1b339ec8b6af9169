#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_simulator {

// Shots per key text, in a hash table of our own layout: the key texts end to end in one
// text (no allocation per key), one entry (end of its key in the text, count) per key in
// insertion order, and an index of 2^k slots probed linearly, each slot holding an entry
// number and some bits of the key's hash. Iteration goes over the entries in insertion
// order; no order of keys is promised. Allocation failure throws std::bad_alloc
// (std::length_error for more keys than a slot can number), leaving the table as it was.
class Counts {
public:
    using value_type = std::pair<std::string_view, std::uint64_t>;

private:
    struct Entry {
        std::uint64_t end;  // the key is the text from the previous entry's end to here
        std::uint64_t count;
    };

public:
    class const_iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;  // yields values, not references
        using value_type = Counts::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        using pointer = void;

        const_iterator() = default;
        value_type operator*() const {
            const std::uint64_t start = entry_ == first_ ? 0 : entry_[-1].end;
            return {std::string_view(text_ + start, entry_->end - start), entry_->count};
        }
        const_iterator& operator++() {
            ++entry_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++entry_;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.entry_ == b.entry_;
        }

    private:
        friend class Counts;
        const_iterator(const char* text, const Entry* first, const Entry* entry)
            : text_(text), first_(first), entry_(entry) {}
        const char* text_ = nullptr;
        const Entry* first_ = nullptr;
        const Entry* entry_ = nullptr;
    };
    using iterator = const_iterator;

    Counts() = default;
    // The counts of a repeated key add up.
    Counts(std::initializer_list<value_type> items);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const;
    const_iterator end() const;

    // Room for n keys in all without growing the index.
    void reserve(std::size_t n);

    // The count of the key, inserted at 0 when absent. The reference is valid until the
    // next insertion.
    std::uint64_t& operator[](std::string_view key);
    void add(std::string_view key, std::uint64_t n) { (*this)[key] += n; }

    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != end(); }
    // Throws std::out_of_range when the key is absent.
    std::uint64_t at(std::string_view key) const;

    // Same keys with the same counts, in any order.
    friend bool operator==(const Counts& a, const Counts& b);

private:
    static std::uint64_t hash(std::string_view key);
    std::string_view key_of(std::size_t entry) const;
    // Slot of the key, or of the empty slot where it would go; the index is not empty.
    std::size_t probe(std::string_view key, std::uint64_t h) const;
    std::size_t insert_at(std::size_t slot, std::string_view key, std::uint64_t h,
                          std::uint64_t count);
    void rebuild_index(std::size_t slots);
    void make_room(std::size_t keys);

    std::string text_;
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> slots_;  // 0: empty; else hash tag << 40 | (entry + 1)
    int shift_ = 64;                    // home slot: hash >> shift_
};

// Keys in increasing order with their counts, for test failure messages.
void PrintTo(const Counts& counts, std::ostream* os);

}  // namespace vorn_simulator
