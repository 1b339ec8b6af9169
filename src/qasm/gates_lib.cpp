#include "qasm/gates_lib.hpp"

#include <array>
#include <string>

#include "core/numtext.hpp"

namespace vorn_qasm::gates_lib {
namespace {

using vorn_simulator::Circuit;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr int kAnyParams = -1;

enum class Op : std::uint8_t {
    H, X, Y, Z, S, T, Sdg, Tdg, Id, U0, U, P, U2, Rx, Ry, Rz, Sx, Sxdg, GPhase,
    Cx, Cz, Swap, Cy, Ch, Crz, Cry, Crx, Cu1, Cu3, Cu, Ccx, Cswap,
};

struct Entry {
    std::string_view name;
    Op op;
    int params;            // kAnyParams: any count, ignored
    std::uint8_t qubits;
    std::string_view shown;  // name used in count errors
};

constexpr std::array<Entry, 40> kTable{{
    {"h", Op::H, kAnyParams, 1, "h"},
    {"x", Op::X, kAnyParams, 1, "x"},
    {"y", Op::Y, kAnyParams, 1, "y"},
    {"z", Op::Z, kAnyParams, 1, "z"},
    {"s", Op::S, kAnyParams, 1, "s"},
    {"t", Op::T, kAnyParams, 1, "t"},
    {"sdg", Op::Sdg, kAnyParams, 1, "sdg"},
    {"tdg", Op::Tdg, kAnyParams, 1, "tdg"},
    {"id", Op::Id, kAnyParams, 1, "id"},
    {"u0", Op::U0, kAnyParams, 1, "u0"},
    {"U", Op::U, 3, 1, "U"},
    {"u", Op::U, 3, 1, "u"},
    {"u3", Op::U, 3, 1, "u3"},
    {"p", Op::P, 1, 1, "p"},
    {"phase", Op::P, 1, 1, "phase"},
    {"u1", Op::P, 1, 1, "u1"},
    {"u2", Op::U2, 2, 1, "u2"},
    {"rx", Op::Rx, 1, 1, "rx"},
    {"ry", Op::Ry, 1, 1, "ry"},
    {"rz", Op::Rz, 1, 1, "rz"},
    {"sx", Op::Sx, 0, 1, "sx"},
    {"sxdg", Op::Sxdg, 0, 1, "sxdg"},
    {"gphase", Op::GPhase, 1, 0, "gphase"},
    {"cx", Op::Cx, 0, 2, "cx"},
    {"CX", Op::Cx, 0, 2, "cx"},
    {"cz", Op::Cz, 0, 2, "cz"},
    {"swap", Op::Swap, 0, 2, "swap"},
    {"cy", Op::Cy, 0, 2, "cy"},
    {"ch", Op::Ch, 0, 2, "ch"},
    {"crz", Op::Crz, 1, 2, "crz"},
    {"cry", Op::Cry, 1, 2, "cry"},
    {"crx", Op::Crx, 1, 2, "crx"},
    {"cu1", Op::Cu1, 1, 2, "cu1"},
    {"cp", Op::Cu1, 1, 2, "cp"},
    {"cu3", Op::Cu3, 3, 2, "cu3"},
    {"cu", Op::Cu, 4, 2, "cu"},
    {"ccx", Op::Ccx, 0, 3, "ccx"},
    {"toffoli", Op::Ccx, 0, 3, "ccx"},
    {"cswap", Op::Cswap, 0, 3, "cswap"},
    {"fredkin", Op::Cswap, 0, 3, "cswap"},
}};

// Names are at most 7 bytes: packed with their length into one word, a lookup
// is one probe, rarely two, into an open-addressed table of 128 slots.
constexpr std::uint64_t pack(std::string_view name) {
    std::uint64_t key = name.size();
    for (std::size_t i = 0; i < name.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (i + 1));
    }
    return key;
}

constexpr std::size_t kSlots = 128;
constexpr std::size_t slot_of(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 57);
}

struct Slot {
    std::uint64_t key = 0;  // 0: empty (no name packs to 0)
    std::uint8_t entry = 0;
};

constexpr std::array<Slot, kSlots> kSlotTable = [] {
    std::array<Slot, kSlots> slots{};
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        const std::uint64_t key = pack(kTable[i].name);
        std::size_t s = slot_of(key);
        while (slots[s].key != 0) s = (s + 1) % kSlots;
        slots[s] = {key, static_cast<std::uint8_t>(i)};
    }
    return slots;
}();

const Entry* find(std::string_view name) {
    if (name.empty() || name.size() > 7) return nullptr;
    const std::uint64_t key = pack(name);
    for (std::size_t s = slot_of(key);; s = (s + 1) % kSlots) {
        if (kSlotTable[s].key == key) return &kTable[kSlotTable[s].entry];
        if (kSlotTable[s].key == 0) return nullptr;
    }
}

QasmError param_count_error(const Entry& e, std::uint64_t line, std::uint64_t col,
                            std::size_t got) {
    std::string msg = "qasm gate '";
    msg += e.shown;
    msg += "' at line ";
    vorn_core::write_uint(msg, line);
    msg += ':';
    vorn_core::write_uint(msg, col);
    msg += " expected ";
    vorn_core::write_uint(msg, static_cast<std::uint64_t>(e.params));
    msg += " parameters, got ";
    vorn_core::write_uint(msg, got);
    return QasmError::Lower{std::move(msg)};
}

}  // namespace

bool is_builtin(std::string_view name) { return find(name) != nullptr; }

void apply_cu3(Circuit& c, std::uint64_t control, std::uint64_t target, double theta,
               double phi, double lambda) {
    c.u(control, 0.0, 0.0, (phi + lambda) * 0.5);
    c.u(target, 0.0, 0.0, (lambda - phi) * 0.5);
    c.cx(control, target);
    c.u(target, theta * -0.5, 0.0, (phi + lambda) * -0.5);
    c.cx(control, target);
    c.u(target, theta * 0.5, phi, 0.0);
}

vorn_core::Result<bool, QasmError> apply_named_gate(Circuit& c, std::string_view name,
                                                    std::span<const double> p,
                                                    std::span<const std::uint64_t> q,
                                                    std::uint64_t line, std::uint64_t col) {
    const Entry* e = find(name);
    if (e == nullptr) return false;
    if (e->params != kAnyParams && p.size() != static_cast<std::size_t>(e->params)) {
        return vorn_core::Result<bool, QasmError>::error(param_count_error(*e, line, col, p.size()));
    }
    if (q.size() != e->qubits) {
        return vorn_core::Result<bool, QasmError>::error(QasmError::GateQubitCount{
            std::string(e->shown), line, col, e->qubits, q.size()});
    }

    switch (e->op) {
        case Op::H: c.h(q[0]); break;
        case Op::X: c.x(q[0]); break;
        case Op::Y: c.y(q[0]); break;
        case Op::Z: c.z(q[0]); break;
        case Op::S: c.s(q[0]); break;
        case Op::T: c.t(q[0]); break;
        case Op::Sdg: c.sdg(q[0]); break;
        case Op::Tdg: c.tdg(q[0]); break;
        case Op::Id:
        case Op::U0: c.id(q[0]); break;
        case Op::U: c.u(q[0], p[0], p[1], p[2]); break;
        case Op::P: c.u(q[0], 0.0, 0.0, p[0]); break;
        case Op::U2: c.u(q[0], kHalfPi, p[0], p[1]); break;
        case Op::Rx: c.rx(q[0], p[0]); break;
        case Op::Ry: c.ry(q[0], p[0]); break;
        case Op::Rz: c.rz(q[0], p[0]); break;
        case Op::Sx:
            c.rx(q[0], kHalfPi);
            c.global_phase = c.global_phase + kQuarterPi;
            break;
        case Op::Sxdg:
            c.rx(q[0], -kHalfPi);
            c.global_phase = c.global_phase + -kQuarterPi;
            break;
        case Op::GPhase: c.global_phase = p[0] + c.global_phase; break;
        case Op::Cx: c.cx(q[0], q[1]); break;
        case Op::Cz: c.cz(q[0], q[1]); break;
        case Op::Swap: c.swap(q[0], q[1]); break;
        case Op::Cy:
            c.sdg(q[1]);
            c.cx(q[0], q[1]);
            c.s(q[1]);
            break;
        case Op::Ch:
            c.s(q[1]);
            c.h(q[1]);
            c.t(q[1]);
            c.cx(q[0], q[1]);
            c.tdg(q[1]);
            c.h(q[1]);
            c.sdg(q[1]);
            break;
        case Op::Crz:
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
            c.u(q[1], 0.0, 0.0, kHalfPi);
            c.cx(q[0], q[1]);
            c.u(q[1], p[0] * -0.5, 0.0, 0.0);
            c.cx(q[0], q[1]);
            c.u(q[1], p[0] * 0.5, -kHalfPi, 0.0);
            break;
        case Op::Cu1:
            c.u(q[0], 0.0, 0.0, p[0] * 0.5);
            c.cx(q[0], q[1]);
            c.u(q[1], 0.0, 0.0, p[0] * -0.5);
            c.cx(q[0], q[1]);
            c.u(q[1], 0.0, 0.0, p[0] * 0.5);
            break;
        case Op::Cu3: apply_cu3(c, q[0], q[1], p[0], p[1], p[2]); break;
        case Op::Cu:
            c.u(q[0], 0.0, 0.0, p[3]);
            apply_cu3(c, q[0], q[1], p[0], p[1], p[2]);
            break;
        case Op::Ccx: c.ccx(q[0], q[1], q[2]); break;
        case Op::Cswap: c.cswap(q[0], q[1], q[2]); break;
    }
    return true;
}

}  // namespace vorn_qasm::gates_lib
