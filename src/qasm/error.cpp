/*
 * Turns a QasmError into the message shown to the user, without a trailing line feed. display_text
 * visits the variant held in the error and appends the pieces of the matching message to the
 * caller's string; display does the same into a fresh string and returns it. Alternatives that
 * carry a source position share one small helper type, so the position reads alike in their
 * messages.
 */
#include "qasm/error.hpp"

#include "core/numtext.hpp"

namespace vorn_qasm::error {
namespace {

// " at line {line}:{col}".
struct At {
    std::uint64_t line;
    std::uint64_t col;
};

void record_text(std::string& out, At at) {
    vorn_core::text(out, " at line ", at.line, ':', at.col);
}

// Merges the lambdas into one callable, so std::visit selects by the alternative's type. There is
// no generic fallback: a new alternative of QasmError without its own lambda fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 14 lacks aggregate deduction

}  // namespace

void display_text(std::string& out, const QasmError& e) {
    using vorn_core::text;
    std::visit(
        Overload{
            [&](const QasmError::Lex& x) {
                text(out, "qasm lex error", At{x.line, x.col}, ": ", x.msg);
            },
            [&](const QasmError::Parse& x) {
                text(out, "qasm parse error", At{x.line, x.col}, ": ", x.msg);
            },
            [&](const QasmError::Lower& x) { text(out, "qasm lower error: ", x.msg); },
            [&](const QasmError::Unsupported& x) {
                text(out, "qasm unsupported feature: ", x.feature, " (planned for ", x.planned, ')');
            },
            [&](const QasmError::UnknownGate& x) {
                text(out, "qasm unknown gate '", x.name, '\'', At{x.line, x.col});
            },
            [&](const QasmError::GateQubitCount& x) {
                text(out, "qasm gate '", x.name, '\'', At{x.line, x.col}, " expected ", x.expected,
                     " qubits, got ", x.got);
            },
            [&](const QasmError::QubitOutOfRange& x) {
                // This alternative stores no line or column, so its message cannot give a
                // position.
                text(out, "qasm qubit index ", x.index, " out of range (n_qubits=", x.n_qubits, ')');
            },
            [&](const QasmError::CbitOutOfRange& x) {
                text(out, "qasm cbit index ", x.index, " out of range (n_cbits=", x.n_cbits, ')');
            },
            [&](const QasmError::RecursionLimit& x) {
                text(out, "qasm gate '", x.name, "' inline expansion exceeded recursion limit ",
                     x.limit);
            },
            [&](const QasmError::IfUndefinedCreg& x) {
                text(out, "qasm 'if (", x.name, " == ...)'", At{x.line, x.col},
                     ": classical register '", x.name, "' is not defined");
            },
            [&](const QasmError::IfValueOutOfRange& x) {
                // The c is fixed text, since the error does not carry the register's name.
                text(out, "qasm 'if (c == ", x.value, ")'", At{x.line, x.col},
                     ": value out of range (creg max=", x.max, ')');
            },
            [&](const QasmError::IfBodyNotOneGate& x) {
                text(out, "qasm 'if (c == N) ...'", At{x.line, x.col},
                     ": body must lower to exactly one gate (got ", x.got, ')');
            },
        },
        e.v);
}

std::string display(const QasmError& e) {
    std::string out;
    display_text(out, e);
    return out;
}

}  // namespace vorn_qasm::error
