#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "qasm/ast.hpp"
#include "qasm/error.hpp"
#include "simulator/circuit.hpp"

namespace vorn_qasm::lowering {

// The statements a user gate may expand to recursively: calls are lowered at
// depth 0 (top level, if bodies) up to this depth.
inline constexpr std::uint64_t kRecursionLimit = 16;

// Work bounds, so that a short text cannot expand into a circuit no machine can
// hold or a lowering that never ends: gate applications plus measurements and
// resets, and expression nodes evaluated, over the whole program.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Sanitized fuzz builds run some 20 times slower: the same paths, smaller bounds.
inline constexpr std::uint64_t kMaxApplications = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxExprNodes = std::uint64_t{1} << 24;
#else
inline constexpr std::uint64_t kMaxApplications = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxExprNodes = std::uint64_t{1} << 28;
#endif

struct Register {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Maps keyed by text. The keys view names owned by the program being lowered,
// which outlives every table.
using RegisterTable = std::unordered_map<std::string_view, Register>;
using GateTable = std::unordered_map<std::string_view, const GateDecl*>;

// Bindings of one user-gate application. A formal name given twice keeps the
// value of its last position. A few names live inline and are searched from the
// back; beyond that a map keeps a gate with many formals linear.
template <class V>
class Bindings {
public:
    void bind(std::string_view name, V value) {
        if (n_ < kInline) {
            inline_[n_] = {name, value};
        } else {
            if (n_ == kInline) {
                for (const auto& [k, v] : inline_) map_.insert_or_assign(k, v);
            }
            map_.insert_or_assign(name, value);
        }
        ++n_;
    }
    const V* find(std::string_view name) const {
        if (n_ > kInline) {
            auto it = map_.find(name);
            return it == map_.end() ? nullptr : &it->second;
        }
        for (std::size_t i = n_; i-- > 0;) {
            if (inline_[i].first == name) return &inline_[i].second;
        }
        return nullptr;
    }
    bool empty() const { return n_ == 0; }

private:
    static constexpr std::size_t kInline = 8;
    std::array<std::pair<std::string_view, V>, kInline> inline_{};
    std::size_t n_ = 0;
    std::unordered_map<std::string_view, V> map_;
};

struct Env {
    Bindings<double> params;
    Bindings<std::uint64_t> qubits;
};

// The quantum register last found by name. Gate lines name the same register
// again and again; a hit saves hashing the name. Pass 2 never changes the table,
// and entries of the map stay where they are.
struct QregCache {
    std::string_view name;
    const Register* reg = nullptr;
};

// What pass 2 reads and the work counters it charges.
struct Tables {
    RegisterTable qregs;
    QregCache qreg_cache;
    RegisterTable cregs;
    GateTable gates;
    std::uint64_t applications = 0;
    std::uint64_t expr_nodes = 0;
};

// Two passes: declarations, then instructions. Takes the program over.
vorn_core::Result<vorn_simulator::Circuit, QasmError> lower_program(Program program);

// Lowers statements one at a time as they are parsed, so that no program is
// held. The outcome equals lower_program on the same statements whenever every
// take succeeds; a take that fails (any error, or a statement whose outcome
// could depend on what follows) says nothing, and the whole program must then go
// through lower_program.
class Streaming {
public:
    Streaming();
    ~Streaming();
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

    // May move `s` away (declarations are kept); false ends the stream.
    bool take(Stmt& s);
    // Grows the instruction list ahead of statements still to come.
    void reserve(std::size_t instructions) { circuit_.instructions.reserve(instructions); }
    std::size_t instructions() const { return circuit_.instructions.size(); }
    std::size_t capacity() const { return circuit_.instructions.capacity(); }
    vorn_simulator::Circuit finish() &&;

private:
    std::unique_ptr<Tables> tables_;
    std::deque<Stmt> decls_;  // stay in place: the tables view them
    vorn_simulator::Circuit circuit_;
    std::uint64_t n_qubits_ = 0;
    std::uint64_t n_cbits_ = 0;
    bool ok_ = true;
};

// Lowers one call (broadcast over register arguments; user gates inline).
vorn_core::Result<vorn_core::Unit, QasmError> lower_gate_call(vorn_simulator::Circuit& circuit,
                                                              const GateCall& call,
                                                              Tables& tables, const Env& env,
                                                              std::uint64_t depth);

vorn_core::Result<std::vector<std::uint64_t>, QasmError> resolve_qarg(const QArg& qarg,
                                                                      const RegisterTable& qregs);
vorn_core::Result<std::vector<std::uint64_t>, QasmError> resolve_qarg_in_env(
    const QArg& qarg, const RegisterTable& qregs, const Env& env);

// Prefixes a Lower message with "at line L:C: "; other variants pass unchanged.
QasmError with_loc(QasmError error, std::uint64_t line, std::uint64_t col);

// Evaluates without recursion, whatever the shape of the tree.
vorn_core::Result<double, QasmError> eval_expr(const Expr& expr, const Bindings<double>& params);

}  // namespace vorn_qasm::lowering
