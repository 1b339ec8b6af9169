#include "qasm/error.hpp"

#include "core/numtext.hpp"

namespace vorn_qasm::error {
namespace {

using vorn_core::write_int;
using vorn_core::write_uint;

void at(std::string& out, std::uint64_t line, std::uint64_t col) {
    out += " at line ";
    write_uint(out, line);
    out += ':';
    write_uint(out, col);
}

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 14 lacks aggregate deduction

}  // namespace

void display_text(std::string& out, const QasmError& e) {
    std::visit(
        Overload{
            [&](const QasmError::Lex& x) {
                out += "qasm lex error";
                at(out, x.line, x.col);
                out += ": ";
                out += x.msg;
            },
            [&](const QasmError::Parse& x) {
                out += "qasm parse error";
                at(out, x.line, x.col);
                out += ": ";
                out += x.msg;
            },
            [&](const QasmError::Lower& x) {
                out += "qasm lower error: ";
                out += x.msg;
            },
            [&](const QasmError::Unsupported& x) {
                out += "qasm unsupported feature: ";
                out += x.feature;
                out += " (planned for ";
                out += x.planned;
                out += ')';
            },
            [&](const QasmError::UnknownGate& x) {
                out += "qasm unknown gate '";
                out += x.name;
                out += '\'';
                at(out, x.line, x.col);
            },
            [&](const QasmError::GateQubitCount& x) {
                out += "qasm gate '";
                out += x.name;
                out += '\'';
                at(out, x.line, x.col);
                out += " expected ";
                write_uint(out, x.expected);
                out += " qubits, got ";
                write_uint(out, x.got);
            },
            [&](const QasmError::QubitOutOfRange& x) {
                out += "qasm qubit index ";
                write_uint(out, x.index);
                out += " out of range (n_qubits=";
                write_uint(out, x.n_qubits);
                out += ')';
            },
            [&](const QasmError::CbitOutOfRange& x) {
                out += "qasm cbit index ";
                write_uint(out, x.index);
                out += " out of range (n_cbits=";
                write_uint(out, x.n_cbits);
                out += ')';
            },
            [&](const QasmError::RecursionLimit& x) {
                out += "qasm gate '";
                out += x.name;
                out += "' inline expansion exceeded recursion limit ";
                write_uint(out, x.limit);
            },
            [&](const QasmError::IfUndefinedCreg& x) {
                out += "qasm 'if (";
                out += x.name;
                out += " == ...)'";
                at(out, x.line, x.col);
                out += ": classical register '";
                out += x.name;
                out += "' is not defined";
            },
            [&](const QasmError::IfValueOutOfRange& x) {
                out += "qasm 'if (c == ";
                write_int(out, x.value);
                out += ")'";
                at(out, x.line, x.col);
                out += ": value out of range (creg max=";
                write_uint(out, x.max);
                out += ')';
            },
            [&](const QasmError::IfBodyNotOneGate& x) {
                out += "qasm 'if (c == N) ...'";
                at(out, x.line, x.col);
                out += ": body must lower to exactly one gate (got ";
                write_uint(out, x.got);
                out += ')';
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
