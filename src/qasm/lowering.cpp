#include "qasm/lowering.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "core/numtext.hpp"
#include "core/stop.hpp"
#include "qasm/gates_lib.hpp"

namespace vorn_qasm::lowering {
namespace {

using vorn_core::Unit;
using vorn_core::write_quoted;
using vorn_core::write_uint;
using vorn_simulator::Circuit;

template <class T>
using Res = vorn_core::Result<T, QasmError>;

constexpr double kPi = 3.141592653589793;

// Top-level statements bind nothing; one empty set serves them all.
const Env& empty_env() {
    static const Env env;
    return env;
}

template <class T>
Res<T> fail(QasmError e) {
    return Res<T>::error(std::move(e));
}

QasmError lower(std::string msg) { return QasmError::Lower{std::move(msg)}; }

void write_pos(std::string& out, std::uint64_t line, std::uint64_t col) {
    write_uint(out, line);
    out += ':';
    write_uint(out, col);
}

QasmError undefined_qreg(std::string_view name) {
    std::string msg = "undefined qreg/qubit register ";
    write_quoted(msg, name);
    return lower(std::move(msg));
}

QasmError too_many_applications() {
    std::string msg = "program too large to lower: more than ";
    write_uint(msg, kMaxApplications);
    msg += " gate applications, measurements and resets";
    return lower(std::move(msg));
}

QasmError too_many_expr_nodes() {
    std::string msg = "program too large to lower: more than ";
    write_uint(msg, kMaxExprNodes);
    msg += " expression nodes evaluated";
    return lower(std::move(msg));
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

const Register* find_qreg(const RegisterTable& qregs, QregCache& cache, std::string_view name) {
    if (cache.reg != nullptr && cache.name == name) return cache.reg;
    auto it = qregs.find(name);
    if (it == qregs.end()) return nullptr;
    cache = {it->first, &it->second};
    return cache.reg;
}

Res<QRange> resolve_range(const QArg& qarg, const RegisterTable& qregs, QregCache& cache,
                          const Env& env) {
    if (const auto* r = std::get_if<QArg::Reg>(&qarg.v)) {
        if (!env.qubits.empty()) {
            if (const std::uint64_t* q = env.qubits.find(r->name)) return QRange{*q, 1};
        }
        const Register* reg = find_qreg(qregs, cache, r->name);
        if (reg == nullptr) return fail<QRange>(undefined_qreg(r->name));
        return QRange{reg->offset, reg->size};
    }
    const auto& ix = std::get<QArg::Indexed>(qarg.v);
    if (!env.qubits.empty() && env.qubits.find(ix.name) != nullptr) {
        std::string msg = "indexed qubit '";
        msg += ix.name;
        msg += '[';
        write_uint(msg, ix.index);
        msg += "]' inside gate body not allowed";
        return fail<QRange>(lower(std::move(msg)));
    }
    const Register* reg = find_qreg(qregs, cache, ix.name);
    if (reg == nullptr) return fail<QRange>(undefined_qreg(ix.name));
    if (ix.index >= reg->size) return fail<QRange>(QasmError::QubitOutOfRange{ix.index, reg->size});
    return QRange{reg->offset + ix.index, 1};
}

// A stack that lives in the frame for shallow expressions and spills to the heap
// for deep ones.
template <class T>
class SmallStack {
public:
    void push(const T& v) {
        if (n_ < inline_.size()) {
            inline_[n_] = v;
        } else {
            spill_.push_back(v);
        }
        ++n_;
    }
    T& top() { return n_ <= inline_.size() ? inline_[n_ - 1] : spill_.back(); }
    T pop() {
        T v = top();
        if (n_ > inline_.size()) spill_.pop_back();
        --n_;
        return v;
    }
    bool empty() const { return n_ == 0; }

private:
    std::array<T, 24> inline_;  // only entries below n_ are ever read
    std::vector<T> spill_;
    std::size_t n_ = 0;
};

// A list of a size fixed at construction, inline when short: gate calls have
// a few parameters and arguments, and lowering makes one set per call.
// Entries are left unset: the callers write each one before reading it.
template <class T, std::size_t N>
class SmallVec {
public:
    explicit SmallVec(std::size_t n) : n_(n) {
        if (n > N) heap_ = std::make_unique<T[]>(n);
    }
    T* data() { return n_ > N ? heap_.get() : inline_.data(); }
    const T* data() const { return n_ > N ? heap_.get() : inline_.data(); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    std::size_t size() const { return n_; }
    std::span<const T> span() const { return {data(), n_}; }

private:
    std::array<T, N> inline_;
    std::unique_ptr<T[]> heap_;
    std::size_t n_;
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

// Most parameters are small trees (pi/4, -pi/2, 2*t): plain recursion a few
// levels deep, counting nodes locally. Gives up (false) on a deeper tree or an
// unbound name; the general walk then does the work and reports any error.
constexpr int kShallowDepth = 6;

bool eval_shallow(const Expr& e, const Bindings<double>& params, int depth, double& out,
                  std::uint64_t& nodes) {
    ++nodes;
    switch (e.v.index()) {
        case 0: out = static_cast<double>(std::get<Expr::Int>(e.v).value); return true;
        case 1: out = std::get<Expr::Real>(e.v).value; return true;
        case 2: out = kPi; return true;
        case 3: {
            const double* x = params.find(std::get<Expr::Ident>(e.v).name);
            if (x == nullptr) return false;
            out = *x;
            return true;
        }
        default: break;
    }
    if (depth == kShallowDepth) return false;
    switch (e.v.index()) {
        case 4: {
            double a = 0.0;
            if (!eval_shallow(*std::get<Expr::Neg>(e.v).operand, params, depth + 1, a, nodes)) {
                return false;
            }
            out = -a;
            return true;
        }
        case 5: {
            const auto& b = std::get<Expr::Bin>(e.v);
            double l = 0.0, r = 0.0;
            if (!eval_shallow(*b.lhs, params, depth + 1, l, nodes)) return false;
            if (!eval_shallow(*b.rhs, params, depth + 1, r, nodes)) return false;
            out = apply_bin(b.op, l, r);
            return true;
        }
        case 6: {
            const auto& c = std::get<Expr::Call>(e.v);
            double a = 0.0;
            if (!eval_shallow(*c.arg, params, depth + 1, a, nodes)) return false;
            out = apply_func(c.func, a);
            return true;
        }
        default: return false;
    }
}

// Post-order walk with an explicit stack: no input depth reaches the C++ stack.
// Left operands are finished before right ones, so the first error met is the
// leftmost one.
Res<double> eval_counted(const Expr& root, const Bindings<double>& params, std::uint64_t& nodes) {
    struct Frame {
        const Expr* e;
        std::uint8_t stage;
    };
    // Charging the shallow walk's count at once fails exactly when charging
    // node by node would.
    {
        double value = 0.0;
        std::uint64_t counted = 0;
        if (eval_shallow(root, params, 0, value, counted)) {
            if (!charge(nodes, counted, kMaxExprNodes)) return fail<double>(too_many_expr_nodes());
            return value;
        }
    }
    SmallStack<Frame> frames;
    SmallStack<double> values;
    frames.push({&root, 0});
    while (!frames.empty()) {
        Frame& f = frames.top();
        const Expr::Variant& v = f.e->v;
        if (f.stage == 0 && !charge(nodes, 1, kMaxExprNodes)) return fail<double>(too_many_expr_nodes());
        switch (v.index()) {
            case 0:  // Int
                frames.pop();
                values.push(static_cast<double>(std::get<Expr::Int>(v).value));
                break;
            case 1:  // Real
                frames.pop();
                values.push(std::get<Expr::Real>(v).value);
                break;
            case 2:  // Pi
                frames.pop();
                values.push(kPi);
                break;
            case 3: {  // Ident
                const std::string& name = std::get<Expr::Ident>(v).name;
                const double* x = params.find(name);
                if (x == nullptr) {
                    std::string msg = "undefined parameter ";
                    write_quoted(msg, name);
                    msg += " in expression";
                    return fail<double>(lower(std::move(msg)));
                }
                frames.pop();
                values.push(*x);
                break;
            }
            case 4: {  // Neg
                const auto& n = std::get<Expr::Neg>(v);
                if (f.stage == 0) {
                    f.stage = 1;
                    frames.push({n.operand.get(), 0});
                } else {
                    frames.pop();
                    values.push(-values.pop());
                }
                break;
            }
            case 5: {  // Bin
                const auto& b = std::get<Expr::Bin>(v);
                if (f.stage == 0) {
                    f.stage = 1;
                    frames.push({b.lhs.get(), 0});
                } else if (f.stage == 1) {
                    f.stage = 2;
                    frames.push({b.rhs.get(), 0});
                } else {
                    const BinOp op = b.op;
                    frames.pop();
                    const double rhs = values.pop();
                    const double lhs = values.pop();
                    values.push(apply_bin(op, lhs, rhs));
                }
                break;
            }
            case 6: {  // Call
                const auto& c = std::get<Expr::Call>(v);
                if (f.stage == 0) {
                    f.stage = 1;
                    frames.push({c.arg.get(), 0});
                } else {
                    const Func fn = c.func;
                    frames.pop();
                    values.push(apply_func(fn, values.pop()));
                }
                break;
            }
            default:
                vorn_core::stop("lowering: unknown expression node");
        }
    }
    return values.pop();
}

[[noreturn]] void stop_empty_argument(const GateCall& call, std::size_t arg) {
    std::string msg = "lowering: gate '";
    msg += call.name;
    msg += "' at line ";
    write_pos(msg, call.line, call.col);
    msg += ": argument ";
    write_uint(msg, arg + 1);
    msg += " (";
    write_quoted(msg, call.qargs[arg].name());
    msg += ") is a quantum register of size 0";
    vorn_core::stop(std::move(msg));
}

// Circuit::c_if_last's own refusal, for registers too large to spell out as a list.
[[noreturn]] void stop_wide_condition(std::uint64_t size) {
    vorn_core::stop(vorn_simulator::condition_width_error("c_if_last", size));
}

Res<Unit> lower_measure(Circuit& circuit, const Stmt::Measure& m, Tables& t) {
    Res<QRange> qr = resolve_range(m.qarg, t.qregs, t.qreg_cache, empty_env());
    if (!qr) return fail<Unit>(with_loc(std::move(qr.error()), m.line, m.col));

    QRange bits;
    const std::string& cname = m.carg.name();
    auto it = t.cregs.find(cname);
    if (it == t.cregs.end()) {
        std::string msg = "at line ";
        write_pos(msg, m.line, m.col);
        msg += ": undefined creg/bit register ";
        write_quoted(msg, cname);
        return fail<Unit>(lower(std::move(msg)));
    }
    if (const auto* ix = std::get_if<CArg::Indexed>(&m.carg.v)) {
        if (ix->index >= it->second.size) {
            return fail<Unit>(QasmError::CbitOutOfRange{ix->index, it->second.size});
        }
        bits = {it->second.offset + ix->index, 1};
    } else {
        bits = {it->second.offset, it->second.size};
    }

    const QRange q = qr.value();
    if (q.count != bits.count) {
        std::string msg = "measure at line ";
        write_pos(msg, m.line, m.col);
        msg += ": qubit/cbit broadcast size mismatch (";
        write_uint(msg, q.count);
        msg += " vs ";
        write_uint(msg, bits.count);
        msg += ')';
        return fail<Unit>(lower(std::move(msg)));
    }
    if (!charge(t.applications, q.count, kMaxApplications)) return fail<Unit>(too_many_applications());
    for (std::uint64_t k = 0; k < q.count; ++k) circuit.measure(q.first + k, bits.first + k);
    return Unit{};
}

Res<Unit> lower_reset(Circuit& circuit, const Stmt::Reset& r, Tables& t) {
    Res<QRange> qr = resolve_range(r.qarg, t.qregs, t.qreg_cache, empty_env());
    if (!qr) return fail<Unit>(with_loc(std::move(qr.error()), r.line, r.col));
    const QRange q = qr.value();
    if (!charge(t.applications, q.count, kMaxApplications)) return fail<Unit>(too_many_applications());
    for (std::uint64_t k = 0; k < q.count; ++k) circuit.reset(q.first + k);
    return Unit{};
}

Res<Unit> lower_if(Circuit& circuit, const Stmt::If& s, Tables& t) {
    auto it = t.cregs.find(s.creg);
    if (it == t.cregs.end()) return fail<Unit>(QasmError::IfUndefinedCreg{s.creg, s.line, s.col});
    const Register reg = it->second;
    const std::uint64_t max = reg.size >= 64 ? std::numeric_limits<std::uint64_t>::max()
                                             : (std::uint64_t{1} << reg.size) - 1;
    if (s.value < 0 || static_cast<std::uint64_t>(s.value) > max) {
        return fail<Unit>(QasmError::IfValueOutOfRange{s.value, s.line, s.col, max});
    }
    const auto* call = s.body ? std::get_if<GateCall>(&s.body->v) : nullptr;
    if (call == nullptr) return fail<Unit>(QasmError::IfBodyNotOneGate{s.line, s.col, 0});

    const std::size_t before = circuit.instructions.size();
    Res<Unit> r = lower_gate_call(circuit, *call, t, empty_env(), 0);
    if (!r) return r;
    const std::size_t added = circuit.instructions.size() - before;
    if (added != 1) return fail<Unit>(QasmError::IfBodyNotOneGate{s.line, s.col, added});

    // Widths other than 1..64 stop in c_if_last; the list is only ever spelled
    // out when it is small enough to allocate.
    if (reg.size > 4096) stop_wide_condition(reg.size);
    std::vector<std::uint64_t> bits(reg.size);
    for (std::uint64_t k = 0; k < reg.size; ++k) bits[k] = reg.offset + k;
    circuit.c_if_last(std::move(bits), static_cast<std::uint64_t>(s.value));
    return Unit{};
}

Res<Unit> expand_user_gate(Circuit& circuit, const GateCall& call, Tables& t,
                           std::span<const double> params,
                           std::span<const std::uint64_t> qubits, std::uint64_t depth) {
    auto it = t.gates.find(call.name);
    if (it == t.gates.end()) return fail<Unit>(QasmError::UnknownGate{call.name, call.line, call.col});
    const GateDecl& decl = *it->second;
    if (params.size() != decl.params.size()) {
        std::string msg = "gate ";
        write_quoted(msg, decl.name);
        msg += " expected ";
        write_uint(msg, decl.params.size());
        msg += " parameters, got ";
        write_uint(msg, params.size());
        return fail<Unit>(lower(std::move(msg)));
    }
    if (qubits.size() != decl.qubits.size()) {
        return fail<Unit>(QasmError::GateQubitCount{decl.name, decl.line, decl.col,
                                                    decl.qubits.size(), qubits.size()});
    }
    Env env;
    for (std::size_t k = 0; k < params.size(); ++k) env.params.bind(decl.params[k], params[k]);
    for (std::size_t k = 0; k < qubits.size(); ++k) env.qubits.bind(decl.qubits[k], qubits[k]);
    for (const GateCall& inner : decl.body) {
        Res<Unit> r = lower_gate_call(circuit, inner, t, env, depth + 1);
        if (!r) return r;
    }
    return Unit{};
}

}  // namespace

QasmError with_loc(QasmError error, std::uint64_t line, std::uint64_t col) {
    if (auto* l = std::get_if<QasmError::Lower>(&error.v)) {
        std::string msg = "at line ";
        write_pos(msg, line, col);
        msg += ": ";
        msg += l->msg;
        l->msg = std::move(msg);
    }
    return error;
}

Res<double> eval_expr(const Expr& expr, const Bindings<double>& params) {
    std::uint64_t nodes = 0;
    return eval_counted(expr, params, nodes);
}

Res<std::vector<std::uint64_t>> resolve_qarg_in_env(const QArg& qarg, const RegisterTable& qregs,
                                                    const Env& env) {
    using List = std::vector<std::uint64_t>;
    QregCache cache;
    Res<QRange> r = resolve_range(qarg, qregs, cache, env);
    if (!r) return fail<List>(std::move(r.error()));
    const QRange q = r.value();
    if (q.count > kMaxApplications) {
        std::string msg = "register ";
        write_quoted(msg, qarg.name());
        msg += " of ";
        write_uint(msg, q.count);
        msg += " qubits is too large to expand";
        return fail<List>(lower(std::move(msg)));
    }
    List list(q.count);
    for (std::uint64_t k = 0; k < q.count; ++k) list[k] = q.first + k;
    return list;
}

Res<std::vector<std::uint64_t>> resolve_qarg(const QArg& qarg, const RegisterTable& qregs) {
    return resolve_qarg_in_env(qarg, qregs, empty_env());
}

Res<Unit> lower_gate_call(Circuit& circuit, const GateCall& call, Tables& t, const Env& env,
                          std::uint64_t depth) {
    if (depth > kRecursionLimit) {
        return fail<Unit>(QasmError::RecursionLimit{call.name, kRecursionLimit});
    }

    SmallVec<double, 4> params(call.params.size());
    for (std::size_t k = 0; k < call.params.size(); ++k) {
        Res<double> v = eval_counted(call.params[k], env.params, t.expr_nodes);
        if (!v) return fail<Unit>(std::move(v.error()));
        params[k] = v.value();
    }

    SmallVec<QRange, 4> args(call.qargs.size());
    for (std::size_t k = 0; k < call.qargs.size(); ++k) {
        Res<QRange> r = resolve_range(call.qargs[k], t.qregs, t.qreg_cache, env);
        if (!r) return fail<Unit>(std::move(r.error()));
        args[k] = r.value();
    }

    std::uint64_t n = 1;
    for (const QRange& a : args.span()) {
        if (a.count <= 1) continue;
        if (n < 2) {
            n = a.count;
        } else if (a.count != n) {
            std::string msg = "gate '";
            msg += call.name;
            msg += "' at line ";
            write_pos(msg, call.line, call.col);
            msg += ": broadcast size mismatch (";
            write_uint(msg, n);
            msg += " vs ";
            write_uint(msg, a.count);
            msg += ')';
            return fail<Unit>(lower(std::move(msg)));
        }
    }
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (args[k].count == 0) stop_empty_argument(call, k);
    }

    // The first application is charged and done on its own, so its errors come
    // before the bound's. The others of the broadcast cannot fail where it did
    // not (same name, parameters and counts), so they are charged together then:
    // a huge broadcast that does pass the bound fails before it is spelled out.
    // User-gate bodies charge their own calls as they go.
    SmallVec<std::uint64_t, 4> qubits(args.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i <= 1 && !charge(t.applications, i == 0 ? 1 : n - 1, kMaxApplications)) {
            return fail<Unit>(too_many_applications());
        }
        for (std::size_t k = 0; k < args.size(); ++k) {
            qubits[k] = args[k].count == 1 ? args[k].first : args[k].first + i;
        }
        Res<bool> done = gates_lib::apply_named_gate(circuit, call.name, params.span(),
                                                     qubits.span(), call.line, call.col);
        if (!done) return fail<Unit>(std::move(done.error()));
        if (done.value()) continue;
        Res<Unit> r = expand_user_gate(circuit, call, t, params.span(), qubits.span(), depth);
        if (!r) return r;
    }
    return Unit{};
}

namespace {

Res<Unit> declare_register(RegisterTable& table, std::uint64_t& total, const std::string& name,
                           std::uint64_t size, std::string_view kind, std::string_view count_word) {
    if (table.contains(name)) {
        std::string msg = "duplicate ";
        msg += kind;
        msg += " declaration ";
        write_quoted(msg, name);
        return fail<Unit>(lower(std::move(msg)));
    }
    if (size > std::numeric_limits<std::uint64_t>::max() - total) {
        std::string msg(kind);
        msg += " declaration ";
        write_quoted(msg, name);
        msg += " of size ";
        write_uint(msg, size);
        msg += ": total ";
        msg += count_word;
        msg += " count does not fit in 64 bits";
        return fail<Unit>(lower(std::move(msg)));
    }
    table.emplace(name, Register{total, size});
    total += size;
    return Unit{};
}

// Pass 1 for one statement: the declarations. `s` must outlive the tables.
Res<Unit> declare_stmt(const Stmt& s, Tables& t, std::uint64_t& n_qubits, std::uint64_t& n_cbits) {
    if (const auto* inc = std::get_if<Stmt::Include>(&s.v)) {
        if (inc->path != "qelib1.inc" && inc->path != "stdgates.inc") {
            std::string f = "include of ";
            write_quoted(f, inc->path);
            f += " at line ";
            write_pos(f, inc->line, inc->col);
            f += " not supported (only qelib1.inc / stdgates.inc)";
            return fail<Unit>(QasmError::Unsupported{std::move(f), "v0.4+"});
        }
    } else if (const auto* q = std::get_if<Stmt::QReg>(&s.v)) {
        return declare_register(t.qregs, n_qubits, q->name, q->size, "qreg/qubit", "qubit");
    } else if (const auto* c = std::get_if<Stmt::CReg>(&s.v)) {
        return declare_register(t.cregs, n_cbits, c->name, c->size, "creg/bit", "cbit");
    } else if (const auto* g = std::get_if<GateDecl>(&s.v)) {
        if (t.gates.contains(g->name)) {
            std::string msg = "duplicate gate definition ";
            write_quoted(msg, g->name);
            return fail<Unit>(lower(std::move(msg)));
        }
        t.gates.emplace(g->name, g);
    } else if (const auto* o = std::get_if<Stmt::Opaque>(&s.v)) {
        std::string f = "opaque gate declaration ";
        write_quoted(f, o->name);
        f += " at line ";
        write_pos(f, o->line, o->col);
        f += " not supported";
        return fail<Unit>(QasmError::Unsupported{std::move(f), "v0.5"});
    }
    return Unit{};
}

// Pass 2 for one statement: its instructions.
Res<Unit> lower_stmt(Circuit& circuit, const Stmt& s, Tables& t) {
    if (const auto* call = std::get_if<GateCall>(&s.v)) {
        return lower_gate_call(circuit, *call, t, empty_env(), 0);
    }
    if (const auto* m = std::get_if<Stmt::Measure>(&s.v)) return lower_measure(circuit, *m, t);
    if (const auto* rs = std::get_if<Stmt::Reset>(&s.v)) return lower_reset(circuit, *rs, t);
    if (const auto* i = std::get_if<Stmt::If>(&s.v)) return lower_if(circuit, *i, t);
    if (const auto* u = std::get_if<Stmt::Unsupported>(&s.v)) {
        std::string f = "OpenQASM 3.0 '";
        f += u->keyword;
        f += "' (dynamic circuits) at line ";
        write_pos(f, u->line, u->col);
        return fail<Unit>(QasmError::Unsupported{std::move(f), "v0.5"});
    }
    return Unit{};
}

bool is_declaration(const Stmt& s) {
    return std::holds_alternative<Stmt::Include>(s.v) || std::holds_alternative<Stmt::QReg>(s.v) ||
           std::holds_alternative<Stmt::CReg>(s.v) || std::holds_alternative<GateDecl>(s.v) ||
           std::holds_alternative<Stmt::Opaque>(s.v);
}

}  // namespace

Res<Circuit> lower_program(Program program) {
    Tables t;
    std::uint64_t n_qubits = 0;
    std::uint64_t n_cbits = 0;
    for (const Stmt& s : program.stmts) {
        Res<Unit> r = declare_stmt(s, t, n_qubits, n_cbits);
        if (!r) return fail<Circuit>(std::move(r.error()));
    }

    Circuit circuit(n_qubits);
    // Most statements append one instruction: growing the list once saves the
    // copies of a doubling vector on large files.
    circuit.instructions.reserve(program.stmts.size());
    for (const Stmt& s : program.stmts) {
        Res<Unit> r = lower_stmt(circuit, s, t);
        if (!r) return fail<Circuit>(std::move(r.error()));
    }
    return circuit;
}

Streaming::Streaming() : tables_(std::make_unique<Tables>()), circuit_(0) {}
Streaming::~Streaming() = default;

// Declarations are kept (the tables view their names); everything else is
// lowered at once and may then be dropped. A statement is lowered early only
// where the outcome cannot depend on anything after it: its lookups find
// the same entries then as after the whole first pass, since later
// declarations only add names (a repeated one fails the program), and it
// cannot stop, since stopping would preempt an error further on.
bool Streaming::take(Stmt& s) {
    if (!ok_) return false;
    Tables& t = *tables_;
    if (is_declaration(s)) {
        if (const auto* q = std::get_if<Stmt::QReg>(&s.v); q != nullptr && q->size == 0) {
            return ok_ = false;  // arguments of size 0 stop in lowering
        }
        const Stmt& kept = decls_.emplace_back(std::move(s));
        if (!declare_stmt(kept, t, n_qubits_, n_cbits_)) return ok_ = false;
        circuit_.n_qubits = n_qubits_;
        return true;
    }
    if (const auto* i = std::get_if<Stmt::If>(&s.v)) {
        auto it = t.cregs.find(i->creg);
        // Other widths stop when the condition is attached.
        if (it == t.cregs.end() || it->second.size == 0 || it->second.size > 64) return ok_ = false;
    }
    if (!lower_stmt(circuit_, s, t)) return ok_ = false;
    return true;
}

Circuit Streaming::finish() && {
    circuit_.n_qubits = n_qubits_;
    return std::move(circuit_);
}

}  // namespace vorn_qasm::lowering
