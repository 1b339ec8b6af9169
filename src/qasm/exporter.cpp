#include "qasm/exporter.hpp"

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_qasm::exporter {
namespace {

using vorn_core::Gate;
using vorn_core::write_plain;
using vorn_core::write_uint;
using vorn_simulator::Instruction;

void need(const Targets& targets, std::size_t n, std::string_view name) {
    if (targets.size() >= n) return;
    vorn_core::stop(vorn_core::cat("QASM export: gate ", name, " 는 타깃 ", n, "개가 필요하지만 ",
                                   targets.size(), "개뿐입니다"));
}

void qubit(std::string& out, std::uint64_t q) {
    out += "q[";
    write_uint(out, q);
    out += ']';
}

bool contiguous_from_zero(const std::vector<std::uint64_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != i) return false;
    }
    return true;
}

}  // namespace

void mono(std::string& out, std::string_view name, const Targets& targets) {
    need(targets, 1, name);
    out += name;
    out += ' ';
    qubit(out, targets[0]);
    out += ";\n";
}

void two(std::string& out, std::string_view name, const Targets& targets) {
    need(targets, 2, name);
    out += name;
    out += ' ';
    qubit(out, targets[0]);
    out += ',';
    qubit(out, targets[1]);
    out += ";\n";
}

void three(std::string& out, std::string_view name, const Targets& targets) {
    need(targets, 3, name);
    out += name;
    out += ' ';
    qubit(out, targets[0]);
    out += ',';
    qubit(out, targets[1]);
    out += ',';
    qubit(out, targets[2]);
    out += ";\n";
}

void param1(std::string& out, std::string_view name, double angle, const Targets& targets) {
    need(targets, 1, name);
    out += name;
    out += '(';
    write_plain(out, angle);
    out += ") ";
    qubit(out, targets[0]);
    out += ";\n";
}

void write_gate_call(std::string& out, const Gate& gate, const Targets& targets) {
    const vorn_core::GateInfo& info = gate.info();
    if (info.params == 1) return param1(out, info.qasm, gate.theta, targets);
    if (info.params == 3) {
        need(targets, 1, info.qasm);
        out += info.qasm;
        out += '(';
        write_plain(out, gate.theta);
        out += ',';
        write_plain(out, gate.phi);
        out += ',';
        write_plain(out, gate.lambda);
        out += ") ";
        qubit(out, targets[0]);
        out += ";\n";
        return;
    }
    switch (info.qubits) {
        case 1: return mono(out, info.qasm, targets);
        case 2: return two(out, info.qasm, targets);
        default: return three(out, info.qasm, targets);
    }
}

void write_measure(std::string& out, std::uint64_t q, std::uint64_t cbit, QasmVersion version) {
    if (version == QasmVersion::V2) {
        out += "measure ";
        qubit(out, q);
        out += " -> c[";
        write_uint(out, cbit);
        out += "];\n";
    } else {
        out += "c[";
        write_uint(out, cbit);
        out += "] = measure ";
        qubit(out, q);
        out += ";\n";
    }
}

std::string circuit_to_qasm(const vorn_simulator::Circuit& circuit, QasmVersion version) {
    const bool v2 = version == QasmVersion::V2;
    std::string out;
    out += v2 ? "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n" : "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n";

    if (v2) {
        out += "qreg q[";
        write_uint(out, circuit.n_qubits);
        out += "];\n";
        if (circuit.n_cbits != 0) {
            out += "creg c[";
            write_uint(out, circuit.n_cbits);
            out += "];\n";
        }
    } else {
        out += "qubit[";
        write_uint(out, circuit.n_qubits);
        out += "] q;\n";
        if (circuit.n_cbits != 0) {
            out += "bit[";
            write_uint(out, circuit.n_cbits);
            out += "] c;\n";
        }
    }

    // -0.0 compares equal to 0 and writes nothing; NaN compares unequal and is written.
    if (circuit.global_phase != 0.0) {
        out += v2 ? "// global_phase: " : "gphase(";
        write_plain(out, circuit.global_phase);
        out += v2 ? "\n" : ");\n";
    }

    for (const Instruction& ins : circuit.instructions) {
        if (const auto* g = ins.get<Instruction::ApplyGate>()) {
            write_gate_call(out, g->gate, g->targets);
        } else if (const auto* n = ins.get<Instruction::ApplyNoise>()) {
            out += "// tavro-sim noise: ";
            vorn_core::record_text(out, n->channel);
            out += " on ";
            qubit(out, n->target);
            out += '\n';
        } else if (const auto* m = ins.get<Instruction::Measure>()) {
            write_measure(out, m->qubit, m->cbit, version);
        } else if (ins.is<Instruction::MeasureAll>()) {
            for (std::uint64_t i = 0; i < circuit.n_qubits; ++i) write_measure(out, i, i, version);
        } else if (const auto* r = ins.get<Instruction::Reset>()) {
            out += "reset ";
            qubit(out, r->qubit);
            out += ";\n";
        } else if (const auto* f = ins.get<Instruction::IfEq>()) {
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
            const auto* body = f->body ? f->body->get<Instruction::ApplyGate>() : nullptr;
            if (body == nullptr) {
                std::string msg = "QASM export: IfEq.body 는 단일 ApplyGate 이어야 합니다 (got ";
                if (f->body) {
                    vorn_simulator::record_text(msg, *f->body);
                } else {
                    msg += "nothing";
                }
                msg += ')';
                vorn_core::stop(std::move(msg));
            }
            out += "if (c == ";
            write_uint(out, f->value);
            out += ") ";
            write_gate_call(out, body->gate, body->targets);
        }
    }
    return out;
}

}  // namespace vorn_qasm::exporter
