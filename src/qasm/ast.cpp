#include "qasm/ast.hpp"

#include <utility>

namespace vorn_qasm {
namespace {

// The node of `v` with the same payload but no children.
Expr::Variant shallow(const Expr::Variant& v) {
    struct Shallow {
        Expr::Variant operator()(const Expr::Int& x) const { return x; }
        Expr::Variant operator()(const Expr::Real& x) const { return x; }
        Expr::Variant operator()(const Expr::Pi& x) const { return x; }
        Expr::Variant operator()(const Expr::Ident& x) const { return x; }
        Expr::Variant operator()(const Expr::Neg&) const { return Expr::Neg{}; }
        Expr::Variant operator()(const Expr::Bin& x) const { return Expr::Bin{x.op, nullptr, nullptr}; }
        Expr::Variant operator()(const Expr::Call& x) const { return Expr::Call{x.func, nullptr}; }
    };
    return std::visit(Shallow{}, v);
}

// The left child of a Bin; nothing for other nodes.
std::unique_ptr<Expr>* first_slot(Expr& e) {
    if (auto* b = std::get_if<Expr::Bin>(&e.v)) {
        return &b->lhs;
    }
    return nullptr;
}

// The right child of a Bin, or the only child of a Neg or Call.
std::unique_ptr<Expr>* second_slot(Expr& e) {
    if (auto* b = std::get_if<Expr::Bin>(&e.v)) {
        return &b->rhs;
    }
    if (auto* n = std::get_if<Expr::Neg>(&e.v)) {
        return &n->operand;
    }
    if (auto* c = std::get_if<Expr::Call>(&e.v)) {
        return &c->arg;
    }
    return nullptr;
}

// Releases a tree of any shape in constant stack space by rotating left
// children onto the right spine; every node is deleted once it has no children.
void release(std::unique_ptr<Expr> cur) noexcept {
    while (cur) {
        std::unique_ptr<Expr>* first = first_slot(*cur);
        if (first != nullptr && *first) {
            std::unique_ptr<Expr> left = std::move(*first);
            if (std::unique_ptr<Expr>* ls = second_slot(*left)) {
                *first = std::move(*ls);
                *ls = std::move(cur);
                cur = std::move(left);
            } else {
                left.reset();  // a leaf
            }
        } else {
            std::unique_ptr<Expr> next;
            if (std::unique_ptr<Expr>* s = second_slot(*cur)) {
                next = std::move(*s);
            }
            cur.reset();
            cur = std::move(next);
        }
    }
}

using CopyWork = std::vector<std::pair<const Expr*, std::unique_ptr<Expr>*>>;

void push_children(const Expr& src, Expr& dst, CopyWork& work) {
    if (auto* b = std::get_if<Expr::Bin>(&src.v)) {
        auto& d = std::get<Expr::Bin>(dst.v);
        if (b->rhs) work.emplace_back(b->rhs.get(), &d.rhs);
        if (b->lhs) work.emplace_back(b->lhs.get(), &d.lhs);
    } else if (auto* n = std::get_if<Expr::Neg>(&src.v)) {
        if (n->operand) work.emplace_back(n->operand.get(), &std::get<Expr::Neg>(dst.v).operand);
    } else if (auto* c = std::get_if<Expr::Call>(&src.v)) {
        if (c->arg) work.emplace_back(c->arg.get(), &std::get<Expr::Call>(dst.v).arg);
    }
}

bool same_node(const Expr& a, const Expr& b) {
    if (a.v.index() != b.v.index()) {
        return false;
    }
    switch (a.v.index()) {
        case 0: return std::get<Expr::Int>(a.v).value == std::get<Expr::Int>(b.v).value;
        case 1: return std::get<Expr::Real>(a.v).value == std::get<Expr::Real>(b.v).value;
        case 2: return true;
        case 3: return std::get<Expr::Ident>(a.v).name == std::get<Expr::Ident>(b.v).name;
        case 4: return true;
        case 5: return std::get<Expr::Bin>(a.v).op == std::get<Expr::Bin>(b.v).op;
        case 6: return std::get<Expr::Call>(a.v).func == std::get<Expr::Call>(b.v).func;
        default: return false;
    }
}

}  // namespace

Expr::Expr(const Expr& other) : v(shallow(other.v)) {
    CopyWork work;
    push_children(other, *this, work);
    while (!work.empty()) {
        auto [src, slot] = work.back();
        work.pop_back();
        *slot = std::make_unique<Expr>(shallow(src->v));
        push_children(*src, **slot, work);
    }
}

Expr& Expr::operator=(const Expr& other) {
    if (this != &other) {
        Expr copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
    if (this != &other) {
        // Take the new value out first: `other` may live inside the old one.
        Variant taken = std::move(other.v);
        v = std::move(taken);
    }
    return *this;
}

Expr::~Expr() {
    if (std::unique_ptr<Expr>* f = first_slot(*this)) {
        release(std::move(*f));
    }
    if (std::unique_ptr<Expr>* s = second_slot(*this)) {
        release(std::move(*s));
    }
}

Expr Expr::neg(Expr operand) { return Neg{std::make_unique<Expr>(std::move(operand))}; }

Expr Expr::bin(BinOp op, Expr lhs, Expr rhs) {
    return Bin{op, std::make_unique<Expr>(std::move(lhs)), std::make_unique<Expr>(std::move(rhs))};
}

Expr Expr::call(Func func, Expr arg) { return Call{func, std::make_unique<Expr>(std::move(arg))}; }

bool operator==(const Expr& a, const Expr& b) {
    std::vector<std::pair<const Expr*, const Expr*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (!same_node(*x, *y)) {
            return false;
        }
        auto* sx = second_slot(const_cast<Expr&>(*x));
        auto* sy = second_slot(const_cast<Expr&>(*y));
        auto* fx = first_slot(const_cast<Expr&>(*x));
        auto* fy = first_slot(const_cast<Expr&>(*y));
        for (auto [cx, cy] : {std::pair{fx, fy}, std::pair{sx, sy}}) {
            if (cx == nullptr) {
                continue;  // same kind, so both lack this child
            }
            if (!*cx || !*cy) {
                if (static_cast<bool>(*cx) != static_cast<bool>(*cy)) {
                    return false;
                }
                continue;
            }
            work.emplace_back(cx->get(), cy->get());
        }
    }
    return true;
}

namespace ast {

const Expr& left_spine(const Expr& e, std::vector<const Expr::Bin*>& chain) {
    const Expr* cur = &e;
    while (auto* b = std::get_if<Expr::Bin>(&cur->v)) {
        if (!b->lhs) {
            break;
        }
        chain.push_back(b);
        cur = b->lhs.get();
    }
    return *cur;
}

}  // namespace ast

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
                after = std::move(j->body);
            }
            next = std::move(after);
        }
    }
}

}  // namespace vorn_qasm
