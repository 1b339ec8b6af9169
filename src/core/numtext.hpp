#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn_core {

// Plain form: shortest round-trip digits, never an exponent, whole numbers without
// a fractional part ("1", "0.0000001", "-0", "NaN", "inf", "-inf").
void write_plain(std::string& out, double x);
std::string plain(double x);

// Record form: always a fractional part, exponent form when nonzero and below 1e-4
// or at least 1e16 in magnitude ("1.0", "1e-5", "1e16", "-0.0", "NaN", "inf").
void write_record(std::string& out, double x);
std::string record(double x);

// Exponent form with three decimals ("1.000e-10", "3.000e0").
void write_exp3(std::string& out, double x);
std::string exp3(double x);

// Debug form of a text: double quotes with backslash escapes (\" \\ \t \r \n \0,
// \u{..} for control, unprintable and combining characters); everything else,
// Korean included, unchanged. Invalid UTF-8 bytes are shown as \u{fffd}.
void write_quoted(std::string& out, std::string_view text);
// The escape \u{..} of a code point, lowercase hexadecimal without leading zeros.
void write_hex_escape(std::string& out, std::uint32_t cp);
std::string quoted(std::string_view text);

// Plain decimal integers.
void write_uint(std::string& out, std::uint64_t v);
void write_int(std::string& out, std::int64_t v);

// ---------------------------------------------------------------------------------------------
// Message text.
//
// The language of our own messages: Korean in the core, the simulator, the exporter and the
// Python classes, whose established messages are Korean; English in the OpenQASM reader
// (lexer, parser, lowering, gate library) and in reports about the platform (the operating
// system, the interpreter, NumPy), whose established messages are English. Names from the
// code (functions, fields, variants, types) stay as written in either. Established messages
// keep their wording exactly: callers and tests match them.

// How a number or a text is shown inside a message: text(out, "x = ", in_record(0.5)).
struct InPlain {
    double x;
};
struct InRecord {
    double x;
};
struct InExp3 {
    double x;
};
struct InQuotes {
    std::string_view text;
};
// Unsigned indices as "[0, 1, 2]".
struct InList {
    std::span<const std::uint64_t> items;
};
constexpr InPlain in_plain(double x) { return {x}; }
constexpr InRecord in_record(double x) { return {x}; }
constexpr InExp3 in_exp3(double x) { return {x}; }
constexpr InQuotes in_quotes(std::string_view text) { return {text}; }
constexpr InList in_list(std::span<const std::uint64_t> items) { return {items}; }

namespace text_detail {

template <class T>
concept Unsigned = std::unsigned_integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;
template <class T>
concept Signed = std::signed_integral<T> && !std::same_as<T, char>;
template <class T>
concept HasRecordText = requires(std::string& out, const T& value) { record_text(out, value); };

inline void put(std::string& out, std::string_view s) { out += s; }
inline void put(std::string& out, char c) { out += c; }
inline void put(std::string& out, InPlain v) { write_plain(out, v.x); }
inline void put(std::string& out, InRecord v) { write_record(out, v.x); }
inline void put(std::string& out, InExp3 v) { write_exp3(out, v.x); }
inline void put(std::string& out, InQuotes v) { write_quoted(out, v.text); }
void put(std::string& out, InList v);
template <Unsigned U>
void put(std::string& out, U v) {
    write_uint(out, v);
}
template <Signed S>
void put(std::string& out, S v) {
    write_int(out, v);
}
// A bare double could be meant in any of the number forms; say which one.
template <std::floating_point F>
void put(std::string&, F) = delete;
// A value with a record text (a gate, a channel, an instruction) writes that text.
template <HasRecordText T>
    requires(!std::convertible_to<const T&, std::string_view>)
void put(std::string& out, const T& value) {
    record_text(out, value);
}

}  // namespace text_detail

// Appends the parts in order: texts as they are, integers in decimal, and the forms above.
template <class... Parts>
void text(std::string& out, const Parts&... parts) {
    (text_detail::put(out, parts), ...);
}

// The parts as one new text.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    text(out, parts...);
    return out;
}

}  // namespace vorn_core
