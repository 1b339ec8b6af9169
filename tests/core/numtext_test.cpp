/*
 * Pins the text of numbers, quoted strings and whole messages character by character. Three number
 * forms are kept apart: plain writes out all digits, record keeps a decimal point and turns to an
 * exponent for very large or small values, and exp3 has three decimals and an exponent. Tables
 * pair an input with its exact text. The last test joins the pieces through cat and text, where
 * wrappers such as in_plain and in_record choose the form of each argument.
 */
#include "core/numtext.hpp"

#include "core/gates.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace {

// quoted is always qualified: std::quoted would be found too through std::string.
using vorn_core::exp3;
using vorn_core::plain;
using vorn_core::record;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// text is both the expected result and the label of a failing row.
struct NumCase {
    double x;
    const char* text;
};

TEST(NumText, PlainNeverUsesAnExponent) {
    // The digits are the shortest that read back as the same double, filled up with zeros:
    // 1.2345678901234568e20 has 17 digits and needs 21 places, so four zeros follow. A zero keeps
    // its sign, a NaN loses it.
    const NumCase cases[] = {
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {3.141592653589793, "3.141592653589793"},
        {1e-7, "0.0000001"},
        {2.5e-7, "0.00000025"},
        {1e16, "10000000000000000"},
        {1e21, "1000000000000000000000"},
        {1.2345678901234568e20, "123456789012345680000"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain(c.x), c.text) << c.text;
}

TEST(NumText, PlainHandlesTheExtremes) {
    // Every digit written out; it must still read back.
    for (double x : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                     -std::numeric_limits<double>::min()}) {
        const std::string s = plain(x);
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
    }
    // The smallest subnormal is about 4.94e-324 and its shortest digit is a 5 in the 324th decimal
    // place, so the text is "0." with 323 zeros and the 5.
    EXPECT_EQ(plain(std::numeric_limits<double>::denorm_min()).size(), 2 + 324u);
}

TEST(NumText, RecordSwitchesToExponentOutsideItsRange) {
    // Rows stand on both sides of each limit: 0.0001 against 9.9e-5, and 9999999999999998.0
    // against 1e16. Zero is exempt from the lower one. A whole number gets .0 only without an
    // exponent, so 1e16 and not 1.0e16.
    const NumCase cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {123.0, "123.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {3.141592653589793, "3.141592653589793"},
        {1e-4, "0.0001"},
        {9.9e-5, "9.9e-5"},
        {1e-5, "1e-5"},
        {-1e-5, "-1e-5"},
        {2.5e-7, "2.5e-7"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {-1.5e16, "-1.5e16"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(record(c.x), c.text) << c.text;
}

TEST(NumText, Exp3HasThreeDecimalsAndABareExponent) {
    // Rounding can carry into a new digit: 9.9996 becomes 10.000 and has to be rewritten as
    // 1.000e1. The exponent has neither a plus sign nor leading zeros, unlike printf's e+01.
    const NumCase cases[] = {
        {1e-10, "1.000e-10"}, {3.0, "3.000e0"},    {-2500.0, "-2.500e3"},
        {0.0, "0.000e0"},     {1.23456e-12, "1.235e-12"}, {9.9996, "1.000e1"},
        {1e100, "1.000e100"}, {kNaN, "NaN"},       {kInf, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(exp3(c.x), c.text) << c.text;
}

TEST(NumText, Integers) {
    std::string s;
    // The writers append, so the separators and numbers build up in one string.
    vorn_core::write_uint(s, 0);
    s += ' ';
    vorn_core::write_uint(s, std::numeric_limits<std::uint64_t>::max());
    s += ' ';
    // The smallest int64 has no positive counterpart in its type, so a writer that simply negated
    // it would overflow.
    vorn_core::write_int(s, std::numeric_limits<std::int64_t>::min());
    s += ' ';
    vorn_core::write_int(s, -7);
    EXPECT_EQ(s, "0 18446744073709551615 -9223372036854775808 -7");
}

TEST(NumText, QuotedEscapes) {
    // The input is a std::string because a plain pointer would end at an embedded NUL; the row
    // with one passes its length of 3.
    struct Case {
        std::string in;
        const char* out;
    };
    // Escapes name the code point and not its bytes, in lowercase hex without leading zeros: C2 85
    // becomes u{85}. The doubled backslashes on the expected side stand for single ones in the
    // output.
    const Case cases[] = {
        {"", "\"\""},
        {"f16", "\"f16\""},
        {"it's", "\"it's\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"\t\r\n", "\"\\t\\r\\n\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},                     // NEL, a C1 control
        {"한국어 f64", "\"한국어 f64\""},                // Korean unchanged
        {"é \xf0\x9f\x98\x80", "\"é \xf0\x9f\x98\x80\""},  // precomposed and emoji unchanged
        {"e\xcc\x81", "\"e\\u{301}\""},                  // combining acute (Mn)
        {"\xe0\xa4\x83", "\"\\u{903}\""},                // Devanagari visarga (Mc)
        {"\xe2\x83\x9d", "\"\\u{20dd}\""},               // enclosing circle (Me)
        {"\xc2\xa0", "\"\\u{a0}\""},                     // no-break space (Zs)
        {"\xe2\x80\x8b", "\"\\u{200b}\""},               // zero-width space (Cf)
        {"\xe2\x80\xa8", "\"\\u{2028}\""},               // line separator (Zl)
        {"\xee\x80\x80", "\"\\u{e000}\""},               // private use (Co)
        {"\xcd\xb8", "\"\\u{378}\""},                    // unassigned (Cn)
        {"\xf4\x8f\xbf\xbf", "\"\\u{10ffff}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(vorn_core::quoted(c.in), c.out) << c.out;
}

TEST(NumText, QuotedReplacesInvalidUtf8) {
    struct Case {
        std::string in;
        const char* out;
    };
    // One replacement covers a cut-off sequence that began correctly, such as E2 82. C0, ED A0 and
    // F4 90 cannot begin a character, so there each byte gets its own. The first literal is split
    // because b is a hex digit and would join the escape before it.
    const Case cases[] = {
        {"a\xff" "b", "\"a\\u{fffd}b\""},
        {"\x80", "\"\\u{fffd}\""},
        {"\xe2\x82", "\"\\u{fffd}\""},              // truncated: one replacement
        {"\xe2\x82x", "\"\\u{fffd}x\""},
        {"\xc0\xaf", "\"\\u{fffd}\\u{fffd}\""},     // overlong
        {"\xed\xa0\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},  // surrogate
        {"\xf4\x90\x80\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\\u{fffd}\""},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(vorn_core::quoted(c.in), c.out) << c.out;
}

// Every kind of part in one message, so a part written in the wrong form shows at once.
TEST(MessageText, PartsInOrderEachInItsForm) {
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // The largest uint64 would come out as -1 if a part passed through a signed type on the way.
    const std::uint64_t list[] = {0, 7, big};
    const std::string owned = "owned";
    const std::string got = vorn_core::cat(
        "f: ", owned, ' ', std::string_view("view"), " u=", big, " i=", std::int64_t{-3},
        " small=", 64, " plain=", vorn_core::in_plain(1.0), " record=", vorn_core::in_record(1e-5),
        " q=", vorn_core::in_quotes("a\"b"), " list=", vorn_core::in_list(list),
        " empty=", vorn_core::in_list(std::span<const std::uint64_t>()),
        " gate=", vorn_core::Gate::rx(0.5));
    EXPECT_EQ(got,
              "f: owned view u=18446744073709551615 i=-3 small=64 plain=1 record=1e-5 "
              "q=\"a\\\"b\" list=[0, 7, 18446744073709551615] empty=[] gate=Rx(0.5)");

    // text adds to what the string already holds, whereas cat returns a new one.
    std::string out = "kept ";
    vorn_core::text(out, "then ", 1u);
    EXPECT_EQ(out, "kept then 1");
}

}  // namespace
