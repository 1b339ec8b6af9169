/*
 * Builds, joins and compares expressions stored as flat post-order lists, turns the parser's
 * borrowed gate calls into owned ones, and copies, compares and frees chains of nested ifs. Links
 * between nodes are list positions, so joining two expressions means shifting the second one's
 * left-operand indices and name offsets. If-chains are walked in loops, since recursion on a long
 * chain could exhaust the stack.
 */
#include "qasm/ast.hpp"

#include <bit>
#include <utility>

namespace vorn_qasm {

void Expr::push_int(std::int64_t v) {
    // The cast keeps the bits: -1 is stored as 2^64 - 1, and int_value reads back -1.
    nodes_.push_back(Node{Form::Int, 0, static_cast<std::uint64_t>(v), 0, 0});
}

void Expr::push_real(double v) {
    nodes_.push_back(Node{Form::Real, 0, std::bit_cast<std::uint64_t>(v), 0, 0});
}

void Expr::push_ident(std::string_view name) {
    // The offset is taken before the text is added: with names_ holding "ab", pushing "phi" stores
    // offset 2 and length 3.
    nodes_.push_back(Node{Form::Ident, 0, names_.size(), name.size(), 0});
    names_ += name;
}

// Copies the texts and expressions, so the result outlives the parser's buffers. The fields that
// lowering fills in keep their defaults.
GateCall owned(const CallView& call) {
    GateCall out;
    out.name = call.name;
    out.params.assign(call.params.begin(), call.params.end());
    out.qargs.reserve(call.qargs.size());
    for (const ArgView& a : call.qargs) {
        if (a.indexed) {
            out.qargs.emplace_back(QArg::Indexed{std::string(a.name), a.index});
        } else {
            out.qargs.emplace_back(QArg::Reg{std::string(a.name)});
        }
    }
    out.line = call.line;
    out.col = call.col;
    return out;
}

void Expr::append(const Expr& other) {
    const std::size_t base = nodes_.size();
    const std::size_t text = names_.size();
    nodes_.reserve(base + other.nodes_.size() + 1);
    for (Node n : other.nodes_) {
        if (n.form == Form::Ident) n.a += text;
        if (n.form == Form::Bin) n.b += base;
        nodes_.push_back(n);
    }
    names_ += other.names_;
}

Expr Expr::neg(Expr operand) {
    operand.push_neg();
    return operand;
}

Expr Expr::call(Func func, Expr arg) {
    arg.push_call(func);
    return arg;
}

Expr Expr::bin(BinOp op, Expr lhs, Expr rhs) {
    // Read before append moves the root; both operands must be non-empty. Joining [1] with [a, pi,
    // Mul(left 0)] gives [1, a, pi, Mul(left 1)], and an Add pushed last gets left 0.
    const std::size_t left = lhs.root();
    lhs.append(rhs);
    lhs.push_bin(op, left);
    return lhs;
}

// Slots are left out of the comparison, so lowering's notes don't affect equality.
bool operator==(const Expr& x, const Expr& y) {
    if (x.nodes_.size() != y.nodes_.size()) return false;
    for (std::size_t i = 0; i < x.nodes_.size(); ++i) {
        const Expr::Node& a = x.nodes_[i];
        const Expr::Node& b = y.nodes_[i];
        if (a.form != b.form || a.op != b.op) return false;
        switch (a.form) {
            case Expr::Form::Int:
                if (a.a != b.a) return false;
                break;
            case Expr::Form::Real:
                // Compared as doubles, not as bits: 0.0 equals -0.0, and a NaN differs even from
                // itself.
                if (x.real_value(i) != y.real_value(i)) return false;
                break;
            case Expr::Form::Ident:
                if (x.name(i) != y.name(i)) return false;
                break;
            case Expr::Form::Bin:
                // The right operand is the preceding node by layout, so the left index is the only
                // link to compare.
                if (a.b != b.b) return false;
                break;
            case Expr::Form::Pi:
            case Expr::Form::Neg:
            case Expr::Form::Call: break;
        }
    }
    return true;
}

Stmt::If::If(std::string creg, Stmt body, std::int64_t value, std::uint64_t line, std::uint64_t col)
    : creg(std::move(creg)),
      body(std::make_unique<Stmt>(std::move(body))),
      value(value),
      line(line),
      col(col) {}

// If-chains are copied in a loop rather than by recursion.
Stmt::If::If(const If& other)
    : creg(other.creg), value(other.value), line(other.line), col(other.col) {
    const Stmt* src = other.body.get();
    std::unique_ptr<Stmt>* slot = &body;
    while (src != nullptr) {
        if (auto* si = std::get_if<If>(&src->v)) {
            If shell;
            shell.creg = si->creg;
            shell.value = si->value;
            shell.line = si->line;
            shell.col = si->col;
            *slot = std::make_unique<Stmt>(std::move(shell));
            // The shell was stored without a body; slot now points at that empty body, where the
            // next link of the chain is hung.
            slot = &std::get<If>((*slot)->v).body;
            src = si->body.get();
        } else {
            *slot = std::make_unique<Stmt>(*src);
            src = nullptr;
        }
    }
}

Stmt::If& Stmt::If::operator=(const If& other) {
    if (this != &other) {
        // Copying first lets other be a link of this very chain, and leaves the target unchanged
        // if an allocation throws.
        If copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool operator==(const Stmt::If& a, const Stmt::If& b) {
    const Stmt::If* x = &a;
    const Stmt::If* y = &b;
    while (true) {
        if (x->creg != y->creg || x->value != y->value || x->line != y->line || x->col != y->col) {
            return false;
        }
        if (!x->body || !y->body) {
            return !x->body && !y->body;
        }
        auto* ix = std::get_if<Stmt::If>(&x->body->v);
        auto* iy = std::get_if<Stmt::If>(&y->body->v);
        if (ix == nullptr || iy == nullptr) {
            return *x->body == *y->body;  // not both ifs: the variant compares kinds
        }
        x = ix;
        y = iy;
    }
}

Stmt::~Stmt() {
    if (auto* i = std::get_if<If>(&v)) {
        std::unique_ptr<Stmt> next = std::move(i->body);
        while (next) {
            std::unique_ptr<Stmt> after;
            if (auto* j = std::get_if<If>(&next->v)) {
                // The body is taken out before its node is destroyed, so the nested ~Stmt finds
                // nothing to walk and the call depth stays constant.
                after = std::move(j->body);
            }
            next = std::move(after);
        }
    }
}

}  // namespace vorn_qasm
