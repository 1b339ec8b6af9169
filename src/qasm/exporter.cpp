/*
 * Writes a circuit as OpenQASM 2 or 3 text: the version header, the registers, the global phase if
 * there is one, then the instructions in circuit order. Everything is appended to one string by
 * small line writers; gates go through write_gate_call, which picks the line's shape from the
 * gate's parameter and qubit counts. What the text cannot express ends in vorn_core::stop instead
 * of a returned error.
 */
#include "qasm/exporter.hpp"

#include <initializer_list>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_qasm::exporter {
namespace {

using vorn_core::Gate;
using vorn_core::text;
using vorn_core::write_plain;
using vorn_simulator::Instruction;

// Checks a minimum only: surplus targets pass and are left out of the line. It has to run before
// the writers index the list.
void need(const Targets& targets, std::size_t n, std::string_view name) {
    if (targets.size() >= n) return;
    vorn_core::stop(vorn_core::cat("QASM export: gate ", name, " 는 타깃 ", n, "개가 필요하지만 ",
                                   targets.size(), "개뿐입니다"));
}

void qubit(std::string& out, std::uint64_t q) { text(out, "q[", q, ']'); }

// Order counts as well as content: 0,1,2 passes, while 1,0 fails at its first element. An empty
// list passes.
bool contiguous_from_zero(const std::vector<std::uint64_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != i) return false;
    }
    return true;
}

// "{name} q[a],q[b],...;\n" on the first n targets.
void targets_line(std::string& out, std::string_view name, const Targets& targets, std::size_t n) {
    need(targets, n, name);
    out += name;
    out += ' ';
    for (std::size_t k = 0; k < n; ++k) {
        if (k != 0) out += ',';
        qubit(out, targets[k]);
    }
    out += ";\n";
}

// "{name}(a,b,...) q[t];\n" on the first target, the angles in the plain form.
void angles_line(std::string& out, std::string_view name, std::initializer_list<double> angles,
                 const Targets& targets) {
    need(targets, 1, name);
    out += name;
    // The first separator is the opening parenthesis, later ones are commas, so three angles give
    // "(a,b,c) ". An empty list would leave a lone ")"; the callers here pass one or three angles.
    char sep = '(';
    for (double angle : angles) {
        out += sep;
        write_plain(out, angle);
        sep = ',';
    }
    out += ") ";
    qubit(out, targets[0]);
    out += ";\n";
}

}  // namespace

void mono(std::string& out, std::string_view name, const Targets& targets) {
    targets_line(out, name, targets, 1);
}

void two(std::string& out, std::string_view name, const Targets& targets) {
    targets_line(out, name, targets, 2);
}

void three(std::string& out, std::string_view name, const Targets& targets) {
    targets_line(out, name, targets, 3);
}

void param1(std::string& out, std::string_view name, double angle, const Targets& targets) {
    angles_line(out, name, {angle}, targets);
}

void write_gate_call(std::string& out, const Gate& gate, const Targets& targets) {
    const vorn_core::GateInfo& info = gate.info();
    // Parameters are tested before qubits, so a gate with one or three angles is written on its
    // first target only, whatever its qubit count.
    if (info.params == 1) return param1(out, info.qasm, gate.theta, targets);
    if (info.params == 3) {
        // The same order in which gates_lib reads the parameters of U and u3 back: theta, phi,
        // lambda.
        return angles_line(out, info.qasm, {gate.theta, gate.phi, gate.lambda}, targets);
    }
    switch (info.qubits) {
        case 1: return mono(out, info.qasm, targets);
        case 2: return two(out, info.qasm, targets);
        default: return three(out, info.qasm, targets);
    }
}

void write_measure(std::string& out, std::uint64_t q, std::uint64_t cbit, QasmVersion version) {
    if (version == QasmVersion::V2) {
        text(out, "measure q[", q, "] -> c[", cbit, "];\n");
    } else {
        text(out, "c[", cbit, "] = measure q[", q, "];\n");
    }
}

std::string circuit_to_qasm(const vorn_simulator::Circuit& circuit, QasmVersion version) {
    const bool v2 = version == QasmVersion::V2;
    std::string out;
    out += v2 ? "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n" : "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n";

    if (v2) {
        text(out, "qreg q[", circuit.n_qubits, "];\n");
        // A circuit without classical bits gets no declaration of c, rather than a register of
        // size zero.
        if (circuit.n_cbits != 0) text(out, "creg c[", circuit.n_cbits, "];\n");
    } else {
        text(out, "qubit[", circuit.n_qubits, "] q;\n");
        if (circuit.n_cbits != 0) text(out, "bit[", circuit.n_cbits, "] c;\n");
    }

    // -0.0 compares equal to 0 and writes nothing; NaN compares unequal and is written.
    if (circuit.global_phase != 0.0) {
        // OpenQASM 2 has no global phase statement, so there the value survives only as a comment
        // and is lost when the text is parsed again. Version 3 gets a real gphase statement.
        out += v2 ? "// global_phase: " : "gphase(";
        write_plain(out, circuit.global_phase);
        out += v2 ? "\n" : ");\n";
    }

    for (const Instruction& ins : circuit.instructions) {
        if (const auto* g = ins.get<Instruction::ApplyGate>()) {
            write_gate_call(out, g->gate, g->targets);
        } else if (const auto* n = ins.get<Instruction::ApplyNoise>()) {
            // A noise channel has no OpenQASM statement, so it becomes a comment in both versions
            // and does not take part when the text is run.
            text(out, "// tavro-sim noise: ", n->channel, " on q[", n->target, "]\n");
        } else if (const auto* m = ins.get<Instruction::Measure>()) {
            write_measure(out, m->qubit, m->cbit, version);
        } else if (ins.is<Instruction::MeasureAll>()) {
            // Expanded to one line per qubit, with qubit i going to classical bit i.
            for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) write_measure(out, i, i, version);
        } else if (const auto* r = ins.get<Instruction::Reset>()) {
            text(out, "reset q[", r->qubit, "];\n");
        } else if (const auto* f = ins.get<Instruction::IfEq>()) {
            // The text can name only the register, not a choice or an order of its bits. An empty
            // list gets through here and is then refused by the length test, unless the circuit
            // has no classical bits.
            if (!contiguous_from_zero(f->cbit_indices)) {
                vorn_core::stop(vorn_core::cat("QASM export: IfEq cbit_indices ",
                                               vorn_core::in_list(f->cbit_indices),
                                               " 가 contiguous-from-zero 가 아님 (V2/V3 표현 한계)"));
            }
            // The condition line compares the whole register c: on fewer bits than it has,
            // the text would mean another condition.
            if (f->cbit_indices.size() != circuit.n_cbits) {
                vorn_core::stop(vorn_core::cat(
                    "QASM export: IfEq cbit_indices 의 길이 ", f->cbit_indices.size(), " 가 n_cbits ",
                    circuit.n_cbits, " 와 다름 (if (c == ...) 는 레지스터 전체를 비교, V2/V3 표현 한계)"));
            }
            // Null both for a missing body and for one that is not a plain gate; the message below
            // tells the two apart.
            const auto* body = f->body ? f->body->get<Instruction::ApplyGate>() : nullptr;
            if (body == nullptr) {
                std::string msg = "QASM export: IfEq.body 는 단일 ApplyGate 이어야 합니다 (got ";
                if (f->body) {
                    vorn_simulator::record_text(msg, *f->body);
                } else {
                    msg += "nothing";
                }
                msg += ')';
                // The body is dereferenced right after this branch, so the code depends on stop()
                // not returning.
                vorn_core::stop(std::move(msg));
            }
            // No line feed here: the gate call completes the line, for example "if (c == 3) x
            // q[0];". Both versions use this form.
            text(out, "if (c == ", f->value, ") ");
            write_gate_call(out, body->gate, body->targets);
        }
    }
    return out;
}

}  // namespace vorn_qasm::exporter
