#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorn_qasm {

// Version of the OpenQASM header. Recorded by the parser; the exporter is told
// which one to write.
enum class QasmVersion : std::uint8_t { V2, V3 };

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Pow };
enum class Func : std::uint8_t { Sin, Cos, Tan, Exp, Ln, Sqrt };

// An expression as written; nothing is folded. A flat tree: the nodes live in
// one list in post-order (children before their parent, the root last), so a
// copy, a comparison and a release are those of a list, and evaluation is one
// pass over it. The only child of a Neg or a Call, and the right operand of a
// Bin, is the node just before it; a Bin keeps the index of its left operand.
class Expr {
public:
    enum class Form : std::uint8_t { Int, Real, Pi, Ident, Neg, Bin, Call };

    // Leaves, which convert to a one-node expression.
    struct Int {
        std::int64_t value = 0;
    };
    struct Real {
        double value = 0.0;
    };
    struct Pi {};
    struct Ident {
        std::string name;
    };

    struct Node {
        Form form = Form::Pi;
        std::uint8_t op = 0;     // BinOp of a Bin, Func of a Call
        std::uint64_t a = 0;     // Int and Real: the value's bits; Ident: offset of its name
        std::uint64_t b = 0;     // Ident: length of its name; Bin: index of the left operand
        std::uint64_t slot = 0;  // Ident: the binding lowering noted for it, from 1; 0 for none
    };

    Expr() = default;  // no node: to be filled by the push operations
    Expr(Int x) { push_int(x.value); }
    Expr(Real x) { push_real(x.value); }
    Expr(Pi) { push_pi(); }
    Expr(const Ident& x) { push_ident(x.name); }

    static Expr neg(Expr operand);
    static Expr bin(BinOp op, Expr lhs, Expr rhs);
    static Expr call(Func func, Expr arg);

    // Building in post-order, as the parser reads: operands first, then the node
    // that combines them. `lhs` is the root index of the left operand, whose
    // right neighbour subtree ends at the current last node.
    void clear() {
        nodes_.clear();
        names_.clear();
    }
    void push_int(std::int64_t v);
    void push_real(double v);
    void push_pi() { nodes_.push_back(Node{Form::Pi, 0, 0, 0, 0}); }
    void push_ident(std::string_view name);
    void push_neg() { nodes_.push_back(Node{Form::Neg, 0, 0, 0, 0}); }
    void push_call(Func f) { nodes_.push_back(Node{Form::Call, static_cast<std::uint8_t>(f), 0, 0, 0}); }
    void push_bin(BinOp op, std::size_t lhs) {
        nodes_.push_back(Node{Form::Bin, static_cast<std::uint8_t>(op), 0, lhs, 0});
    }

    bool empty() const { return nodes_.empty(); }
    std::size_t size() const { return nodes_.size(); }
    std::size_t root() const { return nodes_.size() - 1; }
    const std::vector<Node>& nodes() const { return nodes_; }
    Form form(std::size_t i) const { return nodes_[i].form; }
    std::int64_t int_value(std::size_t i) const { return static_cast<std::int64_t>(nodes_[i].a); }
    double real_value(std::size_t i) const { return std::bit_cast<double>(nodes_[i].a); }
    std::string_view name(std::size_t i) const {
        return std::string_view(names_).substr(nodes_[i].a, nodes_[i].b);
    }
    BinOp bin_op(std::size_t i) const { return static_cast<BinOp>(nodes_[i].op); }
    Func func(std::size_t i) const { return static_cast<Func>(nodes_[i].op); }
    std::size_t lhs(std::size_t i) const { return nodes_[i].b; }  // of a Bin
    std::size_t rhs(std::size_t i) const { return i - 1; }        // of a Bin
    std::size_t child(std::size_t i) const { return i - 1; }      // of a Neg or a Call
    std::uint64_t slot(std::size_t i) const { return nodes_[i].slot; }
    void set_slot(std::size_t i, std::uint64_t s) { nodes_[i].slot = s; }

    // Structural: the same nodes with the same values and names.
    friend bool operator==(const Expr& x, const Expr& y);

private:
    void append(const Expr& other);  // other's nodes after ours, indices shifted

    std::vector<Node> nodes_;
    std::string names_;  // identifier texts, back to back
};

// An argument naming a register: the whole register (or, for qubits, a formal qubit
// inside a gate body), or one element of it. Quantum and classical arguments have
// the same shape but stay distinct types.
template <class Bits>
struct RegisterArg {
    struct Reg {
        std::string name;
        friend bool operator==(const Reg&, const Reg&) = default;
    };
    struct Indexed {
        std::string name;
        std::uint64_t index = 0;
        friend bool operator==(const Indexed&, const Indexed&) = default;
    };
    std::variant<Reg, Indexed> v;
    // Inside a kept gate definition lowering notes here the formal qubit the
    // name stands for, from 1; 0 for none (a program register).
    std::uint64_t formal = 0;

    RegisterArg(Reg r) : v(std::move(r)) {}
    RegisterArg(Indexed i) : v(std::move(i)) {}
    const std::string& name() const {
        return std::visit([](const auto& a) -> const std::string& { return a.name; }, v);
    }
    friend bool operator==(const RegisterArg&, const RegisterArg&) = default;
};

using QArg = RegisterArg<struct QuantumBits>;
using CArg = RegisterArg<struct ClassicalBits>;

struct GateCall {
    std::string name;            // as written
    std::vector<Expr> params;    // possibly none
    std::vector<QArg> qargs;     // possibly none; lowering judges the counts
    std::uint64_t line = 0;      // of the name token
    std::uint64_t col = 0;
    // Inside a kept gate definition lowering notes here what the name stands
    // for, once known: the row of the built-in gate (from 1), or the user's
    // definition. Names only ever gain a meaning, so a note stays true.
    std::uint8_t builtin = 0;
    mutable const struct GateDecl* callee = nullptr;
    // Also noted there: every argument is a formal qubit, written without index.
    bool formal_qargs = false;
    friend bool operator==(const GateCall&, const GateCall&) = default;
};

struct GateDecl {
    std::string name;
    std::vector<std::string> params;  // formal parameter names, possibly none
    std::vector<std::string> qubits;  // formal qubit names, at least one
    std::vector<GateCall> body;       // barriers of the body are not kept
    std::uint64_t line = 0;           // of the `gate` keyword
    std::uint64_t col = 0;
    friend bool operator==(const GateDecl&, const GateDecl&) = default;
};

// A gate call among the program's statements as the parser hands it on: the
// names view the source text and the lists are the parser's, good until it
// reads on. No statement node is built for it; owned() makes one that keeps.
struct ArgView {
    std::string_view name;
    std::uint64_t index = 0;
    bool indexed = false;
};
struct CallView {
    std::string_view name;
    std::span<const Expr> params;
    std::span<const ArgView> qargs;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
};
GateCall owned(const CallView& call);

struct Stmt {
    struct Include {
        std::string path;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        friend bool operator==(const Include&, const Include&) = default;
    };
    struct QReg {
        std::string name;
        std::uint64_t size = 0;
        friend bool operator==(const QReg&, const QReg&) = default;
    };
    struct CReg {
        std::string name;
        std::uint64_t size = 0;
        friend bool operator==(const CReg&, const CReg&) = default;
    };
    using GateDecl = vorn_qasm::GateDecl;
    struct Opaque {
        std::string name;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        friend bool operator==(const Opaque&, const Opaque&) = default;
    };
    using GateCall = vorn_qasm::GateCall;
    struct Barrier {
        std::vector<QArg> qargs;  // may be empty
        friend bool operator==(const Barrier&, const Barrier&) = default;
    };
    struct Measure {
        QArg qarg;
        CArg carg;
        std::uint64_t line = 0;  // `measure` keyword, or first token of `c = measure q;`
        std::uint64_t col = 0;
        friend bool operator==(const Measure&, const Measure&) = default;
    };
    struct Reset {
        QArg qarg;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    struct If {
        std::string creg;
        std::unique_ptr<Stmt> body;  // never null in parser output
        std::int64_t value = 0;
        std::uint64_t line = 0;
        std::uint64_t col = 0;

        If() = default;
        If(std::string creg, Stmt body, std::int64_t value, std::uint64_t line, std::uint64_t col);
        If(const If& other);  // deep copy
        If(If&&) noexcept = default;
        If& operator=(const If& other);
        If& operator=(If&&) noexcept = default;
        ~If() = default;
        friend bool operator==(const If& a, const If& b);
    };
    struct Unsupported {
        std::string keyword;  // "else", "for", "while", "box" or "def"
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };

    using Variant = std::variant<Include, QReg, CReg, GateDecl, Opaque, GateCall, Barrier, Measure,
                                 Reset, If, Unsupported>;
    Variant v;

    template <class V>
        requires std::is_constructible_v<Variant, V&&> &&
                 (!std::is_same_v<std::remove_cvref_t<V>, Stmt>)
    Stmt(V&& node) : v(std::forward<V>(node)) {}

    Stmt(const Stmt&) = default;
    Stmt(Stmt&&) noexcept = default;
    Stmt& operator=(const Stmt&) = default;
    Stmt& operator=(Stmt&&) noexcept = default;
    ~Stmt();  // if-chains are released without recursion

    friend bool operator==(const Stmt&, const Stmt&) = default;
};

struct Program {
    std::vector<Stmt> stmts;  // in source order
    QasmVersion version = QasmVersion::V2;
    friend bool operator==(const Program&, const Program&) = default;
};

}  // namespace vorn_qasm
