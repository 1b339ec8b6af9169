/*
 * Pins the exact wording that display gives to QasmError values. A table pairs hand-built errors
 * with their full expected strings, and a loop compares the two character by character. The
 * remaining tests cover inserted text that could tempt a formatter to escape or trim it, and the
 * appending form display_text, which writes into a string the caller already holds.
 */
#include "qasm/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorn_qasm::QasmError;
using vorn_qasm::error::display;

struct Case {
    QasmError error;
    std::string text;
};

TEST(QasmErrorDisplay, EveryVariantFillsItsTemplate) {
    const std::vector<Case> cases = {
        {QasmError::Lex{"unexpected character '$'", 3, 7},
         "qasm lex error at line 3:7: unexpected character '$'"},
        {QasmError::Parse{"expected ';', got Eof", 1, 14},
         "qasm parse error at line 1:14: expected ';', got Eof"},
        {QasmError::Lower{"duplicate gate definition \"g\""},
         "qasm lower error: duplicate gate definition \"g\""},
        {QasmError::Unsupported{"opaque gate declaration \"o\" at line 2:1 not supported", "v0.5"},
         "qasm unsupported feature: opaque gate declaration \"o\" at line 2:1 not supported "
         "(planned for v0.5)"},
        {QasmError::Unsupported{"x", "v0.4+"}, "qasm unsupported feature: x (planned for v0.4+)"},
        {QasmError::UnknownGate{"foo", 5, 3}, "qasm unknown gate 'foo' at line 5:3"},
        {QasmError::GateQubitCount{"cx", 2, 1, 2, 1},
         "qasm gate 'cx' at line 2:1 expected 2 qubits, got 1"},
        {QasmError::QubitOutOfRange{5, 2}, "qasm qubit index 5 out of range (n_qubits=2)"},
        {QasmError::CbitOutOfRange{3, 3}, "qasm cbit index 3 out of range (n_cbits=3)"},
        {QasmError::RecursionLimit{"g", 16},
         "qasm gate 'g' inline expansion exceeded recursion limit 16"},
        {QasmError::IfUndefinedCreg{"flags", 4, 1},
         "qasm 'if (flags == ...)' at line 4:1: classical register 'flags' is not defined"},
        {QasmError::IfValueOutOfRange{4, 2, 1, 3},
         "qasm 'if (c == 4)' at line 2:1: value out of range (creg max=3)"},
        {QasmError::IfValueOutOfRange{-1, 1, 9, 18446744073709551615ull},
         "qasm 'if (c == -1)' at line 1:9: value out of range (creg max=18446744073709551615)"},
        {QasmError::IfBodyNotOneGate{7, 2, 3},
         "qasm 'if (c == N) ...' at line 7:2: body must lower to exactly one gate (got 3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display(c.error), c.text);
    }
}

TEST(QasmErrorDisplay, TextsAreInsertedUnchanged) {
    // A message that already starts with "qasm " keeps both prefixes; quotes and
    // non-ASCII text pass through without escapes.
    EXPECT_EQ(display(QasmError::Lower{"qasm inner"}), "qasm lower error: qasm inner");
    // The newline is a real character and lands inside the quoted name, so this message spans two
    // lines.
    EXPECT_EQ(display(QasmError::UnknownGate{"g\"ö\n", 1, 1}), "qasm unknown gate 'g\"ö\n' at line 1:1");
    // An empty message still leaves the space after the colon.
    EXPECT_EQ(display(QasmError::Lower{""}), "qasm lower error: ");
}

TEST(QasmErrorDisplay, WriteAppendsToExistingText) {
    // The ">" must survive, which shows that the call appends and does not overwrite.
    std::string out = ">";
    vorn_qasm::error::display_text(out, QasmError::QubitOutOfRange{0, 0});
    EXPECT_EQ(out, ">qasm qubit index 0 out of range (n_qubits=0)");
}

}  // namespace
