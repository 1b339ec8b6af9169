#include "simulator/instruction.hpp"

#include <span>

#include "core/numtext.hpp"

namespace vorn_simulator {

Instruction::IfEq::IfEq(std::vector<std::uint64_t> indices, std::uint64_t v, Instruction b)
    : cbit_indices(std::move(indices)), value(v), body(std::make_unique<Instruction>(std::move(b))) {}

// Deep copy: the body is copied into a new owned instruction, never shared.
Instruction::IfEq::IfEq(const IfEq& other)
    : cbit_indices(other.cbit_indices),
      value(other.value),
      body(other.body ? std::make_unique<Instruction>(*other.body) : nullptr) {}

Instruction::IfEq& Instruction::IfEq::operator=(const IfEq& other) {
    if (this != &other) {
        IfEq copy(other);  // copy first so a failed copy leaves *this untouched
        *this = std::move(copy);
    }
    return *this;
}

Instruction::IfEq::~IfEq() = default;

bool operator==(const Instruction::IfEq& a, const Instruction::IfEq& b) {
    if (a.cbit_indices != b.cbit_indices || a.value != b.value) return false;
    if (!a.body || !b.body) return !a.body && !b.body;
    return *a.body == *b.body;
}

namespace {

void write_list(std::string& out, std::span<const std::uint64_t> list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out += ", ";
        vorn_core::write_uint(out, list[i]);
    }
    out += ']';
}

struct Writer {
    std::string& out;

    void operator()(const Instruction::ApplyGate& g) {
        out += "ApplyGate { gate: ";
        vorn_core::record_text(out, g.gate);
        out += ", targets: ";
        write_list(out, g.targets);
        out += " }";
    }
    void operator()(const Instruction::ApplyNoise& n) {
        out += "ApplyNoise { channel: ";
        vorn_core::record_text(out, n.channel);
        out += ", target: ";
        vorn_core::write_uint(out, n.target);
        out += " }";
    }
    void operator()(const Instruction::Measure& m) {
        out += "Measure { qubit: ";
        vorn_core::write_uint(out, m.qubit);
        out += ", cbit: ";
        vorn_core::write_uint(out, m.cbit);
        out += " }";
    }
    void operator()(const Instruction::MeasureAll&) { out += "MeasureAll"; }
    void operator()(const Instruction::Reset& r) {
        out += "Reset { qubit: ";
        vorn_core::write_uint(out, r.qubit);
        out += " }";
    }
    void operator()(const Instruction::IfEq& c) {
        out += "IfEq { cbit_indices: ";
        write_list(out, c.cbit_indices);
        out += ", value: ";
        vorn_core::write_uint(out, c.value);
        out += ", body: ";
        if (c.body) record_text(out, *c.body);
        out += " }";
    }
};

}  // namespace

void record_text(std::string& out, const Instruction& ins) { std::visit(Writer{out}, ins.v); }

std::string record_text(const Instruction& ins) {
    std::string out;
    record_text(out, ins);
    return out;
}

}  // namespace vorn_simulator
