#include "qasm/lowering.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

#include "core/numtext.hpp"
#include "core/pages.hpp"
#include "core/stop.hpp"
#include "qasm/gates_lib.hpp"

namespace vorn_qasm::lowering {
namespace {

using vorn_core::cat;
using vorn_core::in_quotes;
using vorn_simulator::Circuit;

template <class T>
using Res = vorn_core::Result<T, QasmError>;

constexpr double kPi = 3.141592653589793;

// Top-level statements bind nothing; one empty set serves them all.
const Env& empty_env() {
    static const Env env;
    return env;
}

// Errors travel as QasmFailure from where they are met to Lowering, which
// holds or returns them; stops that must wait travel as PendingStop.
[[noreturn]] void raise(QasmError e) { throw QasmFailure{std::move(e)}; }
[[noreturn]] void raise_lower(std::string msg) { raise(QasmError::Lower{std::move(msg)}); }

[[noreturn]] void undefined_qreg(Tables& t, std::string_view name) {
    t.name_missed = true;
    raise_lower(cat("undefined qreg/qubit register ", in_quotes(name)));
}

[[noreturn]] void too_many_applications() {
    raise_lower(cat("program too large to lower: more than ", kMaxApplications,
                    " gate applications, measurements and resets"));
}

[[noreturn]] void too_many_expr_nodes() {
    raise_lower(cat("program too large to lower: more than ", kMaxExprNodes,
                    " expression nodes evaluated"));
}

[[noreturn]] void undefined_parameter(std::string_view name) {
    raise_lower(cat("undefined parameter ", in_quotes(name), " in expression"));
}

// Charges n units of work against a bound; false once the bound is passed.
bool charge(std::uint64_t& used, std::uint64_t n, std::uint64_t bound) {
    if (n > bound - used) return false;
    used += n;
    return true;
}

// A resolved quantum argument: `count` consecutive indices from `first`. Kept as
// a range so that a whole register is never spelled out as a list.
struct QRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

const Register* find_reg(const RegisterTable& table, std::string_view name) {
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// Register names are short: compared in line rather than by a library call.
bool same_short_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

[[gnu::always_inline]] inline const Register* find_qreg(const RegisterTable& qregs, QregCache& cache, std::string_view name) {
    if (cache.reg != nullptr && same_short_name(cache.name, name)) return cache.reg;
    auto it = qregs.find(name);
    if (it == qregs.end()) return nullptr;
    cache = {it->first, &it->second};
    return cache.reg;
}

[[gnu::always_inline]] inline QRange resolve_range(const QArg& qarg, Tables& t, const Env& env) {
    if (const auto* r = std::get_if<QArg::Reg>(&qarg.v)) {
        if (qarg.formal != 0) return QRange{env.qubits[qarg.formal - 1], 1};
        const Register* reg = find_qreg(t.qregs, t.qreg_cache, r->name);
        if (reg == nullptr) undefined_qreg(t, r->name);
        return QRange{reg->offset, reg->size};
    }
    const auto& ix = std::get<QArg::Indexed>(qarg.v);
    if (qarg.formal != 0) {
        raise_lower(cat("indexed qubit '", ix.name, '[', ix.index, "]' inside gate body not allowed"));
    }
    const Register* reg = find_qreg(t.qregs, t.qreg_cache, ix.name);
    if (reg == nullptr) undefined_qreg(t, ix.name);
    if (ix.index >= reg->size) raise(QasmError::QubitOutOfRange{ix.index, reg->size});
    return QRange{reg->offset + ix.index, 1};
}

// An argument of a statement's call, which binds no formals.
[[gnu::always_inline]] inline QRange resolve_range(const ArgView& a, Tables& t, const Env&) {
    const Register* reg = find_qreg(t.qregs, t.qreg_cache, a.name);
    if (reg == nullptr) undefined_qreg(t, a.name);
    if (!a.indexed) return QRange{reg->offset, reg->size};
    if (a.index >= reg->size) raise(QasmError::QubitOutOfRange{a.index, reg->size});
    return QRange{reg->offset + a.index, 1};
}

std::string_view arg_name(const QArg& a) { return a.name(); }
std::string_view arg_name(const ArgView& a) { return a.name; }

// A stack that lives in the frame for shallow work and moves to the heap for
// deep work.
template <class T>
class SmallStack {
public:
    SmallStack() = default;
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;
    void push(const T& v) {
        if (n_ == cap_) grow();
        data_[n_++] = v;
    }
    T& top() { return data_[n_ - 1]; }
    T pop() { return data_[--n_]; }

private:
    [[gnu::noinline]] void grow() {
        auto bigger = std::make_unique<T[]>(cap_ * 2);
        std::copy(data_, data_ + n_, bigger.get());
        heap_ = std::move(bigger);
        data_ = heap_.get();
        cap_ *= 2;
    }
    std::array<T, 24> inline_;  // only entries below n_ are ever read
    std::unique_ptr<T[]> heap_;
    T* data_ = inline_.data();
    std::size_t cap_ = 24;
    std::size_t n_ = 0;
};

// A stack of at most N entries, for work known to need no more.
template <class T, std::size_t N>
class FixedStack {
public:
    void push(const T& v) { data_[n_++] = v; }
    T& top() { return data_[n_ - 1]; }
    T pop() { return data_[--n_]; }

private:
    std::array<T, N> data_;  // only entries below n_ are ever read
    std::size_t n_ = 0;
};

// A list of a size fixed at construction, inline when short: gate calls have
// a few parameters and arguments, and lowering makes one set per call.
// Entries are left unset: the callers write each one before reading it.
template <class T, std::size_t N>
class SmallVec {
public:
    explicit SmallVec(std::size_t n) : n_(n) {
        if (n > N) {
            heap_ = std::make_unique<T[]>(n);
            data_ = heap_.get();
        }
    }
    SmallVec(const SmallVec&) = delete;
    SmallVec& operator=(const SmallVec&) = delete;
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return n_; }
    std::span<const T> span() const { return {data_, n_}; }

private:
    std::array<T, N> inline_;
    std::unique_ptr<T[]> heap_;
    std::size_t n_;
    T* data_ = inline_.data();
};

double apply_bin(BinOp op, double lhs, double rhs) {
    switch (op) {
        case BinOp::Add: return lhs + rhs;
        case BinOp::Sub: return lhs - rhs;
        case BinOp::Mul: return lhs * rhs;
        case BinOp::Div: return lhs / rhs;
        case BinOp::Pow: return std::pow(lhs, rhs);
    }
    vorn_core::stop("lowering: unknown binary operator");
}

double apply_func(Func fn, double a) {
    switch (fn) {
        case Func::Sin: return std::sin(a);
        case Func::Cos: return std::cos(a);
        case Func::Tan: return std::tan(a);
        case Func::Exp: return std::exp(a);
        case Func::Ln: return std::log(a);
        case Func::Sqrt: return std::sqrt(a);
    }
    vorn_core::stop("lowering: unknown function");
}

// An expression whose nodes would pass the bound: nodes are charged in the
// order of a walk from the root, left before right, so the bound fails where
// it would in that walk unless an unbound name is met first.
[[noreturn, gnu::cold, gnu::noinline]] void fail_charging(const Expr& e, std::uint64_t& nodes) {
    std::vector<std::size_t> todo{e.root()};
    while (!todo.empty()) {
        const std::size_t i = todo.back();
        todo.pop_back();
        if (!charge(nodes, 1, kMaxExprNodes)) too_many_expr_nodes();
        switch (e.form(i)) {
            case Expr::Form::Ident:
                if (e.slot(i) == 0) undefined_parameter(e.name(i));
                break;
            case Expr::Form::Neg:
            case Expr::Form::Call: todo.push_back(e.child(i)); break;
            case Expr::Form::Bin:
                todo.push_back(e.rhs(i));
                todo.push_back(e.lhs(i));
                break;
            case Expr::Form::Int:
            case Expr::Form::Real:
            case Expr::Form::Pi: break;
        }
    }
    too_many_expr_nodes();  // not reached: the nodes exceed what is left
}

// The nodes in order, each leaf pushing its value and each operation replacing
// its operands by its result.
template <class Stack>
double eval_nodes(const Expr& e, std::span<const double> params, Stack& values) {
    for (std::size_t i = 0; i < e.size(); ++i) {
        switch (e.form(i)) {
            case Expr::Form::Int: values.push(static_cast<double>(e.int_value(i))); break;
            case Expr::Form::Real: values.push(e.real_value(i)); break;
            case Expr::Form::Pi: values.push(kPi); break;
            case Expr::Form::Ident: {
                const std::uint64_t slot = e.slot(i);
                if (slot == 0) undefined_parameter(e.name(i));
                values.push(params[slot - 1]);
                break;
            }
            case Expr::Form::Neg: values.top() = -values.top(); break;
            case Expr::Form::Bin: {
                const double rhs = values.pop();
                values.top() = apply_bin(e.bin_op(i), values.top(), rhs);
                break;
            }
            case Expr::Form::Call: values.top() = apply_func(e.func(i), values.top()); break;
        }
    }
    return values.pop();
}

// The value of node i, which must be a leaf.
[[gnu::always_inline]] inline double leaf_value(const Expr& e, std::size_t i,
                                                std::span<const double> params) {
    switch (e.form(i)) {
        case Expr::Form::Int: return static_cast<double>(e.int_value(i));
        case Expr::Form::Real: return e.real_value(i);
        case Expr::Form::Pi: return kPi;
        default: break;  // Ident
    }
    if (e.slot(i) == 0) undefined_parameter(e.name(i));
    return params[e.slot(i) - 1];
}

// An expression of more than one node. Two nodes are an operation on a leaf
// (-x, sin(x)); three whose root is a Bin are one on two leaves (x/2): both
// read directly, left before right.
[[gnu::noinline]] double eval_tree(const Expr& e, std::span<const double> params) {
    const std::size_t size = e.size();
    if (size == 2) {
        const double x = leaf_value(e, 0, params);
        return e.form(1) == Expr::Form::Neg ? -x : apply_func(e.func(1), x);
    }
    if (size == 3 && e.form(2) == Expr::Form::Bin) {
        const double lhs = leaf_value(e, 0, params);
        return apply_bin(e.bin_op(2), lhs, leaf_value(e, 1, params));
    }
    // A short expression never holds more values at once than it has nodes.
    if (size <= 8) {
        FixedStack<double, 8> values;
        return eval_nodes(e, params, values);
    }
    SmallStack<double> values;
    return eval_nodes(e, params, values);
}

// One pass over the nodes in post-order with a stack of values. The leaves come
// in their order from left to right, so the first unbound name met is the
// leftmost one. A name is bound by the slot noted in it (see bind_formals).
// A number or a name alone, as most parameters are, is read in line.
[[gnu::always_inline]] inline double eval(const Expr& e, std::span<const double> params,
                                          std::uint64_t& nodes) {
    const std::size_t size = e.size();
    if (!charge(nodes, size, kMaxExprNodes)) fail_charging(e, nodes);
    if (size == 1) return leaf_value(e, 0, params);
    return eval_tree(e, params);
}

template <class Call>
[[noreturn]] void stop_empty_argument(
    const Call& call, std::size_t arg,
    vorn_core::SourceLocation where = vorn_core::SourceLocation::current()) {
    throw PendingStop{cat("lowering: gate '", call.name, "' at line ", call.line, ':', call.col,
                          ": argument ", arg + 1, " (", in_quotes(arg_name(call.qargs[arg])),
                          ") is a quantum register of size 0"),
                      where};
}

// Circuit::c_if_last's own refusal of a register of other than 1 to 64 bits,
// held until the rest of the text is known to hold no earlier error.
void check_condition_width(
    std::uint64_t size, vorn_core::SourceLocation where = vorn_core::SourceLocation::current()) {
    std::string error = vorn_simulator::condition_width_error("c_if_last", size);
    if (!error.empty()) throw PendingStop{std::move(error), where};
}

template <class Call>
void lower_gate_call(Circuit& circuit, const Call& call, Tables& t, const Env& env,
                     std::uint64_t depth);

// The definition a call names. Inside a definition (depth 1 on) the call
// belongs to a kept definition and notes what it found; the table only gains
// entries, so the note stays true. Statements of the program note nothing.
const GateDecl& find_callee(const GateCall& call, Tables& t, std::uint64_t depth) {
    if (call.callee != nullptr) return *call.callee;
    auto it = t.gates.find(call.name);
    if (it == t.gates.end()) {
        t.name_missed = true;
        raise(QasmError::UnknownGate{call.name, call.line, call.col});
    }
    if (depth > 0) call.callee = it->second;
    return *it->second;
}

const GateDecl& find_callee(const CallView& call, Tables& t, std::uint64_t) {
    auto it = t.gates.find(call.name);
    if (it == t.gates.end()) {
        t.name_missed = true;
        raise(QasmError::UnknownGate{std::string(call.name), call.line, call.col});
    }
    return *it->second;
}

// The row of the built-in gate a call names, 0 for none: noted in the calls
// of a kept definition.
std::uint8_t builtin_row(const GateCall& call) {
    return call.builtin != 0 || call.callee != nullptr ? call.builtin
                                                       : gates_lib::find_builtin(call.name);
}
std::uint8_t builtin_row(const CallView& call) { return gates_lib::find_builtin(call.name); }

void expand_user_gate(Circuit& circuit, const GateDecl& decl, Tables& t,
                      std::span<const double> params, std::span<const std::uint64_t> qubits,
                      std::uint64_t depth) {
    if (params.size() != decl.params.size()) {
        raise_lower(cat("gate ", in_quotes(decl.name), " expected ", decl.params.size(),
                        " parameters, got ", params.size()));
    }
    if (qubits.size() != decl.qubits.size()) {
        raise(QasmError::GateQubitCount{decl.name, decl.line, decl.col, decl.qubits.size(),
                                        qubits.size()});
    }
    const Env env{params, qubits};
    for (const GateCall& inner : std::span<const GateCall>(decl.body)) {
        lower_gate_call(circuit, inner, t, env, depth + 1);
    }
}

// One application of a call: the built-in gate, else the user's definition.
template <class Call>
[[gnu::always_inline]] inline void apply_one(Circuit& circuit, const Call& call, Tables& t,
                                             std::span<const double> params,
                                             std::span<const std::uint64_t> qubits,
                                             std::uint64_t depth) {
    const std::uint8_t builtin = builtin_row(call);
    if (builtin != 0) {
        auto error = gates_lib::apply_builtin(circuit, builtin, params, qubits, call.line, call.col);
        if (error) raise(std::move(*error));
    } else {
        expand_user_gate(circuit, find_callee(call, t, depth), t, params, qubits, depth);
    }
}

// One call, broadcast over register arguments; user gates inline.
template <class Call>
void lower_gate_call(Circuit& circuit, const Call& call, Tables& t, const Env& env,
                     std::uint64_t depth) {
    if (depth > kRecursionLimit) {
        raise(QasmError::RecursionLimit{std::string(call.name), kRecursionLimit});
    }

    // The lists' lengths are read once: stores into the circuit could change them
    // as far as the compiler knows.
    const std::span<const Expr> exprs(call.params);
    const auto qargs = std::span(call.qargs);
    SmallVec<double, 4> params(exprs.size());
    for (std::size_t k = 0; k < exprs.size(); ++k) params[k] = eval(exprs[k], env.params, t.expr_nodes);

    if constexpr (std::is_same_v<Call, GateCall>) {
        if (call.formal_qargs) {
            // Every argument is a formal qubit of the definition being expanded:
            // one application, on the qubits the formals are bound to.
            SmallVec<std::uint64_t, 4> qubits(qargs.size());
            for (std::size_t k = 0; k < qargs.size(); ++k) qubits[k] = env.qubits[qargs[k].formal - 1];
            if (!charge(t.applications, 1, kMaxApplications)) too_many_applications();
            apply_one(circuit, call, t, params.span(), qubits.span(), depth);
            return;
        }
    }

    if constexpr (std::is_same_v<Call, CallView>) {
        // Each argument one element of a register, as on most lines: one
        // application, resolved straight into its qubits.
        if (qargs.size() <= 4 &&
            std::all_of(qargs.begin(), qargs.end(), [](const ArgView& a) { return a.indexed; })) {
            std::array<std::uint64_t, 4> qubits;
            for (std::size_t k = 0; k < qargs.size(); ++k) {
                qubits[k] = resolve_range(qargs[k], t, env).first;
            }
            if (!charge(t.applications, 1, kMaxApplications)) too_many_applications();
            const std::span<const std::uint64_t> applied(qubits.data(), qargs.size());
            apply_one(circuit, call, t, params.span(), applied, depth);
            return;
        }
    }

    SmallVec<QRange, 4> args(qargs.size());
    for (std::size_t k = 0; k < qargs.size(); ++k) args[k] = resolve_range(qargs[k], t, env);

    std::uint64_t n = 1;
    bool empty_arg = false;
    for (const QRange& a : args.span()) {
        empty_arg |= a.count == 0;
        if (a.count <= 1) continue;
        if (n < 2) {
            n = a.count;
        } else if (a.count != n) {
            raise_lower(cat("gate '", call.name, "' at line ", call.line, ':', call.col,
                            ": broadcast size mismatch (", n, " vs ", a.count, ')'));
        }
    }
    if (empty_arg) {
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (args[k].count == 0) stop_empty_argument(call, k);
        }
    }

    // The first application is charged and done on its own, so its errors come
    // before the bound's. The others of the broadcast cannot fail where it did
    // not (same name, parameters and counts), so they are charged together then:
    // a huge broadcast that does pass the bound fails before it is spelled out.
    // User-gate bodies charge their own calls as they go.
    SmallVec<std::uint64_t, 4> qubits(args.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i <= 1 && !charge(t.applications, i == 0 ? 1 : n - 1, kMaxApplications)) {
            too_many_applications();
        }
        for (std::size_t k = 0; k < args.size(); ++k) {
            qubits[k] = args[k].count == 1 ? args[k].first : args[k].first + i;
        }
        apply_one(circuit, call, t, params.span(), qubits.span(), depth);
    }
}

// A quantum argument of a measure or a reset: a Lower error cites the statement.
QRange resolve_at(const QArg& qarg, Tables& t, std::uint64_t line, std::uint64_t col) {
    try {
        return resolve_range(qarg, t, empty_env());
    } catch (QasmFailure& f) {
        raise(with_loc(std::move(f.error), line, col));
    }
}

void lower_measure(Circuit& circuit, const Stmt::Measure& m, Tables& t) {
    const QRange q = resolve_at(m.qarg, t, m.line, m.col);

    const std::string& cname = m.carg.name();
    const Register* creg = find_reg(t.cregs, cname);
    if (creg == nullptr) {
        t.name_missed = true;
        raise_lower(cat("at line ", m.line, ':', m.col, ": undefined creg/bit register ",
                        in_quotes(cname)));
    }
    QRange bits{creg->offset, creg->size};
    if (const auto* ix = std::get_if<CArg::Indexed>(&m.carg.v)) {
        if (ix->index >= creg->size) raise(QasmError::CbitOutOfRange{ix->index, creg->size});
        bits = {creg->offset + ix->index, 1};
    }

    if (q.count != bits.count) {
        raise_lower(cat("measure at line ", m.line, ':', m.col,
                        ": qubit/cbit broadcast size mismatch (", q.count, " vs ", bits.count, ')'));
    }
    if (!charge(t.applications, q.count, kMaxApplications)) too_many_applications();
    for (std::uint64_t k = 0; k < q.count; ++k) circuit.measure(q.first + k, bits.first + k);
}

void lower_reset(Circuit& circuit, const Stmt::Reset& r, Tables& t) {
    const QRange q = resolve_at(r.qarg, t, r.line, r.col);
    if (!charge(t.applications, q.count, kMaxApplications)) too_many_applications();
    for (std::uint64_t k = 0; k < q.count; ++k) circuit.reset(q.first + k);
}

void lower_if(Circuit& circuit, const Stmt::If& s, Tables& t) {
    const Register* found = find_reg(t.cregs, s.creg);
    if (found == nullptr) {
        t.name_missed = true;
        raise(QasmError::IfUndefinedCreg{s.creg, s.line, s.col});
    }
    const Register reg = *found;
    const std::uint64_t max = reg.size >= 64 ? std::numeric_limits<std::uint64_t>::max()
                                             : (std::uint64_t{1} << reg.size) - 1;
    if (s.value < 0 || static_cast<std::uint64_t>(s.value) > max) {
        raise(QasmError::IfValueOutOfRange{s.value, s.line, s.col, max});
    }
    const auto* call = s.body ? std::get_if<GateCall>(&s.body->v) : nullptr;
    if (call == nullptr) raise(QasmError::IfBodyNotOneGate{s.line, s.col, 0});

    const std::size_t before = circuit.instructions.size();
    lower_gate_call(circuit, *call, t, empty_env(), 0);
    const std::size_t added = circuit.instructions.size() - before;
    if (added != 1) raise(QasmError::IfBodyNotOneGate{s.line, s.col, added});

    check_condition_width(reg.size);
    std::vector<std::uint64_t> bits(reg.size);
    for (std::uint64_t k = 0; k < reg.size; ++k) bits[k] = reg.offset + k;
    circuit.c_if_last(std::move(bits), static_cast<std::uint64_t>(s.value));
}

// Pass 2 for one statement: its instructions.
[[gnu::always_inline]] inline void lower_stmt(Circuit& circuit, const Stmt& s, Tables& t) {
    if (const auto* call = std::get_if<GateCall>(&s.v)) {
        lower_gate_call(circuit, *call, t, empty_env(), 0);
    } else if (const auto* m = std::get_if<Stmt::Measure>(&s.v)) {
        lower_measure(circuit, *m, t);
    } else if (const auto* rs = std::get_if<Stmt::Reset>(&s.v)) {
        lower_reset(circuit, *rs, t);
    } else if (const auto* i = std::get_if<Stmt::If>(&s.v)) {
        lower_if(circuit, *i, t);
    } else if (const auto* u = std::get_if<Stmt::Unsupported>(&s.v)) {
        raise(QasmError::Unsupported{
            cat("OpenQASM 3.0 '", u->keyword, "' (dynamic circuits) at line ", u->line, ':', u->col),
            "v0.5"});
    }
}

void declare_register(RegisterTable& table, std::uint64_t& total, std::string& name,
                      std::uint64_t size, std::string_view kind, std::string_view count_word) {
    if (table.contains(name)) {
        raise_lower(cat("duplicate ", kind, " declaration ", in_quotes(name)));
    }
    if (size > std::numeric_limits<std::uint64_t>::max() - total) {
        raise_lower(cat(kind, " declaration ", in_quotes(name), " of size ", size, ": total ",
                        count_word, " count does not fit in 64 bits"));
    }
    table.emplace(std::move(name), Register{total, size});
    total += size;
}

// Position (from 1) of the last formal of each name, so that a name given
// twice keeps the value of its last position.
class Formals {
public:
    explicit Formals(const std::vector<std::string>& names) : names_(names) {
        if (names.size() > kLinear) {
            for (std::size_t k = 0; k < names.size(); ++k) map_.insert_or_assign(names[k], k + 1);
        }
    }
    std::uint64_t find(std::string_view name) const {
        if (names_.size() > kLinear) {
            auto it = map_.find(name);
            return it == map_.end() ? 0 : it->second;
        }
        for (std::size_t k = names_.size(); k-- > 0;) {
            if (names_[k] == name) return k + 1;
        }
        return 0;
    }

private:
    static constexpr std::size_t kLinear = 8;
    const std::vector<std::string>& names_;
    std::unordered_map<std::string_view, std::uint64_t> map_;
};

// Notes in the body of a kept definition which formal each name stands for,
// once, so that an application binds by position and looks no name up.
void bind_formals(GateDecl& decl) {
    const Formals params(decl.params);
    const Formals qubits(decl.qubits);
    for (GateCall& call : decl.body) {
        for (Expr& e : call.params) {
            for (std::size_t i = 0; i < e.size(); ++i) {
                if (e.form(i) == Expr::Form::Ident) e.set_slot(i, params.find(e.name(i)));
            }
        }
        call.formal_qargs = true;
        for (QArg& q : call.qargs) {
            q.formal = qubits.find(q.name());
            call.formal_qargs &= q.formal != 0 && std::holds_alternative<QArg::Reg>(q.v);
        }
        call.builtin = gates_lib::find_builtin(call.name);
    }
}

bool is_declaration(const Stmt& s) {
    return std::holds_alternative<Stmt::Include>(s.v) || std::holds_alternative<Stmt::QReg>(s.v) ||
           std::holds_alternative<Stmt::CReg>(s.v) || std::holds_alternative<GateDecl>(s.v) ||
           std::holds_alternative<Stmt::Opaque>(s.v);
}

// A long list of instructions is written once, front to back, into memory the
// system has not handed out yet: in pages of 4 KiB each first write is a fault
// (some 10 000 for 500 000 instructions), which costs more than the lowering.
constexpr std::size_t HUGE_PAGES_FROM_BYTES = std::size_t{4} << 20;

}  // namespace

QasmError with_loc(QasmError error, std::uint64_t line, std::uint64_t col) {
    if (auto* l = std::get_if<QasmError::Lower>(&error.v)) {
        l->msg = cat("at line ", line, ':', col, ": ", l->msg);
    }
    return error;
}

Res<std::vector<std::uint64_t>> resolve_qarg(const QArg& qarg, const RegisterTable& qregs) {
    using List = std::vector<std::uint64_t>;
    Tables t;
    t.qregs = qregs;
    QRange q;
    try {
        q = resolve_range(qarg, t, empty_env());
    } catch (QasmFailure& f) {
        return Res<List>::error(std::move(f.error));
    }
    if (q.count > kMaxApplications) {
        return Res<List>::error(QasmError::Lower{
            cat("register ", in_quotes(qarg.name()), " of ", q.count, " qubits is too large to expand")});
    }
    List list(q.count);
    for (std::uint64_t k = 0; k < q.count; ++k) list[k] = q.first + k;
    return list;
}

// What a statement lowered early changes, so that it can be undone when the
// statement must wait for a later declaration.
struct Lowering::Mark {
    std::size_t instructions;
    std::uint64_t n_cbits;
    double global_phase;
    std::uint64_t applications;
    std::uint64_t expr_nodes;
};

Lowering::Lowering() : circuit_(0) {}

// Pass 1 for one statement: the declarations, entered and kept.
void Lowering::declare(Stmt& s) {
    Tables& t = tables_;
    if (const auto* inc = std::get_if<Stmt::Include>(&s.v)) {
        if (inc->path != "qelib1.inc" && inc->path != "stdgates.inc") {
            raise(QasmError::Unsupported{
                cat("include of ", in_quotes(inc->path), " at line ", inc->line, ':', inc->col,
                    " not supported (only qelib1.inc / stdgates.inc)"),
                "v0.4+"});
        }
    } else if (auto* q = std::get_if<Stmt::QReg>(&s.v)) {
        declare_register(t.qregs, circuit_.n_qubits, q->name, q->size, "qreg/qubit", "qubit");
    } else if (auto* c = std::get_if<Stmt::CReg>(&s.v)) {
        declare_register(t.cregs, n_cbits_declared_, c->name, c->size, "creg/bit", "cbit");
    } else if (auto* g = std::get_if<GateDecl>(&s.v)) {
        if (t.gates.contains(g->name)) {
            raise_lower(cat("duplicate gate definition ", in_quotes(g->name)));
        }
        GateDecl& kept = gate_decls_.emplace_back(std::move(*g));
        bind_formals(kept);
        t.gates.emplace(kept.name, &kept);
    } else if (const auto* o = std::get_if<Stmt::Opaque>(&s.v)) {
        raise(QasmError::Unsupported{
            cat("opaque gate declaration ", in_quotes(o->name), " at line ", o->line, ':', o->col,
                " not supported"),
            "v0.5"});
    }
}

// A statement lowered now keeps its outcome whatever follows: later
// declarations only add names (a repeated one is an error of pass 1), so every
// lookup that succeeds finds the same entry at the end. A lookup that fails
// may not: then the statement's traces are undone, false is returned, and that
// statement and all after it wait for the end.
template <class Lower>
bool Lowering::lower_now(const Lower& lower) {
    const Mark mark{circuit_.instructions.size(), circuit_.n_cbits, circuit_.global_phase,
                    tables_.applications, tables_.expr_nodes};
    tables_.name_missed = false;
    try {
        lower();
    } catch (QasmFailure& f) {
        if (!tables_.name_missed) {
            held_.emplace(std::move(f.error));
            return true;
        }
        auto& list = circuit_.instructions;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(mark.instructions), list.end());
        circuit_.n_cbits = mark.n_cbits;
        circuit_.global_phase = mark.global_phase;
        tables_.applications = mark.applications;
        tables_.expr_nodes = mark.expr_nodes;
        putting_off_ = true;
        return false;
    } catch (PendingStop& p) {
        held_.emplace(std::move(p));
    }
    return true;
}

void Lowering::take(Stmt& s) {
    if (pass1_error_) return;  // only lexical and parse errors can still come first
    if (is_declaration(s)) {
        try {
            declare(s);
        } catch (QasmFailure& f) {
            pass1_error_.emplace(std::move(f.error));
        }
        return;
    }
    if (std::holds_alternative<Stmt::Barrier>(s.v) || held_) return;
    if (putting_off_ || !lower_now([&] { lower_stmt(circuit_, s, tables_); })) {
        later_.push_back(std::move(s));
    }
}

void Lowering::take(const CallView& call) {
    if (pass1_error_ || held_) return;
    if (putting_off_ || !lower_now([&] { lower_gate_call(circuit_, call, tables_, empty_env(), 0); })) {
        later_.push_back(owned(call));
    }
}

void Lowering::reserve_ahead(double share_read) {
    auto& list = circuit_.instructions;
    double want = 2.0 * static_cast<double>(list.size()) + 1024.0;
    if (share_read > 0.0 && share_read < 1.0 && list.size() >= 1024) {
        want = std::max(want, static_cast<double>(list.size()) / share_read * 1.1);
    }
    // Past the work bound no list grows further.
    want = std::min(want, static_cast<double>(kMaxApplications));
    if (want > static_cast<double>(list.capacity())) {
        list.reserve(static_cast<std::size_t>(want));
        const std::size_t bytes = list.capacity() * sizeof(vorn_simulator::Instruction);
        if (bytes >= HUGE_PAGES_FROM_BYTES) vorn_core::advise_huge_pages(list.data(), bytes);
    }
}

Res<Circuit> Lowering::finish() {
    if (pass1_error_) return Res<Circuit>::error(std::move(*pass1_error_));
    if (held_) {
        if (auto* e = std::get_if<QasmError>(&*held_)) return Res<Circuit>::error(std::move(*e));
        auto& p = std::get<PendingStop>(*held_);
        vorn_core::stop(std::move(p.message), p.where);
    }
    try {
        for (const Stmt& s : later_) lower_stmt(circuit_, s, tables_);
    } catch (QasmFailure& f) {
        return Res<Circuit>::error(std::move(f.error));
    } catch (PendingStop& p) {
        vorn_core::stop(std::move(p.message), p.where);
    }
    later_.clear();
    return std::move(circuit_);
}

Res<Circuit> lower_program(Program program) {
    Lowering lowering;
    for (Stmt& s : program.stmts) lowering.take(s);
    return lowering.finish();
}

}  // namespace vorn_qasm::lowering
