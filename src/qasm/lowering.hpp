#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/stop.hpp"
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

// Looks a text key up by any string_view, without making a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// Maps keyed by text.
using RegisterTable = std::unordered_map<std::string, Register, TextHash, std::equal_to<>>;
// Keys and definitions live in the lowering's list of kept definitions.
using GateTable = std::unordered_map<std::string_view, const GateDecl*>;

// The bindings of one user-gate application, by position: formal k of the
// definition is entry k - 1 (see the slots that lowering notes in a kept
// definition). The statements of the program bind nothing.
struct Env {
    std::span<const double> params;
    std::span<const std::uint64_t> qubits;
};

// The quantum register last found by name. Gate lines name the same register
// again and again; a hit saves hashing the name. Entries of the map stay where
// they are as others are added.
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
    // Set when a name is not found: a declaration later in the text may still
    // supply it.
    bool name_missed = false;
};

// A stop that lowering meets and raises only once the text is known to hold no
// error that comes before it.
struct PendingStop {
    std::string message;
    vorn_core::SourceLocation where;
};

// Lowers a program statement by statement as the parser hands them over, in
// one pass over the text, with the outcome of two passes (declarations, then
// instructions): an error of pass 1 anywhere comes before any outcome of pass 2.
// Declarations are entered at once and kept. Every other statement is lowered
// when it comes, unless it names something not declared yet: from then on the
// statements are kept and lowered at the end. The first failure of pass 2 is
// held while the rest of the text is still read for pass-1 errors.
class Lowering {
public:
    Lowering();
    Lowering(const Lowering&) = delete;
    Lowering& operator=(const Lowering&) = delete;

    // May move `s` away.
    void take(Stmt& s);
    // A gate call statement, copied only if it must wait.
    void take(const CallView& call);
    // Whether the list of instructions is close to full (a statement may add
    // several); reserve_ahead then makes room for the instructions still to
    // come, estimated from the share of the text read so far (0 to 1), so that
    // a long list is not copied as often.
    bool at_capacity() const {
        return circuit_.instructions.capacity() - circuit_.instructions.size() < 64;
    }
    void reserve_ahead(double share_read);
    // The circuit or the first error; raises a held stop.
    vorn_core::Result<vorn_simulator::Circuit, QasmError> finish();

private:
    struct Mark;  // what a statement that is put off undoes

    template <class Lower>
    bool lower_now(const Lower& lower);
    void declare(Stmt& s);

    Tables tables_;
    std::deque<GateDecl> gate_decls_;  // stay in place: the gate table views them
    vorn_simulator::Circuit circuit_;
    std::uint64_t n_cbits_declared_ = 0;
    std::vector<Stmt> later_;  // put off to the end, in order
    bool putting_off_ = false;
    std::optional<QasmError> pass1_error_;
    std::optional<std::variant<QasmError, PendingStop>> held_;
};

// Both passes over a whole program, taken over.
vorn_core::Result<vorn_simulator::Circuit, QasmError> lower_program(Program program);

vorn_core::Result<std::vector<std::uint64_t>, QasmError> resolve_qarg(const QArg& qarg,
                                                                      const RegisterTable& qregs);

// Prefixes a Lower message with "at line L:C: "; other variants pass unchanged.
QasmError with_loc(QasmError error, std::uint64_t line, std::uint64_t col);

}  // namespace vorn_qasm::lowering
