#include "qasm/parser.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/numtext.hpp"

namespace vorn_qasm {
namespace {

using vorn_core::Result;

// Converts to a failed Result of any value type.
struct Fail {
    QasmError e;
    template <class T>
    operator Result<T, QasmError>() && {
        return Result<T, QasmError>::error(std::move(e));
    }
};

#define VORN_CAT2(a, b) a##b
#define VORN_CAT(a, b) VORN_CAT2(a, b)
// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise binds the value to `var`.
#define VORN_TRY(var, expr)                                    \
    auto VORN_CAT(try_, __LINE__) = (expr);                    \
    if (!VORN_CAT(try_, __LINE__).ok()) {                      \
        return Fail{std::move(VORN_CAT(try_, __LINE__).error())}; \
    }                                                          \
    var = std::move(VORN_CAT(try_, __LINE__)).value()

// Same, for a value that is not kept.
#define VORN_CHECK(expr)                                       \
    do {                                                       \
        auto r_ = (expr);                                      \
        if (!r_.ok()) {                                        \
            return Fail{std::move(r_.error())};                \
        }                                                      \
    } while (false)

bool is_kind(const Token& t, Tok::Kind k) { return t.tok.kind == k; }

}  // namespace

Parser::Parser(std::vector<Token> toks) : tokens(std::move(toks)) {
    if (tokens.empty()) {
        tokens.push_back(Token{Tok(Tok::Eof), 1, 1});
    } else if (tokens.back().tok.kind != Tok::Eof) {
        Token eof{Tok(Tok::Eof), tokens.back().line, tokens.back().col};
        tokens.push_back(std::move(eof));
    }
}

Parser::Parser(Lexer& lexer) : lexer_(&lexer) {
    tokens.reserve(chunk + lookahead + 2);
    read_chunk();
}

// Appends up to one chunk; a lexical error ends the list with an Eof at its
// position, and is what parse_program returns in the end.
void Parser::read_chunk() {
    auto r = lexer_->tokenize_some(tokens, tokens.size() + chunk);
    if (!r.ok()) {
        const auto& e = std::get<QasmError::Lex>(r.error().v);
        tokens.push_back(Token{Tok(Tok::Eof), e.line, e.col});
        lex_failure_.emplace(std::move(r.error()));
        lexer_ = nullptr;
    } else if (r.value()) {
        lexer_ = nullptr;
    }
}

// Drops the tokens before the current one and reads more.
void Parser::refill() {
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(pos));
    dropped_ += pos;
    pos = 0;
    read_chunk();
}

// After a parse error: whether the rest of the text lexes without error (when it
// does not, that error is kept in lex_failure_).
bool Parser::rest_lexes() {
    std::vector<Token> scratch;
    scratch.reserve(chunk + 1);
    while (lexer_ != nullptr) {
        scratch.clear();
        auto r = lexer_->tokenize_some(scratch, chunk);
        if (!r.ok()) {
            lex_failure_.emplace(std::move(r.error()));
            lexer_ = nullptr;
        } else if (r.value()) {
            lexer_ = nullptr;
        }
    }
    return !lex_failure_;
}

// Room for the statements still to come, estimated from the share of the text
// read so far, so that a long program is not copied as its list grows.
void Parser::reserve_stmts(std::vector<Stmt>& stmts) const {
    std::size_t want = stmts.size() + stmts.size() / 2 + 16;
    if (lexer_ != nullptr && lexer_->pos > 0) {
        const double read = static_cast<double>(dropped_ + pos + 1);      // tokens parsed
        const double lexed = static_cast<double>(dropped_ + tokens.size());  // tokens lexed
        const double text = static_cast<double>(lexer_->src.size());
        const double done = static_cast<double>(lexer_->pos);
        // statements per token, times tokens expected in the whole text
        const double total = static_cast<double>(stmts.size()) / read * (lexed / done) * text;
        if (total * 1.25 > static_cast<double>(want) && total < 1e12) {
            want = static_cast<std::size_t>(total * 1.25) + 16;
        }
    }
    stmts.reserve(want);
}

QasmError Parser::error_here(std::string msg) const {
    return QasmError::Parse{std::move(msg), cur().line, cur().col};
}

Result<vorn_core::Unit, QasmError> Parser::enter() {
    if (depth_ >= max_nesting) {
        std::string msg = "nesting too deep (limit ";
        vorn_core::write_uint(msg, max_nesting);
        msg += ')';
        return Fail{error_here(std::move(msg))};
    }
    ++depth_;
    return vorn_core::Unit{};
}

namespace {

// Closes a nesting level opened by Parser::enter when the scope ends.
struct Level {
    std::size_t& depth;
    ~Level() { --depth; }
};

}  // namespace

Result<Token, QasmError> Parser::expect(Tok::Kind kind, std::string_view description) {
    if (!is_kind(cur(), kind)) {
        std::string msg = "expected ";
        msg += description;
        msg += ", got ";
        write_record_text(msg, cur().tok);
        return Fail{error_here(std::move(msg))};
    }
    Token t = cur();
    advance();
    return t;
}

Result<std::string, QasmError> Parser::parse_ident(std::string_view description) {
    if (!is_kind(cur(), Tok::Ident)) {
        std::string msg = "expected ";
        msg += description;
        msg += " identifier, got ";
        write_record_text(msg, cur().tok);
        return Fail{error_here(std::move(msg))};
    }
    std::string name(cur().tok.text());
    advance();
    return name;
}

Result<std::int64_t, QasmError> Parser::parse_int(std::string_view description) {
    if (!is_kind(cur(), Tok::Int)) {
        std::string msg = "expected ";
        msg += description;
        msg += " integer, got ";
        write_record_text(msg, cur().tok);
        return Fail{error_here(std::move(msg))};
    }
    std::int64_t value = cur().tok.int_value();
    advance();
    return value;
}

Result<std::uint64_t, QasmError> Parser::parse_size(std::string_view description) {
    std::int64_t value;
    VORN_TRY(value, parse_int(description));
    // Integer literals carry no sign, so the value is never negative.
    return static_cast<std::uint64_t>(value);
}

Result<QArg, QasmError> Parser::parse_qarg() {
    ArgParts a;
    if (!arg_flag(a, "qarg register", "qarg index")) return Fail{take_failure()};
    if (a.indexed) return QArg(QArg::Indexed{std::string(a.name), a.index});
    return QArg(QArg::Reg{std::string(a.name)});
}

Result<CArg, QasmError> Parser::parse_carg() {
    ArgParts a;
    if (!arg_flag(a, "carg register", "carg index")) return Fail{take_failure()};
    if (a.indexed) return CArg(CArg::Indexed{std::string(a.name), a.index});
    return CArg(CArg::Reg{std::string(a.name)});
}

Result<GateCall, QasmError> Parser::parse_gate_call_inner() {
    GateCall call;
    if (!gate_call_into(call)) return Fail{take_failure()};
    return call;
}

// The hot path of gate lines, in the flag style of the expression levels: no
// Result is built or moved per token, and the call is filled where it lives.

bool Parser::fail_expected(std::string_view description, std::string_view what) {
    std::string before = "expected ";
    before += description;
    before += what;
    before += ", got ";
    return fail_at_current(before, "");
}

// A register name with an optional [index].
bool Parser::arg_flag(ArgParts& a, std::string_view reg_description, std::string_view index_description) {
    if (!is_kind(cur(), Tok::Ident)) return fail_expected(reg_description, " identifier");
    a.name = cur().tok.text();
    advance();
    if (!is_kind(cur(), Tok::LBracket)) return true;
    advance();
    if (!is_kind(cur(), Tok::Int)) return fail_expected(index_description, " integer");
    // Integer literals carry no sign, so the value is never negative.
    a.index = static_cast<std::uint64_t>(cur().tok.int_value());
    a.indexed = true;
    advance();
    return expect_flag(Tok::RBracket, "']'");
}

namespace {

// A short name into a string that already holds one: the general assign
// weighs overlap and growth, which these never need.
void set_name(std::string& out, std::string_view name) {
    if (name.size() <= out.capacity()) {
        out.resize(name.size());
        if (!name.empty()) std::memcpy(out.data(), name.data(), name.size());
    } else {
        out.assign(name);
    }
}

// Writes a parsed argument into an existing one, keeping the storage of its name.
void assign_qarg(QArg& q, std::string_view name, bool indexed, std::uint64_t index) {
    if (indexed) {
        if (auto* ix = std::get_if<QArg::Indexed>(&q.v)) {
            set_name(ix->name, name);
            ix->index = index;
        } else {
            q.v.emplace<QArg::Indexed>(QArg::Indexed{std::string(name), index});
        }
    } else if (auto* r = std::get_if<QArg::Reg>(&q.v)) {
        set_name(r->name, name);
    } else {
        q.v.emplace<QArg::Reg>(QArg::Reg{std::string(name)});
    }
}

}  // namespace

// Entries already in the call's lists are overwritten in place and the rest
// dropped at the end, so that a call reused line after line keeps its storage.
bool Parser::gate_call_into(GateCall& call) {
    call.line = cur().line;
    call.col = cur().col;
    if (!is_kind(cur(), Tok::Ident)) return fail_expected("gate name", " identifier");
    set_name(call.name, cur().tok.text());
    advance();
    std::size_t n_params = 0;
    if (is_kind(cur(), Tok::LParen)) {
        advance();
        if (!is_kind(cur(), Tok::RParen)) {
            while (true) {
                Expr& slot = n_params < call.params.size() ? call.params[n_params]
                                                           : call.params.emplace_back(Expr::Pi{});
                ++n_params;
                if (!expr_level(slot)) return false;
                if (!is_kind(cur(), Tok::Comma)) break;
                advance();
            }
        }
        if (!expect_flag(Tok::RParen, "')'")) return false;
    }
    if (n_params < call.params.size()) {
        call.params.erase(call.params.begin() + static_cast<std::ptrdiff_t>(n_params), call.params.end());
    }
    std::size_t n_qargs = 0;
    if (!is_kind(cur(), Tok::Semicolon)) {
        while (true) {
            ArgParts a;
            if (!arg_flag(a, "qarg register", "qarg index")) return false;
            if (n_qargs < call.qargs.size()) {
                assign_qarg(call.qargs[n_qargs], a.name, a.indexed, a.index);
            } else if (a.indexed) {
                call.qargs.emplace_back(QArg::Indexed{std::string(a.name), a.index});
            } else {
                call.qargs.emplace_back(QArg::Reg{std::string(a.name)});
            }
            ++n_qargs;
            if (!is_kind(cur(), Tok::Comma)) break;
            advance();
        }
    }
    if (n_qargs < call.qargs.size()) {
        call.qargs.erase(call.qargs.begin() + static_cast<std::ptrdiff_t>(n_qargs), call.qargs.end());
    }
    return expect_flag(Tok::Semicolon, "';'");
}

QasmError Parser::take_failure() {
    QasmError err = std::move(*failure_);
    failure_.reset();
    return err;
}

Result<Stmt, QasmError> Parser::parse_barrier() {
    advance();  // `barrier`
    Stmt::Barrier b;
    if (!is_kind(cur(), Tok::Semicolon)) {
        while (true) {
            QArg a = QArg::Reg{};
            VORN_TRY(a, parse_qarg());
            b.qargs.push_back(std::move(a));
            if (!is_kind(cur(), Tok::Comma)) {
                break;
            }
            advance();
        }
    }
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return Stmt(std::move(b));
}

Result<Stmt, QasmError> Parser::parse_gate_decl() {
    GateDecl decl;
    decl.line = cur().line;
    decl.col = cur().col;
    advance();  // `gate`
    VORN_TRY(decl.name, parse_ident("gate name"));
    if (is_kind(cur(), Tok::LParen)) {
        advance();
        if (!is_kind(cur(), Tok::RParen)) {
            while (true) {
                std::string p;
                VORN_TRY(p, parse_ident("gate param"));
                decl.params.push_back(std::move(p));
                if (!is_kind(cur(), Tok::Comma)) {
                    break;
                }
                advance();
            }
        }
        VORN_CHECK(expect(Tok::RParen, "')'"));
    }
    while (true) {
        std::string q;
        VORN_TRY(q, parse_ident("gate qubit"));
        decl.qubits.push_back(std::move(q));
        if (!is_kind(cur(), Tok::Comma)) {
            break;
        }
        advance();
    }
    VORN_CHECK(expect(Tok::LBrace, "'{'"));
    while (true) {
        switch (cur().tok.kind) {
            case Tok::Ident:
                if (!gate_call_into(decl.body.emplace_back())) return Fail{take_failure()};
                break;
            case Tok::Barrier: VORN_CHECK(parse_barrier()); break;
            case Tok::RBrace:
            case Tok::Eof:
                VORN_CHECK(expect(Tok::RBrace, "'}'"));
                return Stmt(std::move(decl));
            default: {
                std::string msg = "expected gate call inside gate definition body, got ";
                write_record_text(msg, cur().tok);
                return Fail{error_here(std::move(msg))};
            }
        }
    }
}

Result<Stmt, QasmError> Parser::parse_opaque() {
    Stmt::Opaque op;
    op.line = cur().line;
    op.col = cur().col;
    advance();  // `opaque`
    VORN_TRY(op.name, parse_ident("opaque name"));
    // The rest of the declaration is not read, braces included.
    while (!is_kind(cur(), Tok::Semicolon) && !is_kind(cur(), Tok::Eof)) {
        advance();
    }
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return Stmt(std::move(op));
}

Result<Stmt, QasmError> Parser::skip_unsupported(std::string keyword) {
    Stmt::Unsupported u{std::move(keyword), cur().line, cur().col};
    advance();
    std::uint64_t depth = 0;
    while (true) {
        switch (cur().tok.kind) {
            case Tok::LBrace:
                advance();
                ++depth;
                break;
            case Tok::RBrace:
                if (depth == 0) {
                    return Stmt(std::move(u));  // left for the next statement
                }
                advance();
                if (--depth == 0) {
                    return Stmt(std::move(u));
                }
                break;
            case Tok::Semicolon:
                advance();
                if (depth == 0) {
                    return Stmt(std::move(u));
                }
                break;
            case Tok::Eof: return Stmt(std::move(u));
            default: advance(); break;
        }
    }
}

bool Parser::measure_assignment_ahead() const {
    std::size_t i = pos + 1;
    if (i < tokens.size() && is_kind(tokens[i], Tok::LBracket)) {
        if (i + 3 >= tokens.size() || !is_kind(tokens[i + 1], Tok::Int) ||
            !is_kind(tokens[i + 2], Tok::RBracket)) {
            return false;
        }
        i += 3;
    }
    return i < tokens.size() && is_kind(tokens[i], Tok::Eq);
}

Result<Stmt, QasmError> Parser::parse_measure_assign() {
    std::uint64_t line = cur().line;
    std::uint64_t col = cur().col;
    CArg c = CArg::Reg{};
    VORN_TRY(c, parse_carg());
    VORN_CHECK(expect(Tok::Eq, "'='"));
    VORN_CHECK(expect(Tok::Measure, "'measure'"));
    QArg q = QArg::Reg{};
    VORN_TRY(q, parse_qarg());
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return Stmt(Stmt::Measure{std::move(q), std::move(c), line, col});
}

Result<Stmt, QasmError> Parser::parse_include() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    if (!is_kind(cur(), Tok::Str)) {
        std::string msg = "expected string after 'include', got ";
        write_record_text(msg, cur().tok);
        return Fail{error_here(std::move(msg))};
    }
    std::string path(cur().tok.text());
    advance();
    VORN_CHECK(expect(Tok::Semicolon, "';' after include"));
    return Stmt(Stmt::Include{std::move(path), line, col});
}

// qreg name[size]; and creg name[size];
Result<Stmt, QasmError> Parser::parse_reg_decl() {
    const bool quantum = is_kind(cur(), Tok::Qreg);
    advance();
    std::string name;
    VORN_TRY(name, parse_ident(quantum ? "qreg name" : "creg name"));
    VORN_CHECK(expect(Tok::LBracket, "'['"));
    std::uint64_t size;
    VORN_TRY(size, parse_size(quantum ? "qreg size" : "creg size"));
    VORN_CHECK(expect(Tok::RBracket, "']'"));
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    if (quantum) {
        return Stmt(Stmt::QReg{std::move(name), size});
    }
    return Stmt(Stmt::CReg{std::move(name), size});
}

// qubit[size] name; and bit[size] name; the size defaults to 1.
Result<Stmt, QasmError> Parser::parse_bit_decl() {
    const bool quantum = is_kind(cur(), Tok::Qubit);
    advance();
    std::uint64_t size = 1;
    if (is_kind(cur(), Tok::LBracket)) {
        advance();
        VORN_TRY(size, parse_size(quantum ? "qubit size" : "bit size"));
        VORN_CHECK(expect(Tok::RBracket, "']'"));
    }
    std::string name;
    VORN_TRY(name, parse_ident(quantum ? "qubit name" : "bit name"));
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    if (quantum) {
        return Stmt(Stmt::QReg{std::move(name), size});
    }
    return Stmt(Stmt::CReg{std::move(name), size});
}

Result<Stmt, QasmError> Parser::parse_measure_arrow() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    QArg q = QArg::Reg{};
    VORN_TRY(q, parse_qarg());
    VORN_CHECK(expect(Tok::Arrow, "'->'"));
    CArg c = CArg::Reg{};
    VORN_TRY(c, parse_carg());
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return Stmt(Stmt::Measure{std::move(q), std::move(c), line, col});
}

Result<Stmt, QasmError> Parser::parse_reset() {
    const std::uint64_t line = cur().line;
    const std::uint64_t col = cur().col;
    advance();
    QArg q = QArg::Reg{};
    VORN_TRY(q, parse_qarg());
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return Stmt(Stmt::Reset{std::move(q), line, col});
}

// The condition of an if: `(creg == value)`.
Result<std::pair<std::string, std::int64_t>, QasmError> Parser::parse_if_condition() {
    VORN_CHECK(expect(Tok::LParen, "'(' after 'if'"));
    std::string creg;
    VORN_TRY(creg, parse_ident("classical register"));
    VORN_CHECK(expect(Tok::EqEq, "'=='"));
    std::int64_t value;
    VORN_TRY(value, parse_int("if value"));
    VORN_CHECK(expect(Tok::RParen, "')'"));
    return std::pair{std::move(creg), value};
}

// A chain of ifs (`if (a == 1) if (b == 0) x q;`) is read in a loop, the body
// once at its end; each if still takes one nesting level.
Result<Stmt, QasmError> Parser::parse_if() {
    struct Head {
        std::string creg;
        std::int64_t value;
        std::uint64_t line, col;
    };
    std::vector<Head> heads;
    const std::size_t outer_depth = depth_;
    while (is_kind(cur(), Tok::If)) {
        const std::uint64_t line = cur().line;
        const std::uint64_t col = cur().col;
        VORN_CHECK(enter());
        advance();
        auto cond = parse_if_condition();
        if (!cond.ok()) {
            return Fail{std::move(cond.error())};
        }
        heads.push_back(Head{std::move(cond.value().first), cond.value().second, line, col});
    }
    auto body = parse_stmt();
    depth_ = outer_depth;
    if (!body.ok()) {
        return Fail{std::move(body.error())};
    }
    Stmt s = std::move(body).value();
    for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
        s = Stmt(Stmt::If(std::move(it->creg), std::move(s), it->value, it->line, it->col));
    }
    return s;
}

Result<Stmt, QasmError> Parser::parse_call_stmt() {
    if (measure_assignment_ahead()) {
        return parse_measure_assign();
    }
    Stmt s = GateCall{};
    if (!gate_call_into(std::get<GateCall>(s.v))) return Fail{take_failure()};
    return s;
}

// Each form lives in its own function so that the frame of this one, which an
// if-chain recurses through, stays small.
Result<Stmt, QasmError> Parser::parse_stmt() {
    switch (cur().tok.kind) {
        case Tok::Include: return parse_include();
        case Tok::Qreg:
        case Tok::Creg: return parse_reg_decl();
        case Tok::Qubit:
        case Tok::Bit: return parse_bit_decl();
        case Tok::Gate: return parse_gate_decl();
        case Tok::Opaque: return parse_opaque();
        case Tok::Barrier: return parse_barrier();
        case Tok::Measure: return parse_measure_arrow();
        case Tok::Reset: return parse_reset();
        case Tok::If: return parse_if();
        case Tok::Else: return skip_unsupported("else");
        case Tok::For: return skip_unsupported("for");
        case Tok::While: return skip_unsupported("while");
        case Tok::Box_: return skip_unsupported("box");
        case Tok::Def: return skip_unsupported("def");
        case Tok::Ident: return parse_call_stmt();
        default: {
            std::string msg = "unexpected token ";
            write_record_text(msg, cur().tok);
            msg += " at start of statement";
            return Fail{error_here(std::move(msg))};
        }
    }
}

// The expression levels recurse once per nesting level, so they keep their
// frames small: they return a flag, leave the error in `failure_`, and build
// messages out of line.

bool Parser::fail_at_current(std::string_view before, std::string_view after) {
    std::string msg(before);
    write_record_text(msg, cur().tok);
    msg += after;
    failure_.emplace(error_here(std::move(msg)));
    return false;
}

bool Parser::expect_flag(Tok::Kind kind, std::string_view description) {
    if (is_kind(cur(), kind)) {
        advance();
        return true;
    }
    std::string before = "expected ";
    before += description;
    before += ", got ";
    return fail_at_current(before, "");
}

bool Parser::enter_flag() {
    auto r = enter();
    if (!r.ok()) {
        failure_.emplace(std::move(r.error()));
        return false;
    }
    return true;
}

vorn_core::Result<Expr, QasmError> Parser::finish_expr(bool ok, Expr& e) {
    if (!ok) return Fail{take_failure()};
    return std::move(e);
}

namespace {

// Out of line, so the by-value temporaries stay out of the recursing frames.
[[gnu::noinline]] void combine(Expr& out, BinOp op, Expr& rhs) {
    out = Expr::bin(op, std::move(out), std::move(rhs));
}

[[gnu::noinline]] void wrap_neg(Expr& out) { out = Expr::neg(std::move(out)); }

[[gnu::noinline]] void wrap_call(Expr& out, Func func) { out = Expr::call(func, std::move(out)); }

}  // namespace

// Additive and multiplicative chains are built in a loop: a chain of any length
// costs no stack, and the tree leans left.
bool Parser::expr_level(Expr& out) {
    if (!mul_level(out)) {
        return false;
    }
    while (is_kind(cur(), Tok::Plus) || is_kind(cur(), Tok::Minus)) {
        BinOp op = is_kind(cur(), Tok::Plus) ? BinOp::Add : BinOp::Sub;
        advance();
        Expr rhs = Expr::Pi{};
        if (!mul_level(rhs)) {
            return false;
        }
        combine(out, op, rhs);
    }
    return true;
}

bool Parser::mul_level(Expr& out) {
    if (!pow_level(out)) {
        return false;
    }
    while (is_kind(cur(), Tok::Star) || is_kind(cur(), Tok::Slash)) {
        BinOp op = is_kind(cur(), Tok::Star) ? BinOp::Mul : BinOp::Div;
        advance();
        Expr rhs = Expr::Pi{};
        if (!pow_level(rhs)) {
            return false;
        }
        combine(out, op, rhs);
    }
    return true;
}

bool Parser::pow_level(Expr& out) {
    if (!unary_level(out)) {
        return false;
    }
    if (!is_kind(cur(), Tok::Caret)) {
        return true;
    }
    if (!enter_flag()) {
        return false;
    }
    Level level{depth_};
    advance();
    Expr exponent = Expr::Pi{};
    if (!pow_level(exponent)) {
        return false;
    }
    combine(out, BinOp::Pow, exponent);
    return true;
}

bool Parser::unary_level(Expr& out) {
    while (is_kind(cur(), Tok::Plus)) {
        advance();  // a unary plus adds no node
    }
    if (!is_kind(cur(), Tok::Minus)) {
        return atom_level(out);
    }
    if (!enter_flag()) {
        return false;
    }
    Level level{depth_};
    advance();
    if (!unary_level(out)) {
        return false;
    }
    wrap_neg(out);
    return true;
}

bool Parser::atom_level(Expr& out) {
    Func func;
    switch (cur().tok.kind) {
        case Tok::Sin: func = Func::Sin; break;
        case Tok::Cos: func = Func::Cos; break;
        case Tok::Tan: func = Func::Tan; break;
        case Tok::Exp: func = Func::Exp; break;
        case Tok::Ln: func = Func::Ln; break;
        case Tok::Sqrt: func = Func::Sqrt; break;
        case Tok::Pi: out = Expr::Pi{}; advance(); return true;
        case Tok::Ident: out = Expr::Ident{std::string(cur().tok.text())}; advance(); return true;
        case Tok::Int: out = Expr::Int{cur().tok.int_value()}; advance(); return true;
        case Tok::Real: out = Expr::Real{cur().tok.real_value()}; advance(); return true;
        case Tok::LParen: {
            if (!enter_flag()) {
                return false;
            }
            Level level{depth_};
            advance();
            return expr_level(out) && expect_flag(Tok::RParen, "')'");
        }
        default: return fail_at_current("expected expression atom, got ", "");
    }
    if (!enter_flag()) {
        return false;
    }
    Level level{depth_};
    advance();
    if (!expect_flag(Tok::LParen, "'(' after function name") || !expr_level(out) ||
        !expect_flag(Tok::RParen, "')'")) {
        return false;
    }
    wrap_call(out, func);
    return true;
}

Result<Expr, QasmError> Parser::parse_expr() {
    Expr e = Expr::Pi{};
    bool ok = expr_level(e);
    return finish_expr(ok, e);
}

Result<Expr, QasmError> Parser::parse_mul() {
    Expr e = Expr::Pi{};
    bool ok = mul_level(e);
    return finish_expr(ok, e);
}

Result<Expr, QasmError> Parser::parse_pow() {
    Expr e = Expr::Pi{};
    bool ok = pow_level(e);
    return finish_expr(ok, e);
}

Result<Expr, QasmError> Parser::parse_unary() {
    Expr e = Expr::Pi{};
    bool ok = unary_level(e);
    return finish_expr(ok, e);
}

Result<Expr, QasmError> Parser::parse_atom() {
    Expr e = Expr::Pi{};
    bool ok = atom_level(e);
    return finish_expr(ok, e);
}

Result<Program, QasmError> Parser::parse_program() {
    struct Release {
        std::vector<Token>& tokens;
        std::size_t& pos;
        ~Release() {
            std::vector<Token>().swap(tokens);
            tokens.push_back(Token{Tok(Tok::Eof), 1, 1});  // keeps the list non-empty
            pos = 0;
        }
    } release{tokens, pos};

    auto r = parse_all();
    // A lexical error anywhere in the text comes first, as if the whole text
    // had been tokenized before parsing.
    if (lex_failure_ || (!r.ok() && !rest_lexes())) {
        lexer_ = nullptr;
        return Fail{std::move(*lex_failure_)};
    }
    lexer_ = nullptr;
    return r;
}

Result<QasmVersion, QasmError> Parser::parse_header() {
    QasmVersion version = QasmVersion::V2;
    VORN_CHECK(expect(Tok::Openqasm, "'OPENQASM'"));
    const Token& v = cur();
    if (is_kind(v, Tok::Int)) {
        std::int64_t n = v.tok.int_value();
        if (n == 2) {
            version = QasmVersion::V2;
        } else if (n == 3) {
            version = QasmVersion::V3;
        } else {
            std::string msg = "unsupported OPENQASM version ";
            vorn_core::write_int(msg, n);
            return Fail{error_here(std::move(msg))};
        }
    } else if (is_kind(v, Tok::Real)) {
        double x = v.tok.real_value();
        if (std::fabs(x - 2.0) < 1e-9) {
            version = QasmVersion::V2;
        } else if (std::fabs(x - 3.0) < 1e-9) {
            version = QasmVersion::V3;
        } else {
            std::string msg = "unsupported OPENQASM version ";
            vorn_core::write_plain(msg, x);
            return Fail{error_here(std::move(msg))};
        }
    } else {
        std::string msg = "expected version number after OPENQASM, got ";
        write_record_text(msg, v.tok);
        return Fail{error_here(std::move(msg))};
    }
    advance();
    VORN_CHECK(expect(Tok::Semicolon, "';'"));
    return version;
}

bool Parser::next_stmt(Stmt& slot) {
    if (is_kind(cur(), Tok::Ident) && !measure_assignment_ahead()) {
        // A gate line reuses the call already in the slot, lists and all.
        auto* call = std::get_if<GateCall>(&slot.v);
        if (call == nullptr) {
            slot = GateCall{};
            call = &std::get<GateCall>(slot.v);
        }
        return gate_call_into(*call);
    }
    auto r = parse_stmt();
    if (!r.ok()) {
        failure_.emplace(std::move(r.error()));
        return false;
    }
    slot = std::move(r).value();
    return true;
}

double Parser::share_read() const {
    if (lexer_ == nullptr) return 1.0;
    const double text = static_cast<double>(lexer_->src.size());
    if (text <= 0.0 || dropped_ + tokens.size() == 0) return 1.0;
    // tokens parsed over tokens lexed, times the share of the text lexed
    const double parsed = static_cast<double>(dropped_ + pos + 1);
    const double lexed = static_cast<double>(dropped_ + tokens.size());
    return parsed / lexed * (static_cast<double>(lexer_->pos) / text);
}

Result<Program, QasmError> Parser::parse_all() {
    Program program;
    VORN_TRY(program.version, parse_header());
    while (!is_kind(cur(), Tok::Eof)) {
        if (program.stmts.size() == program.stmts.capacity()) reserve_stmts(program.stmts);
        if (is_kind(cur(), Tok::Ident) && !measure_assignment_ahead()) {
            // The common gate line, built in its place in the list.
            Stmt& s = program.stmts.emplace_back(GateCall{});
            if (!gate_call_into(std::get<GateCall>(s.v))) return Fail{take_failure()};
            continue;
        }
        Stmt s = Stmt::Barrier{};
        VORN_TRY(s, parse_stmt());
        program.stmts.push_back(std::move(s));
    }
    return program;
}

}  // namespace vorn_qasm
