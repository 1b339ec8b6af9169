/*
 * Appends numbers, quoted strings and integer lists to a string the caller owns, leaving what is
 * already there. Doubles first pass a check for NaN and infinity, then std::to_chars supplies
 * digits independent of the locale, and a layout step places the point or rewrites the exponent.
 * Quoted text is decoded as UTF-8 one code point at a time, and each is copied or escaped. The
 * functions that return a string are thin wrappers over the same formatting.
 */
#include "core/numtext.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace vorn_core {

namespace {

#include "core/numtext_table.inc"

// Returns true once it has written the text, and the caller must then stop: the layout code
// expects digits and an 'e', which NaN and infinity lack. The sign of a NaN is dropped.
bool write_special(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// Shortest digits with the exponent rewritten: no "+", no leading zeros ("1e-5", "1.5e16").
void append_exponent_form(std::string& out, const char* first, const char* last) {
    const char* e = std::find(first, last, 'e');
    out.append(first, e);
    if (e == last) return;
    out += 'e';
    const char* p = e + 1;
    if (p != last && *p == '+') ++p;
    if (p != last && *p == '-') {
        out += '-';
        ++p;
    }
    while (p + 1 < last && *p == '0') ++p;
    // At least one exponent digit survives the zero skipping, so "1.000e+00" becomes "1.000e0".
    out.append(p, last);
}

// Shortest round-trip digits laid out without an exponent. (to_chars in fixed
// notation would write the exact binary value of large numbers, not the shortest
// digits: 1.2345678901234568e20 must read "123456789012345680000".)
void append_fixed_shortest(std::string& out, double x) {
    // Ample room: the longest shortest form of a double takes 24 characters. to_chars writes no
    // terminator, so r.ptr marks the end.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* last = r.ptr;
    const char* e = std::find(p, last, 'e');
    std::string digits;
    for (const char* q = p; q != e; ++q)
        if (*q != '.') digits += *q;
    int exp10 = 0;
    const char* q = e + 1;
    // from_chars accepts a leading minus but not a plus.
    if (*q == '+') ++q;
    std::from_chars(q, last, exp10);
    const int n = static_cast<int>(digits.size());
    // The point falls after digit exp10 + 1. 1500 has digits "15" and exponent 3, so two zeros are
    // appended; 12.5 has "125" and 1, so it splits after "12"; 0.00125 has "125" and -3, so two
    // zeros follow "0.". Zero itself takes the first branch and gives "0".
    if (exp10 >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp10 - (n - 1)), '0');
    } else if (exp10 >= 0) {
        out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp10 + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out += digits;
    }
}

// The table alternates the first code point of a range with the first one past it, and must stay
// sorted. An odd number of bounds at or below cp means inside: with bounds 10 and 20, 10 is
// escaped and 20 is not.
bool escaped(std::uint32_t cp) {
    const auto* end = std::end(kEscapeBounds);
    const auto* it = std::upper_bound(std::begin(kEscapeBounds), end, cp);
    return (it - std::begin(kEscapeBounds)) % 2 == 1;
}

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at s[i]. On success returns true with cp and len set; on
// an ill-formed sequence returns false with len the maximal invalid subpart (at least 1).
bool decode(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
        return true;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // A smaller second byte would spell a value below U+0800, which has a shorter encoding;
        // the F0 case likewise excludes values below U+10000.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        len = 1;
        return false;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            len = k;
            return false;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : cont(b);
        if (!ok) {
            // The offending byte is not counted, so it gets a fresh start as a possible first
            // byte. For E2 82 41 the length is 2 and 41 is then read as "A".
            len = k;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    len = need + 1;
    return true;
}

}  // namespace

void write_hex_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

void write_plain(std::string& out, double x) {
    if (write_special(out, x)) return;
    append_fixed_shortest(out, x);
}

std::string plain(double x) { return cat(in_plain(x)); }

void write_record(std::string& out, double x) {
    if (write_special(out, x)) return;
    const double a = std::fabs(x);
    // Zero is excluded so that it prints as "0.0"; 0.0001 stays in fixed form while 0.00001
    // becomes "1e-5".
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        append_exponent_form(out, buf, r.ptr);
        return;
    }
    // Only the text added here is searched, since out may already contain a point from earlier
    // output. A whole number such as 5 becomes "5.0".
    const std::size_t start = out.size();
    append_fixed_shortest(out, x);
    if (out.find('.', start) == std::string::npos) out += ".0";
}

std::string record(double x) { return cat(in_record(x)); }

// Keeps three digits after the point, trailing zeros included: 1500 gives "1.500e3".
void write_exp3(std::string& out, double x) {
    if (write_special(out, x)) return;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 3);
    append_exponent_form(out, buf, r.ptr);
}

std::string exp3(double x) { return cat(in_exp3(x)); }

void write_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        std::size_t len = 1;
        if (!decode(text, i, cp, len)) {
            write_hex_escape(out, 0xFFFD);
            i += len;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (escaped(cp)) {
                    write_hex_escape(out, cp);
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
}

std::string quoted(std::string_view text) { return cat(in_quotes(text)); }

void write_uint(std::string& out, std::uint64_t v) {
    // Both integer writers fit: the extremes of either 64-bit type need 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// An empty list gives "[]", and 3 with 5 gives "[3, 5]".
void text_detail::put(std::string& out, InList v) {
    out += '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out += ", ";
        write_uint(out, v.items[i]);
    }
    out += ']';
}

}  // namespace vorn_core
