/*
 * Reads OPENQASM tokens by recursive descent and builds statement nodes, with expressions stored
 * in post-order. Tokens pass through a small window that is refilled from a lexer or a ready list,
 * and the grammar methods decide by the current token, throwing QasmFailure at the first mismatch.
 * header() has to run first, because it fills the window; after it, next_statement() hands out one
 * of two reused slots, so a result must be used or moved away before the next call. Nested
 * expressions and ifs share one depth counter. parse_program() runs the whole sequence and turns a
 * throw into an error result.
 */
#include "qasm/parser.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/numtext.hpp"

namespace vorn_qasm {
namespace {

// A short name into a string that already holds one: the general assign
// weighs overlap and growth, which these never need.
void set_name(std::string& out, std::string_view name) {
    // Within the capacity, resize() does not reallocate, so the bytes can be written straight into
    // the old storage; a longer name takes the general path.
    if (name.size() <= out.capacity()) {
        out.resize(name.size());
        char* d = out.data();
        for (std::size_t i = 0; i < name.size(); ++i) d[i] = name[i];  // names are short
    } else {
        out.assign(name);
    }
}

// Writes a parsed argument into an existing one, keeping the storage of its name.
template <class A>
void assign_arg(A& a, std::string_view name, bool indexed, std::uint64_t index) {
    // Storage survives only when the old argument is of the same kind. Going from `q[1]` to `q`,
    // or back, replaces the alternative and builds a new string.
    if (indexed) {
        if (auto* ix = std::get_if<typename A::Indexed>(&a.v)) {
            set_name(ix->name, name);
            ix->index = index;
        } else {
            a.v.template emplace<typename A::Indexed>(typename A::Indexed{std::string(name), index});
        }
    } else if (auto* r = std::get_if<typename A::Reg>(&a.v)) {
        set_name(r->name, name);
    } else {
        a.v.template emplace<typename A::Reg>(typename A::Reg{std::string(name)});
    }
}

}  // namespace

// The first tokens are pulled by header(), inside the entries that catch.
Parser::Parser(Lexer& lexer) : lexer_(&lexer) {}

// The list is made to end in Eof, which the reading loops rely on to stop. An added Eof takes the
// position of the last token, or 1:1 for an empty list, so that an error at the end still has a
// place to point to.
Parser::Parser(std::vector<Token> tokens) : list_(std::move(tokens)) {
    if (list_.empty()) {
        list_.push_back(Token{Tok(Tok::Eof), 1, 1});
    } else if (list_.back().tok.kind != Tok::Eof) {
        const Token last = list_.back();
        list_.push_back(Token{Tok(Tok::Eof), last.line, last.col});
    }
}

// Moves the unread tokens to the front and fills the room behind them. With at_ = 6 and end_ = 8,
// two tokens move to slots 0 and 1 and new ones start at slot 2. Copying upwards is sound because
// the target index never passes the source index.
void Parser::refill() {
    std::size_t kept = 0;
    for (std::size_t i = at_; i < end_; ++i) window_[kept++] = window_[i];
    at_ = 0;
    end_ = kept;
    if (end_ > 0 && window_[end_ - 1].tok.kind == Tok::Eof) return;  // nothing follows
    if (lexer_ != nullptr) {
        end_ += lexer_->fill(window_ + end_, kWindow - end_);
        return;
    }
    while (end_ < kWindow && list_next_ < list_.size()) {
        window_[end_++] = list_[list_next_];
        // Entries of the list behind its first Eof never reach the window: the loop stops here,
        // and the next refill returns early while that Eof is the last token held.
        if (list_[list_next_++].tok.kind == Tok::Eof) break;
    }
}

// Needs at least one token in the window, as it looks at the last one. Keeping Eof current means
// that a loop may go on advancing and will still see the end.
void Parser::step_past_window() {
    if (window_[end_ - 1].tok.kind == Tok::Eof) {
        at_ = end_ - 1;  // the Eof stays current
        return;
    }
    refill();
}

// The error takes the position of the current token, so a caller must fail before it advances past
// the token it complains about.
void Parser::fail(std::string msg) const {
    throw QasmFailure{QasmError::Parse{std::move(msg), cur().line, cur().col}};
}

void Parser::fail_got(std::string_view before, std::string_view after) const {
    std::string msg(before);
    record_text(msg, cur().tok);
    msg += after;
    fail(std::move(msg));
}

// The two parts are joined without a separator; a space between them has to come with one of them.
void Parser::fail_expected(std::string_view description, std::string_view what) const {
    std::string before = "expected ";
    before += description;
    before += what;
    before += ", got ";
    fail_got(before, "");
}

// The limit is tested before the count goes up, so a refused level leaves depth_ as it was and
// needs no undoing.
void Parser::enter() {
    if (depth_ >= max_nesting) {
        std::string msg = "nesting too deep (limit ";
        vorn_core::write_uint(msg, max_nesting);
        msg += ')';
        fail(std::move(msg));
    }
    ++depth_;
}

// Gives back the level taken by enter(), on return and on a throw alike. It must be created after
// enter() has succeeded; otherwise the count would drop for a level that was never taken.
struct Parser::Level {
    std::size_t& depth;
    ~Level() { --depth; }
};

// A register name with an optional [index]; in line, as it runs once per argument.
[[gnu::always_inline]] inline ArgView Parser::arg(std::string_view reg_description,
                                                 std::string_view index_description) {
    // The name is only a view here; qarg() and carg() copy it into a string for nodes that outlive
    // the token.
    ArgView a;
    a.name = ident(reg_description);
    if (!is(Tok::LBracket)) return a;
    advance();
    a.index = size(index_description);
    a.indexed = true;
    expect(Tok::RBracket, "']'");
    return a;
}

QArg Parser::qarg() {
    const ArgView a = arg("qarg register", "qarg index");
    if (a.indexed) return QArg::Indexed{std::string(a.name), a.index};
    return QArg::Reg{std::string(a.name)};
}

CArg Parser::carg() {
    const ArgView a = arg("carg register", "carg index");
    if (a.indexed) return CArg::Indexed{std::string(a.name), a.index};
    return CArg::Reg{std::string(a.name)};
}

// The lists of the view are the parser's own, overwritten call after call, so
// that reading a call allocates nothing once they have grown.
CallView Parser::call_view() {
    CallView call;
    call.line = cur().line;
    call.col = cur().col;
    call.name = ident("gate name");
    std::size_t n_params = 0;
    if (is(Tok::LParen)) {
        advance();
        if (!is(Tok::RParen)) {
            while (true) {
                // Slots are added only when the list is too short, and leftovers stay behind. If
                // the last call had three parameters and this one has one, slot 0 is cleared and
                // rewritten, while slots 1 and 2 keep old expressions that the span below leaves
                // out.
                if (n_params == view_params_.size()) view_params_.emplace_back();
                Expr& e = view_params_[n_params++];
                e.clear();
                expr(e);
                if (!is(Tok::Comma)) break;
                advance();
            }
        }
        expect(Tok::RParen, "')'");
    }
    std::size_t n_qargs = 0;
    // A call with no arguments at all is accepted and yields an empty span. After a comma another
    // argument is required, so `x a,;` fails.
    if (!is(Tok::Semicolon)) {
        while (true) {
            const ArgView a = arg("qarg register", "qarg index");
            if (n_qargs == view_args_.size()) {
                view_args_.push_back(a);
            } else {
                view_args_[n_qargs] = a;
            }
            ++n_qargs;
            if (!is(Tok::Comma)) break;
            advance();
        }
    }
    expect(Tok::Semicolon, "';'");
    // The spans are taken last, since growing a list may move its storage. They hold until the
    // next call_view(), which overwrites the same lists.
    call.params = std::span<const Expr>(view_params_.data(), n_params);
    call.qargs = std::span<const ArgView>(view_args_.data(), n_qargs);
    return call;
}

// A call kept as a node. Entries already in the call's lists are overwritten
// in place, so that a call reused line after line keeps its storage.
void Parser::gate_call(GateCall& call) {
    const CallView v = call_view();
    call.line = v.line;
    call.col = v.col;
    set_name(call.name, v.name);
    call.params.resize(v.params.size());
    for (std::size_t k = 0; k < v.params.size(); ++k) call.params[k] = v.params[k];
    // Surplus arguments are cut first, so that the loop only overwrites or appends. From three
    // arguments to two, the third is erased and two are overwritten; from two to three, two are
    // overwritten and one is added.
    if (v.qargs.size() < call.qargs.size()) {
        call.qargs.erase(call.qargs.begin() + static_cast<std::ptrdiff_t>(v.qargs.size()),
                         call.qargs.end());
    }
    for (std::size_t k = 0; k < v.qargs.size(); ++k) {
        const ArgView& a = v.qargs[k];
        if (k < call.qargs.size()) {
            assign_arg(call.qargs[k], a.name, a.indexed, a.index);
        } else if (a.indexed) {
            call.qargs.emplace_back(QArg::Indexed{std::string(a.name), a.index});
        } else {
            call.qargs.emplace_back(QArg::Reg{std::string(a.name)});
        }
    }
}

// `c[0] = measure q[0];` yields the same node as `measure q[0] -> c[0];`. Only the noted position
// differs: here it is that of the classical register, there that of the keyword.
Stmt Parser::measure_assign() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    CArg c = carg();
    expect(Tok::Eq, "'='");
    expect(Tok::Measure, "'measure'");
    QArg q = qarg();
    expect(Tok::Semicolon, "';'");
    return Stmt::Measure{std::move(q), std::move(c), line, col};
}

Stmt Parser::include() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    if (!is(Tok::Str)) fail_got("expected string after 'include', got ", "");
    // Copied while the string is still the current token, because advancing may refill the window
    // over it. Only the path is recorded; nothing is opened here.
    std::string path(cur().tok.text());
    advance();
    expect(Tok::Semicolon, "';' after include");
    return Stmt::Include{std::move(path), line, col};
}

// qreg name[size]; and creg name[size];
Stmt Parser::register_decl() {
    // Has to be noted before advance(), as the keyword is no longer current afterwards.
    const bool quantum = is(Tok::Qreg);
    advance();
    std::string name(ident(quantum ? "qreg name" : "creg name"));
    expect(Tok::LBracket, "'['");
    const std::uint64_t n = size(quantum ? "qreg size" : "creg size");
    expect(Tok::RBracket, "']'");
    expect(Tok::Semicolon, "';'");
    if (quantum) return Stmt::QReg{std::move(name), n};
    return Stmt::CReg{std::move(name), n};
}

// qubit[size] name; and bit[size] name; the size defaults to 1.
Stmt Parser::bit_decl() {
    // The result is the same node that qreg and creg give: `qubit[4] q;` equals `qreg q[4];`, and
    // `qubit q;` is a register of size 1. Later stages therefore see one form only.
    const bool quantum = is(Tok::Qubit);
    advance();
    std::uint64_t n = 1;
    if (is(Tok::LBracket)) {
        advance();
        n = size(quantum ? "qubit size" : "bit size");
        expect(Tok::RBracket, "']'");
    }
    std::string name(ident(quantum ? "qubit name" : "bit name"));
    expect(Tok::Semicolon, "';'");
    if (quantum) return Stmt::QReg{std::move(name), n};
    return Stmt::CReg{std::move(name), n};
}

Stmt Parser::gate_decl() {
    GateDecl decl;
    decl.line = cur().line;
    decl.col = cur().col;
    advance();  // `gate`
    decl.name = ident("gate name");
    if (is(Tok::LParen)) {
        advance();
        if (!is(Tok::RParen)) {
            while (true) {
                decl.params.emplace_back(ident("gate param"));
                if (!is(Tok::Comma)) break;
                advance();
            }
        }
        expect(Tok::RParen, "')'");
    }
    // Unlike the parameters, which may be missing or an empty `()`, at least one qubit name is
    // required: `gate g { }` fails at the brace.
    while (true) {
        decl.qubits.emplace_back(ident("gate qubit"));
        if (!is(Tok::Comma)) break;
        advance();
    }
    expect(Tok::LBrace, "'{'");
    while (true) {
        if (is(Tok::Ident)) {
            gate_call(decl.body.emplace_back());
        } else if (is(Tok::Barrier)) {
            barrier();  // leaves no trace in the body
        } else if (is(Tok::RBrace) || is(Tok::Eof)) {
            // At Eof this throws the error for the missing brace, so the break is reached only
            // after a real '}'.
            expect(Tok::RBrace, "'}'");
            break;
        } else {
            fail_got("expected gate call inside gate definition body, got ", "");
        }
    }
    return decl;
}

Stmt Parser::opaque() {
    Stmt::Opaque op;
    op.line = cur().line;
    op.col = cur().col;
    advance();  // `opaque`
    op.name = ident("opaque name");
    // The rest of the declaration is not read, braces included.
    while (!is(Tok::Semicolon) && !is(Tok::Eof)) advance();
    // The skip above also stops at Eof, where advancing makes no progress; in that case this line
    // reports the missing semicolon.
    expect(Tok::Semicolon, "';'");
    return op;
}

Stmt Parser::barrier() {
    advance();  // `barrier`
    Stmt::Barrier b;
    // A bare `barrier;` is valid and gives an empty argument list.
    if (!is(Tok::Semicolon)) {
        while (true) {
            b.qargs.push_back(qarg());
            if (!is(Tok::Comma)) break;
            advance();
        }
    }
    expect(Tok::Semicolon, "';'");
    return b;
}

Stmt Parser::measure_arrow() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    QArg q = qarg();
    expect(Tok::Arrow, "'->'");
    CArg c = carg();
    expect(Tok::Semicolon, "';'");
    return Stmt::Measure{std::move(q), std::move(c), line, col};
}

Stmt Parser::reset() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    QArg q = qarg();
    expect(Tok::Semicolon, "';'");
    return Stmt::Reset{std::move(q), line, col};
}

// A chain of ifs (`if (a == 1) if (b == 0) x q;`) is read in a loop, the body
// once at its end; each if still takes one nesting level.
Stmt Parser::if_stmt() {
    struct Head {
        std::string creg;
        std::int64_t value;
        std::uint64_t line, col;
    };
    std::vector<Head> heads;
    // The loop takes one level per if without a Level guard, so the levels are given back together
    // once the body is read. Until then, nesting inside the body counts on top of them.
    const std::size_t outer_depth = depth_;
    while (is(Tok::If)) {
        const std::uint64_t line = cur().line;
        const std::uint64_t col = cur().col;
        enter();
        advance();
        expect(Tok::LParen, "'(' after 'if'");
        std::string creg(ident("classical register"));
        expect(Tok::EqEq, "'=='");
        const std::int64_t value = integer("if value");
        expect(Tok::RParen, "')'");
        heads.push_back(Head{std::move(creg), value, line, col});
    }
    // Only a placeholder, which statement() overwrites. The loop ended at a token other than `if`,
    // so that call does not come back into if_stmt().
    Stmt s = Stmt::Barrier{};
    statement(s);
    depth_ = outer_depth;
    // Wraps from the innermost head outwards. For `if (a == 1) if (b == 0) x q;` the heads are a,
    // b: the call is first wrapped in the test of b, then the result in the test of a.
    for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
        s = Stmt(Stmt::If(std::move(it->creg), std::move(s), it->value, it->line, it->col));
    }
    return s;
}

// Skipped through its braced body or its first semicolon; a closing brace at
// depth 0 is left for the next statement.
Stmt Parser::unsupported(std::string_view keyword) {
    Stmt::Unsupported u{std::string(keyword), cur().line, cur().col};
    advance();
    std::uint64_t depth = 0;
    while (true) {
        switch (cur().tok.kind) {
            case Tok::LBrace:
                advance();
                ++depth;
                break;
            case Tok::RBrace:
                if (depth == 0) return u;
                advance();
                // For `for ... { a; { b; } }` the depth runs 1, 2, 1, 0 and the skip ends at the
                // last brace; semicolons inside do not end it, as the depth is not 0 there.
                if (--depth == 0) return u;
                break;
            case Tok::Semicolon:
                advance();
                if (depth == 0) return u;
                break;
            // An unclosed block raises no error of its own here; the statement is still returned
            // as unsupported.
            case Tok::Eof: return u;
            default: advance(); break;
        }
    }
}

void Parser::statement(Stmt& out) {
    switch (cur().tok.kind) {
        case Tok::Ident:
            // A name can start a gate call or an assignment such as `c = measure q;`, so the
            // tokens after it have to decide.
            if (measure_assignment_ahead()) {
                out = measure_assign();
            } else {
                // A call already held by `out` is kept, so that gate_call() can reuse its lists;
                // any other kind is replaced first.
                if (!std::holds_alternative<GateCall>(out.v)) out = GateCall{};
                gate_call(std::get<GateCall>(out.v));
            }
            return;
        case Tok::Include: out = include(); return;
        case Tok::Qreg:
        case Tok::Creg: out = register_decl(); return;
        case Tok::Qubit:
        case Tok::Bit: out = bit_decl(); return;
        case Tok::Gate: out = gate_decl(); return;
        case Tok::Opaque: out = opaque(); return;
        case Tok::Barrier: out = barrier(); return;
        case Tok::Measure: out = measure_arrow(); return;
        case Tok::Reset: out = reset(); return;
        case Tok::If: out = if_stmt(); return;
        case Tok::Else: out = unsupported("else"); return;
        case Tok::For: out = unsupported("for"); return;
        case Tok::While: out = unsupported("while"); return;
        case Tok::Box_: out = unsupported("box"); return;
        case Tok::Def: out = unsupported("def"); return;
        // A closing brace that unsupported() left unread ends up here and is reported as an
        // unexpected token.
        default: fail_got("unexpected token ", " at start of statement");
    }
}

// Expressions are built in post-order into `e`. Additive and multiplicative
// chains loop (any length costs no stack); the other levels recurse once per
// nesting level, which the bound limits.
void Parser::expr(Expr& e) {
    // Most parameters are one number or name: no operator follows it.
    const Tok::Kind k = cur().tok.kind;
    if (k == Tok::Int || k == Tok::Real || k == Tok::Pi || k == Tok::Ident) {
        const Tok::Kind after = peek(1).tok.kind;
        if (after == Tok::Comma || after == Tok::RParen) {
            atom(e);
            return;
        }
    }
    mul(e);
    while (is(Tok::Plus) || is(Tok::Minus)) {
        const BinOp op = is(Tok::Plus) ? BinOp::Add : BinOp::Sub;
        // The root of the left operand must be read before the right one is added, since that then
        // becomes the root. Looping makes the chain group to the left: `8-3-2` is (8-3)-2 = 3.
        const std::size_t lhs = e.root();
        advance();
        mul(e);
        e.push_bin(op, lhs);
    }
}

// Operands are whole powers, so `2*3^2` is 2*9 = 18. Equal operators group to the left: `8/2/2` is
// 2.
void Parser::mul(Expr& e) {
    pow(e);
    while (is(Tok::Star) || is(Tok::Slash)) {
        const BinOp op = is(Tok::Star) ? BinOp::Mul : BinOp::Div;
        const std::size_t lhs = e.root();
        advance();
        pow(e);
        e.push_bin(op, lhs);
    }
}

// The right side is read by pow() itself, so powers group to the right: `2^3^2` is 2^9 = 512. The
// left side is a unary, so a sign binds tighter than the caret: `-2^2` is (-2)^2 = 4.
void Parser::pow(Expr& e) {
    unary(e);
    if (!is(Tok::Caret)) return;
    enter();
    Level level{depth_};
    const std::size_t lhs = e.root();
    advance();
    pow(e);
    e.push_bin(BinOp::Pow, lhs);
}

void Parser::unary(Expr& e) {
    while (is(Tok::Plus)) advance();  // a unary plus adds no node
    if (!is(Tok::Minus)) {
        atom(e);
        return;
    }
    // Each minus takes a level and adds its own node, so `--x` holds two negations; leading pluses
    // are looped over and cost no level.
    enter();
    Level level{depth_};
    advance();
    unary(e);
    e.push_neg();
}

void Parser::atom(Expr& e) {
    Func func;
    switch (cur().tok.kind) {
        case Tok::Sin: func = Func::Sin; break;
        case Tok::Cos: func = Func::Cos; break;
        case Tok::Tan: func = Func::Tan; break;
        case Tok::Exp: func = Func::Exp; break;
        case Tok::Ln: func = Func::Ln; break;
        case Tok::Sqrt: func = Func::Sqrt; break;
        case Tok::Pi: e.push_pi(); advance(); return;
        case Tok::Ident: e.push_ident(cur().tok.text()); advance(); return;
        case Tok::Int: e.push_int(cur().tok.int_value()); advance(); return;
        case Tok::Real: e.push_real(cur().tok.real_value()); advance(); return;
        // Parentheses add no node; the order in which the nodes are pushed already carries the
        // grouping.
        case Tok::LParen: {
            enter();
            Level level{depth_};
            advance();
            expr(e);
            expect(Tok::RParen, "')'");
            return;
        }
        default: fail_got("expected expression atom, got ", "");
    }
    // Only the function names get this far, as the other cases return or throw. Exactly one
    // argument is read: `sin()` fails in atom() and `sin(a,b)` at the comma. The call node follows
    // its argument, as post-order demands.
    enter();
    Level level{depth_};
    advance();
    expect(Tok::LParen, "'(' after function name");
    expr(e);
    expect(Tok::RParen, "')'");
    e.push_call(func);
}

QasmVersion Parser::header() {
    refill();
    expect(Tok::Openqasm, "'OPENQASM'");
    QasmVersion version = QasmVersion::V2;
    if (is(Tok::Int)) {
        const std::int64_t n = cur().tok.int_value();
        if (n == 2) {
            version = QasmVersion::V2;
        } else if (n == 3) {
            version = QasmVersion::V3;
        } else {
            std::string msg = "unsupported OPENQASM version ";
            vorn_core::write_int(msg, n);
            fail(std::move(msg));
        }
    } else if (is(Tok::Real)) {
        const double x = cur().tok.real_value();
        // A version written as a real is compared with a small tolerance: `2.0` passes, while
        // `2.1` is off by 0.1 and is refused.
        if (std::fabs(x - 2.0) < 1e-9) {
            version = QasmVersion::V2;
        } else if (std::fabs(x - 3.0) < 1e-9) {
            version = QasmVersion::V3;
        } else {
            std::string msg = "unsupported OPENQASM version ";
            vorn_core::write_plain(msg, x);
            fail(std::move(msg));
        }
    } else {
        fail_got("expected version number after OPENQASM, got ", "");
    }
    advance();
    expect(Tok::Semicolon, "';'");
    return version;
}

// A gate call goes to a slot of its own, whose lists it reuses.
Stmt& Parser::next_statement() {
    // call_slot_ must go on holding a GateCall, or std::get throws. A caller may move its contents
    // out but must not assign another kind of statement to it.
    if (call_ahead()) {
        gate_call(std::get<GateCall>(call_slot_.v));
        return call_slot_;
    }
    statement(other_slot_);
    return other_slot_;
}

// Reads the rest of the text only for the errors the lexer may raise and drops the tokens, so no
// parsing can follow.
void Parser::drain() {
    if (lexer_ == nullptr) return;  // a list was lexed whole beforehand
    while (lexer_->next().tok.kind != Tok::Eof) {
    }
}

vorn_core::Result<Program, QasmError> Parser::parse_program() {
    using R = vorn_core::Result<Program, QasmError>;
    Program program;
    try {
        try {
            program.version = header();
            while (!at_end()) program.stmts.push_back(std::move(next_statement()));
        } catch (QasmFailure& f) {
            if (!std::holds_alternative<QasmError::Parse>(f.error.v)) throw;
            drain();  // a lexical error further on comes first
            return R::error(std::move(f.error));
        }
    } catch (QasmFailure& f) {
        return R::error(std::move(f.error));
    }
    return program;
}

}  // namespace vorn_qasm
