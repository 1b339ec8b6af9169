/*
 * Appends OpenQASM built-in gates to a circuit by name. find_builtin turns the name into a row
 * number through a hash table computed at compile time; apply_builtin checks the parameter and
 * qubit counts against that row, then appends either one core gate or a fixed sequence of simpler
 * ones. apply_named_gate joins the two steps. Both checks come before the first append, which is
 * what leaves the circuit unchanged on a count error.
 */
#include "qasm/gates_lib.hpp"

#include <array>
#include <string>

#include "core/numtext.hpp"

namespace vorn_qasm::gates_lib {
namespace {

using vorn_simulator::Circuit;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
// Negative, so it cannot be mistaken for a real count.
constexpr int kAnyParams = -1;

using Kind = vorn_core::Gate::Kind;

// Gate: one gate of the core table on the qubits as written; the others are expansions.
enum class Op : std::uint8_t {
    Gate, P, U2, Sx, Sxdg, GPhase, Cy, Ch, Crz, Cry, Crx, Cu1, Cu3, Cu,
};

struct Entry {
    std::string_view name;
    Op op;
    Kind kind;             // for Op::Gate
    int params;            // kAnyParams: any count, ignored
    std::uint8_t qubits;
    std::string_view shown;  // name used in count errors
};

// A name for one gate of the core table: its qubit count is the gate's.
constexpr Entry gate(std::string_view name, Kind kind, int params) {
    return {name, Op::Gate, kind, params, vorn_core::gate_info(kind).qubits, name};
}
// Another spelling of such a name: errors show the gate's own OpenQASM name.
constexpr Entry alias(std::string_view name, Kind kind, int params) {
    Entry e = gate(name, kind, params);
    e.shown = vorn_core::gate_info(kind).qasm;
    return e;
}
constexpr Entry expansion(std::string_view name, Op op, int params, std::uint8_t qubits) {
    // The kind is only a filler here: apply_builtin reads it for Op::Gate alone.
    return {name, op, Kind::Id, params, qubits, name};
}

// Names are case-sensitive, must fit in 7 bytes and should be unique: of two equal names, lookup
// would find only the earlier row. The array size must follow the number of rows, as missing ones
// would become entries with empty names.
constexpr std::array<Entry, 40> kTable{{
    gate("h", Kind::H, kAnyParams),
    gate("x", Kind::X, kAnyParams),
    gate("y", Kind::Y, kAnyParams),
    gate("z", Kind::Z, kAnyParams),
    gate("s", Kind::S, kAnyParams),
    gate("t", Kind::T, kAnyParams),
    gate("sdg", Kind::Sdg, kAnyParams),
    gate("tdg", Kind::Tdg, kAnyParams),
    gate("id", Kind::Id, kAnyParams),
    gate("u0", Kind::Id, kAnyParams),
    gate("U", Kind::U, 3),
    gate("u", Kind::U, 3),
    gate("u3", Kind::U, 3),
    expansion("p", Op::P, 1, 1),
    expansion("phase", Op::P, 1, 1),
    expansion("u1", Op::P, 1, 1),
    expansion("u2", Op::U2, 2, 1),
    gate("rx", Kind::Rx, 1),
    gate("ry", Kind::Ry, 1),
    gate("rz", Kind::Rz, 1),
    expansion("sx", Op::Sx, 0, 1),
    expansion("sxdg", Op::Sxdg, 0, 1),
    expansion("gphase", Op::GPhase, 1, 0),
    gate("cx", Kind::CNOT, 0),
    alias("CX", Kind::CNOT, 0),
    gate("cz", Kind::CZ, 0),
    gate("swap", Kind::SWAP, 0),
    expansion("cy", Op::Cy, 0, 2),
    expansion("ch", Op::Ch, 0, 2),
    expansion("crz", Op::Crz, 1, 2),
    expansion("cry", Op::Cry, 1, 2),
    expansion("crx", Op::Crx, 1, 2),
    expansion("cu1", Op::Cu1, 1, 2),
    expansion("cp", Op::Cu1, 1, 2),
    expansion("cu3", Op::Cu3, 3, 2),
    expansion("cu", Op::Cu, 4, 2),
    gate("ccx", Kind::Toffoli, 0),
    alias("toffoli", Kind::Toffoli, 0),
    gate("cswap", Kind::Fredkin, 0),
    alias("fredkin", Kind::Fredkin, 0),
}};

// The gate of an Op::Gate entry: the angles its row carries, taken from the parameters
// written (names that ignore their parameters carry none).
vorn_core::Gate gate_of(Kind kind, std::span<const double> p) {
    // The indexing relies on apply_builtin having checked the parameter count first.
    switch (vorn_core::gate_info(kind).params) {
        case 0: return vorn_core::Gate::of(kind);
        case 1: return vorn_core::Gate{kind, p[0]};
        default: return vorn_core::Gate{kind, p[0], p[1], p[2]};
    }
}

// Names are at most 7 bytes: packed with their length into one word, a lookup
// is one probe, rarely two, into an open-addressed table of 128 slots.
constexpr std::uint64_t pack(std::string_view name) {
    // The length takes the lowest byte and the characters follow: "cx" gives 0x786302. An eighth
    // character would need a shift by 64, which is undefined.
    std::uint64_t key = name.size();
    for (std::size_t i = 0; i < name.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (i + 1));
    }
    return key;
}

constexpr std::size_t kSlots = 128;
constexpr std::size_t slot_of(std::uint64_t key) {
    // The product wraps modulo 2^64 and its top 7 bits give a slot from 0 to 127. The shift is
    // tied to kSlots: another table size needs another shift.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 57);
}

struct Slot {
    std::uint64_t key = 0;  // 0: empty (no name packs to 0)
    std::uint8_t row = 0;   // entry + 1
};

// With 40 names in 128 slots there are always empty ones, and these are what end the probing here
// and in find_builtin.
constexpr std::array<Slot, kSlots> kSlotTable = [] {
    std::array<Slot, kSlots> slots{};
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        const std::uint64_t key = pack(kTable[i].name);
        // Linear probing; find_builtin must start at the same slot and take the same steps, or
        // displaced names would not be found.
        std::size_t s = slot_of(key);
        while (slots[s].key != 0) s = (s + 1) % kSlots;
        slots[s] = {key, static_cast<std::uint8_t>(i + 1)};
    }
    return slots;
}();

// QasmError has no alternative for a wrong parameter count, so the whole message, position
// included, is built here and carried as a Lower error.
[[gnu::cold, gnu::noinline]] QasmError param_count_error(const Entry& e, std::uint64_t line,
                                                       std::uint64_t col, std::size_t got) {
    return QasmError::Lower{vorn_core::cat("qasm gate '", e.shown, "' at line ", line, ':', col,
                                           " expected ", e.params, " parameters, got ", got)};
}

[[gnu::cold, gnu::noinline]] QasmError qubit_count_error(const Entry& e, std::uint64_t line,
                                                       std::uint64_t col, std::size_t got) {
    return QasmError::GateQubitCount{std::string(e.shown), line, col, e.qubits, got};
}

}  // namespace

// With the control at 0 the target's gates cancel. With it at 1 the CNOTs reverse the middle
// gate's rotations, so the halves add up to theta, phi and lambda. The first gate, on the control,
// makes up the phase (phi + lambda) / 2 that this reversal costs.
void apply_cu3(Circuit& c, std::uint64_t control, std::uint64_t target, double theta,
               double phi, double lambda) {
    c.u(control, 0.0, 0.0, (phi + lambda) * 0.5);
    c.u(target, 0.0, 0.0, (lambda - phi) * 0.5);
    c.cx(control, target);
    c.u(target, theta * -0.5, 0.0, (phi + lambda) * -0.5);
    c.cx(control, target);
    c.u(target, theta * 0.5, phi, 0.0);
}

std::uint8_t find_builtin(std::string_view name) {
    if (name.empty() || name.size() > 7) return 0;
    const std::uint64_t key = pack(name);
    // Nothing is ever removed from the table, so reaching an empty slot proves that the name is
    // absent.
    for (std::size_t s = slot_of(key);; s = (s + 1) % kSlots) {
        if (kSlotTable[s].key == key) return kSlotTable[s].row;
        if (kSlotTable[s].key == 0) return 0;
    }
}

vorn_core::Result<bool, QasmError> apply_named_gate(Circuit& c, std::string_view name,
                                                    std::span<const double> p,
                                                    std::span<const std::uint64_t> q,
                                                    std::uint64_t line, std::uint64_t col) {
    const std::uint8_t row = find_builtin(name);
    if (row == 0) return false;
    if (auto error = apply_builtin(c, row, p, q, line, col)) {
        return vorn_core::Result<bool, QasmError>::error(std::move(*error));
    }
    return true;
}

std::optional<QasmError> apply_builtin(Circuit& c, std::uint8_t row, std::span<const double> p,
                                       std::span<const std::uint64_t> q, std::uint64_t line,
                                       std::uint64_t col) {
    // The row must be a nonzero result of find_builtin; 0 would index before the table.
    const Entry* e = &kTable[row - 1];
    // Parameters are checked before qubits, so when both counts are wrong the parameter error is
    // the one returned.
    if (e->params != kAnyParams && p.size() != static_cast<std::size_t>(e->params)) [[unlikely]] {
        return param_count_error(*e, line, col, p.size());
    }
    if (q.size() != e->qubits) [[unlikely]] {
        return qubit_count_error(*e, line, col, q.size());
    }

    switch (e->op) {
        case Op::Gate: c.emplace_gate(gate_of(e->kind, p), q); break;
        case Op::P: c.u(q[0], 0.0, 0.0, p[0]); break;
        // u2(phi, lambda) is U with theta fixed at pi/2.
        case Op::U2: c.u(q[0], kHalfPi, p[0], p[1]); break;
        case Op::Sx:
            c.rx(q[0], kHalfPi);
            // The square root of X equals rx(pi/2) times a phase of pi/4; recording the phase
            // keeps the expansion exact. The inverse below negates both.
            c.global_phase = c.global_phase + kQuarterPi;
            break;
        case Op::Sxdg:
            c.rx(q[0], -kHalfPi);
            c.global_phase = c.global_phase + -kQuarterPi;
            break;
        // Phases add up and are not reduced modulo 2 pi: two calls with 0.5 add 1.0.
        case Op::GPhase: c.global_phase = p[0] + c.global_phase; break;
        case Op::Cy:
            // S X Sdg equals Y, so the CNOT acts as a controlled Y; with the control at 0, sdg and
            // s cancel.
            c.sdg(q[1]);
            c.cx(q[0], q[1]);
            c.s(q[1]);
            break;
        case Op::Ch:
            // The gates after the CNOT undo those before it when the control is 0. When it is 1,
            // they turn the X in between into H.
            c.s(q[1]);
            c.h(q[1]);
            c.t(q[1]);
            c.cx(q[0], q[1]);
            c.tdg(q[1]);
            c.h(q[1]);
            c.sdg(q[1]);
            break;
        case Op::Crz:
            // X reverses a Z rotation. For an angle of 1 the target turns 0.5 - 0.5 = 0 with the
            // control at 0, and 0.5 + 0.5 = 1 with it at 1. The same holds for Y in cry.
            c.rz(q[1], p[0] * 0.5);
            c.cx(q[0], q[1]);
            c.rz(q[1], p[0] * -0.5);
            c.cx(q[0], q[1]);
            break;
        case Op::Cry:
            c.ry(q[1], p[0] * 0.5);
            c.cx(q[0], q[1]);
            c.ry(q[1], p[0] * -0.5);
            c.cx(q[0], q[1]);
            break;
        case Op::Crx:
            // X does not reverse an X rotation, so the crz pattern would not work here. This is
            // apply_cu3 with phi = -pi/2 and lambda = pi/2, whose phase on the control is zero and
            // is left out.
            c.u(q[1], 0.0, 0.0, kHalfPi);
            c.cx(q[0], q[1]);
            c.u(q[1], p[0] * -0.5, 0.0, 0.0);
            c.cx(q[0], q[1]);
            c.u(q[1], p[0] * 0.5, -kHalfPi, 0.0);
            break;
        case Op::Cu1:
            // Between the CNOTs the target holds the XOR of both bits. For 11 the phases are 1/2 +
            // 1/2 - 0, the full angle; for 10 they are 1/2 - 1/2 = 0.
            c.u(q[0], 0.0, 0.0, p[0] * 0.5);
            c.cx(q[0], q[1]);
            c.u(q[1], 0.0, 0.0, p[0] * -0.5);
            c.cx(q[0], q[1]);
            c.u(q[1], 0.0, 0.0, p[0] * 0.5);
            break;
        case Op::Cu3: apply_cu3(c, q[0], q[1], p[0], p[1], p[2]); break;
        case Op::Cu:
            // The fourth parameter is a phase that applies only when the control is 1, so it
            // becomes a phase gate on the control.
            c.u(q[0], 0.0, 0.0, p[3]);
            apply_cu3(c, q[0], q[1], p[0], p[1], p[2]);
            break;
    }
    return std::nullopt;
}

}  // namespace vorn_qasm::gates_lib
