/*
 * Implements copying, comparison and text output for instructions. An IfEq owns another
 * Instruction as its body, so all three recurse through nested conditions until they reach a body
 * of another kind. Text output visits the variant with a Writer that appends to the caller's
 * string.
 */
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

// The final step uses the defaulted move assignment, so it does not call this operator again.
Instruction::IfEq& Instruction::IfEq::operator=(const IfEq& other) {
    if (this != &other) {
        IfEq copy(other);  // copy first so a failed copy leaves *this untouched
        *this = std::move(copy);
    }
    return *this;
}

// Defaulted here because unique_ptr needs the complete Instruction type to delete the body.
Instruction::IfEq::~IfEq() = default;

bool operator==(const Instruction::IfEq& a, const Instruction::IfEq& b) {
    if (a.cbit_indices != b.cbit_indices || a.value != b.value) return false;
    // A null body, as left by a move, equals only another null body.
    if (!a.body || !b.body) return !a.body && !b.body;
    return *a.body == *b.body;
}

namespace {

using vorn_core::in_list;
using vorn_core::text;

// std::visit needs an overload for each alternative, so a new instruction kind does not compile
// until it has one here.
struct Writer {
    std::string& out;

    void operator()(const Instruction::ApplyGate& g) {
        text(out, "ApplyGate { gate: ", g.gate, ", targets: ", in_list(g.targets), " }");
    }
    void operator()(const Instruction::ApplyNoise& n) {
        text(out, "ApplyNoise { channel: ", n.channel, ", target: ", n.target, " }");
    }
    void operator()(const Instruction::Measure& m) {
        text(out, "Measure { qubit: ", m.qubit, ", cbit: ", m.cbit, " }");
    }
    void operator()(const Instruction::MeasureAll&) { out += "MeasureAll"; }
    void operator()(const Instruction::Reset& r) { text(out, "Reset { qubit: ", r.qubit, " }"); }
    void operator()(const Instruction::IfEq& c) {
        text(out, "IfEq { cbit_indices: ", in_list(c.cbit_indices), ", value: ", c.value,
             ", body: ");
        // Nested bodies are written in place, and a null body adds no text.
        if (c.body) record_text(out, *c.body);
        out += " }";
    }
};

}  // namespace

void record_text(std::string& out, const Instruction& ins) { std::visit(Writer{out}, ins.v); }

std::string record_text(const Instruction& ins) { return vorn_core::cat(ins); }

}  // namespace vorn_simulator
