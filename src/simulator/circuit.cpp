/*
 * Appends gates, resets, measurements, noise and conditions to a circuit's instruction list, and
 * tells whether the list needs mid-circuit handling. Arguments are checked before the list or the
 * classical bit count is touched, so a refused call leaves both as they were. Builders that name
 * classical bits also raise n_cbits far enough to cover them. The error helpers at the end return
 * a message or an empty text, so the same checks serve builders that stop and callers that report
 * errors themselves.
 */
#include "simulator/circuit.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/numtext.hpp"
#include "core/stop.hpp"

namespace vorn_simulator {

namespace {

using Kind = Gate::Kind;
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

void check_qubit(std::uint64_t q, std::uint64_t n_qubits) {
    if (q >= n_qubits) [[unlikely]] stop_qubit_out_of_range(q, n_qubits);
}

// Turns the helpers' convention into a stop: an empty text means the arguments passed, and the
// call returns.
void stop_on(std::string error) {
    if (!error.empty()) vorn_core::stop(std::move(error));
}

}  // namespace

void stop_qubit_out_of_range(std::uint64_t q, std::uint64_t n_qubits) {
    vorn_core::stop(vorn_core::cat("큐비트 인덱스 ", q, "가 범위를 벗어남 (n_qubits=", n_qubits, ')'));
}

void Circuit::h(std::uint64_t q) { emplace_gate(Gate::of(Kind::H), std::array{q}); }
void Circuit::x(std::uint64_t q) { emplace_gate(Gate::of(Kind::X), std::array{q}); }
void Circuit::y(std::uint64_t q) { emplace_gate(Gate::of(Kind::Y), std::array{q}); }
void Circuit::z(std::uint64_t q) { emplace_gate(Gate::of(Kind::Z), std::array{q}); }
void Circuit::s(std::uint64_t q) { emplace_gate(Gate::of(Kind::S), std::array{q}); }
void Circuit::sdg(std::uint64_t q) { emplace_gate(Gate::of(Kind::Sdg), std::array{q}); }
void Circuit::t(std::uint64_t q) { emplace_gate(Gate::of(Kind::T), std::array{q}); }
void Circuit::tdg(std::uint64_t q) { emplace_gate(Gate::of(Kind::Tdg), std::array{q}); }
void Circuit::id(std::uint64_t q) { emplace_gate(Gate::of(Kind::Id), std::array{q}); }
void Circuit::rx(std::uint64_t q, double theta) { emplace_gate(Gate::rx(theta), std::array{q}); }
void Circuit::ry(std::uint64_t q, double theta) { emplace_gate(Gate::ry(theta), std::array{q}); }
void Circuit::rz(std::uint64_t q, double theta) { emplace_gate(Gate::rz(theta), std::array{q}); }
void Circuit::u(std::uint64_t q, double theta, double phi, double lambda) {
    emplace_gate(Gate::u(theta, phi, lambda), std::array{q});
}
// Operand order is part of the instruction: the control goes first in the target list, so cx(2, 0)
// stores {2, 0}. ccx and cswap likewise put controls before targets.
void Circuit::cx(std::uint64_t control, std::uint64_t target) {
    emplace_gate(Gate::of(Kind::CNOT), std::array{control, target});
}
void Circuit::cz(std::uint64_t q0, std::uint64_t q1) { emplace_gate(Gate::of(Kind::CZ), std::array{q0, q1}); }
void Circuit::swap(std::uint64_t q0, std::uint64_t q1) {
    emplace_gate(Gate::of(Kind::SWAP), std::array{q0, q1});
}
void Circuit::ccx(std::uint64_t c1, std::uint64_t c2, std::uint64_t target) {
    emplace_gate(Gate::of(Kind::Toffoli), std::array{c1, c2, target});
}
void Circuit::cswap(std::uint64_t control, std::uint64_t t1, std::uint64_t t2) {
    emplace_gate(Gate::of(Kind::Fredkin), std::array{control, t1, t2});
}

void Circuit::reset(std::uint64_t q) {
    check_qubit(q, n_qubits);
    instructions.push_back(Instruction::Reset{q});
}

void Circuit::measure(std::uint64_t q, std::uint64_t cbit) {
    check_qubit(q, n_qubits);
    // Must come before cbit + 1 below, which would wrap to 0 for the largest index and leave the
    // bit uncovered.
    if (cbit == max_u64) [[unlikely]] stop_on(uncoverable_cbit_error("measure", cbit));
    const std::uint64_t cover = std::max(n_cbits, cbit + 1);
    instructions.emplace_back(std::in_place_type<Instruction::Measure>, q, cbit);
    // Raised only once the append has succeeded; if it throws, n_cbits still matches the list.
    // Measuring into bit 5 with n_cbits = 2 gives 6, while bit 0 leaves it at 2.
    n_cbits = cover;
}

void Circuit::measure_all() {
    instructions.push_back(Instruction::MeasureAll{});
    n_cbits = std::max(n_cbits, n_qubits);
}

void Circuit::add_noise(NoiseChannel channel, std::uint64_t target) {
    check_qubit(target, n_qubits);
    instructions.push_back(Instruction::ApplyNoise{channel, target});
}

// Replaces the last gate with a conditional that owns it. A second call on the same gate stops,
// because the last instruction is then an IfEq and no longer an ApplyGate.
void Circuit::c_if_last(std::vector<std::uint64_t> cbit_indices, std::uint64_t value) {
    stop_on(c_if_last_error(*this, cbit_indices.size()));
    if (!instructions.back().is<Instruction::ApplyGate>()) {
        vorn_core::stop(vorn_core::cat("c_if_last: 마지막 instruction 이 ApplyGate 가 아닙니다: ",
                                       instructions.back()));
    }
    // The width check above has refused an empty list, so max_element has an element to point at.
    // Covering the largest index covers the others too.
    const std::uint64_t m = *std::max_element(cbit_indices.begin(), cbit_indices.end());
    stop_on(uncoverable_cbit_error("c_if_last", m));
    const std::uint64_t cover = std::max(n_cbits, m + 1);

    Instruction& last = instructions.back();
    // The gate is moved out into the wrapper before its place in the list is overwritten, so the
    // list keeps its length and order.
    Instruction::IfEq wrapped(std::move(cbit_indices), value, std::move(last));
    last = Instruction(std::move(wrapped));
    n_cbits = cover;
}

// False means that measurements, if any, sit at the end: either a trailing run of Measure, or one
// MeasureAll as the last instruction with no Measure before it.
bool Circuit::has_dynamic() const {
    bool measured = false;
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Instruction& ins = instructions[i];
        if (ins.is<Instruction::Reset>() || ins.is<Instruction::IfEq>()) return true;
        if (ins.is<Instruction::Measure>()) {
            measured = true;
            continue;
        }
        // Anything but a Measure after a Measure: the measurement is mid-circuit.
        if (measured) return true;
        // A final MeasureAll is not dynamic by itself. After a Measure it has already returned
        // true above.
        if (ins.is<Instruction::MeasureAll>() && i + 1 != instructions.size()) return true;
    }
    return false;
}

std::string condition_width_error(const char* caller, std::uint64_t count) {
    if (count == 0) return vorn_core::cat(caller, ": cbit_indices 가 비어 있을 수 없습니다");
    if (count > max_condition_bits) {
        return vorn_core::cat(caller, ": cbit_indices 길이가 ", max_condition_bits, " 를 초과 (",
                              count, "). u64 packing 한계.");
    }
    return {};
}

std::string c_if_last_error(const Circuit& circuit, std::uint64_t count) {
    // The width is judged first, so an empty bit list on an empty circuit reports the list, not
    // the circuit.
    std::string error = condition_width_error("c_if_last", count);
    if (error.empty() && circuit.instructions.empty()) {
        error = "c_if_last: 회로가 비어 있어 wrap 할 게이트가 없습니다";
    }
    return error;
}

std::string uncoverable_cbit_error(const char* caller, std::uint64_t cbit) {
    // The largest index accepted is max_u64 - 1, which needs n_cbits = max_u64, the last value
    // that fits.
    if (cbit != max_u64) return {};
    return vorn_core::cat(caller, ": cbit 인덱스 ", cbit, " 는 n_cbits 로 덮을 수 없습니다 (최대 ",
                          max_u64 - 1, ')');
}

}  // namespace vorn_simulator
