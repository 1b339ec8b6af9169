#pragma once

#include <cstdint>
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

}  // namespace vorn_core
