#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

// An expression as written; nothing is folded.
//
// Shape of parser-made trees: long operator chains (a+b+c..., a*b*c...) lean
// left, so they are deep only through Bin::lhs. Every other step down the tree
// (into Bin::rhs, a Neg operand or a Call argument) is bounded by the parser's
// nesting bound, times a small factor. So a walk that loops down the lhs chain
// (see ast::left_spine) and recurses only into rhs, Neg and Call children has
// bounded depth. Copy, release and equality of Expr never recurse at all.
struct Expr {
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
    struct Neg {
        std::unique_ptr<Expr> operand;
    };
    struct Bin {
        BinOp op = BinOp::Add;
        std::unique_ptr<Expr> lhs;
        std::unique_ptr<Expr> rhs;
    };
    struct Call {
        Func func = Func::Sin;
        std::unique_ptr<Expr> arg;
    };

    using Variant = std::variant<Int, Real, Pi, Ident, Neg, Bin, Call>;
    Variant v;

    template <class V>
        requires std::is_constructible_v<Variant, V&&> &&
                 (!std::is_same_v<std::remove_cvref_t<V>, Expr>)
    Expr(V&& node) : v(std::forward<V>(node)) {}

    Expr(const Expr& other);  // deep copy
    Expr(Expr&&) noexcept = default;
    Expr& operator=(const Expr& other);
    Expr& operator=(Expr&& other) noexcept;
    ~Expr();  // releases any depth without recursion

    static Expr neg(Expr operand);
    static Expr bin(BinOp op, Expr lhs, Expr rhs);
    static Expr call(Func func, Expr arg);

    friend bool operator==(const Expr& a, const Expr& b);  // structural
};

namespace ast {

// Follows Bin::lhs from `e` while the node is a Bin: appends those Bin nodes to
// `chain`, outermost first, and returns the first node that is not a Bin (the
// leftmost operand). Evaluating that operand and then folding in the rhs of
// chain.back() down to chain.front() evaluates `e` left before right.
const Expr& left_spine(const Expr& e, std::vector<const Expr::Bin*>& chain);

}  // namespace ast

// An argument naming a register: the whole register (or, for qubits, a formal qubit
// inside a gate body), or one element of it. Quantum and classical arguments have
// the same shape but stay distinct types.
template <class Kind>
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

    RegisterArg(Reg r) : v(std::move(r)) {}
    RegisterArg(Indexed i) : v(std::move(i)) {}
    const std::string& name() const {
        return std::visit([](const auto& a) -> const std::string& { return a.name; }, v);
    }
    friend bool operator==(const RegisterArg&, const RegisterArg&) = default;
};

using QArg = RegisterArg<struct QuantumKind>;
using CArg = RegisterArg<struct ClassicalKind>;

struct GateCall {
    std::string name;            // as written
    std::vector<Expr> params;    // possibly none
    std::vector<QArg> qargs;     // possibly none; lowering judges the counts
    std::uint64_t line = 0;      // of the name token
    std::uint64_t col = 0;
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
