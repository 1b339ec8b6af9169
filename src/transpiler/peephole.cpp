#include "transpiler/peephole.hpp"

#include <cmath>
#include <utility>

namespace vorn_transpiler::peephole {

namespace {

using vorn_simulator::Instruction;
using Kind = vorn_core::Gate::Kind;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTol = 1e-12;

// True when theta is a multiple of 2π within kTol; never for NaN or infinity
// (fmod gives NaN there and every comparison fails).
bool is_zero_angle(double theta) {
    double w = std::fmod(theta, kTwoPi);  // exact, sign of theta
    if (w < 0.0) w = w + kTwoPi;
    return w < kTol || kTwoPi - w < kTol;
}

bool is_rotation(Kind k) { return vorn_core::gate_info(k).params == 1; }

// Gates that may stand as P in a rewrite: one qubit, at most one angle. That leaves out U,
// which is never rewritten, and lets in Id, which never reaches the output.
bool is_rewritable(Kind k) {
    const vorn_core::GateInfo& info = vorn_core::gate_info(k);
    return info.qubits == 1 && info.params <= 1;
}

// A gate on exactly the one qubit q.
const Instruction::ApplyGate* single_on(const Instruction& ins, std::uint64_t q) {
    const auto* g = ins.get<Instruction::ApplyGate>();
    if (g == nullptr || g->targets.size() != 1 || g->targets[0] != q) return nullptr;
    return g;
}

bool cancels(Kind p, Kind c) {
    switch (p) {
        case Kind::H: case Kind::X: case Kind::Y: case Kind::Z: return c == p;
        case Kind::S: return c == Kind::Sdg;
        case Kind::Sdg: return c == Kind::S;
        case Kind::T: return c == Kind::Tdg;
        case Kind::Tdg: return c == Kind::T;
        default: return false;
    }
}

// The gate that replaces an equal pair, or false when the pair does not merge.
bool square_of(Kind p, Kind c, Kind& out) {
    if (p != c) return false;
    switch (p) {
        case Kind::S: case Kind::Sdg: out = Kind::Z; return true;
        case Kind::T: out = Kind::S; return true;
        case Kind::Tdg: out = Kind::Sdg; return true;
        default: return false;
    }
}

struct PassCounts {
    std::uint64_t removed = 0;
    std::uint64_t merged = 0;
};

PassCounts run_pass(std::vector<Instruction>& list) {
    std::vector<Instruction> input = std::move(list);
    list.clear();
    std::vector<Instruction> out;
    out.reserve(input.size());
    PassCounts n;

    for (Instruction& cur : input) {
        auto* cg = cur.get<Instruction::ApplyGate>();
        if (cg == nullptr) {
            out.push_back(std::move(cur));
            continue;
        }
        const Kind ck = cg->gate.kind;
        if (ck == Kind::Id || (is_rotation(ck) && is_zero_angle(cg->gate.theta))) {
            n.removed += 1;
            continue;
        }
        const Instruction::ApplyGate* pg = nullptr;
        if (cg->targets.size() == 1 && !out.empty()) {
            pg = single_on(out.back(), cg->targets[0]);
            if (pg != nullptr && !is_rewritable(pg->gate.kind)) pg = nullptr;
        }
        if (pg == nullptr) {
            out.push_back(std::move(cur));
            continue;
        }

        const std::uint64_t q = cg->targets[0];
        const Kind pk = pg->gate.kind;
        Kind merged_kind{};
        if (cancels(pk, ck)) {
            out.pop_back();
            n.removed += 2;
        } else if (square_of(pk, ck, merged_kind)) {
            out.back().get<Instruction::ApplyGate>()->gate = vorn_core::Gate::of(merged_kind);
            n.merged += 1;
        } else if (is_rotation(pk) && pk == ck) {
            // The raw sum, not reduced modulo 2π; P is the last entry, so rewriting it
            // in place is the same as removing it and appending a fresh rotation.
            const double sum = pg->gate.theta + cg->gate.theta;
            if (is_zero_angle(sum)) {
                out.pop_back();
                n.removed += 2;
            } else {
                out.back().get<Instruction::ApplyGate>()->gate = vorn_core::Gate{pk, sum};
                n.merged += 1;
            }
        } else if ((pk == Kind::X || pk == Kind::Z) && ck == Kind::H && out.size() >= 2) {
            const auto* before = single_on(out[out.size() - 2], q);
            if (before != nullptr && before->gate.kind == Kind::H) {
                // H·X·H = Z and H·Z·H = X, exactly.
                out.pop_back();
                out.back().get<Instruction::ApplyGate>()->gate =
                    vorn_core::Gate::of(pk == Kind::X ? Kind::Z : Kind::X);
                n.merged += 1;
            } else {
                out.push_back(std::move(cur));
            }
        } else {
            out.push_back(std::move(cur));
        }
    }
    list = std::move(out);
    return n;
}

}  // namespace

PeepholeStats peephole_optimize(std::vector<Instruction>& instructions, std::uint64_t max_iters) {
    PeepholeStats st;
    while (st.iterations != max_iters) {
        const std::size_t before = instructions.size();
        const PassCounts n = run_pass(instructions);
        st.iterations += 1;
        st.removed += n.removed;
        st.merged += n.merged;
        if (instructions.size() == before && n.merged == 0) break;
    }
    return st;
}

}  // namespace vorn_transpiler::peephole
