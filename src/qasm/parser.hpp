#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "qasm/ast.hpp"
#include "qasm/error.hpp"
#include "qasm/lexer.hpp"

namespace vorn_qasm {

// Recursive descent over token kinds, pulling tokens from the lexer as it goes,
// a small window at a time; it looks at most four tokens ahead (for
// `c[0] = measure`). Every error is
// a QasmError::Parse at the current token, naming it by its record text; inside
// the parser it is thrown as a QasmFailure.
class Parser {
public:
    // Deepest nesting accepted, counted over if-bodies, unary minus, `^`,
    // parentheses and function arguments together; the construct that would
    // open one level more fails at its token.
    static constexpr std::size_t max_nesting = 256;

    // Tokens straight from the lexer, which must outlive the parser.
    explicit Parser(Lexer& lexer);
    // A list made beforehand; one that is empty or lacks the final Eof gets one.
    explicit Parser(std::vector<Token> tokens);

    // The whole program, or the first error; a lexical error anywhere in the
    // text comes before any parse error.
    vorn_core::Result<Program, QasmError> parse_program();

    // Statement by statement, for a caller that consumes each one as it comes
    // (parse_qasm). These throw QasmFailure. The header first; then
    // next_statement until at_end. The statement returned lives in the parser
    // until the next call, and may be moved away; a gate call reuses the lists
    // of the one before it.
    QasmVersion header();
    bool at_end() const { return cur().tok.kind == Tok::Eof; }
    // Whether the statement ahead is a gate call; then call_view reads it,
    // else next_statement.
    bool call_ahead() { return is(Tok::Ident) && !measure_assignment_ahead(); }
    CallView call_view();
    Stmt& next_statement();
    // After a parse error: reads the rest of the text, throwing its first
    // lexical error if it has one.
    void drain();

private:
    // Tokens pulled at a time: a few statements' worth. A lexical error met
    // ahead of the parser is no earlier than it would be otherwise, as every
    // lexical error comes before any parse error.
    static constexpr std::size_t kWindow = 64;

    Lexer* lexer_ = nullptr;    // the token source, or else list_
    std::vector<Token> list_;
    std::size_t list_next_ = 0;
    Token window_[kWindow];     // window_[at_] is the current token
    std::size_t at_ = 0;
    std::size_t end_ = 0;       // tokens in the window
    std::size_t depth_ = 0;     // nesting levels open now
    Stmt call_slot_ = GateCall{};
    Stmt other_slot_ = Stmt::Barrier{};
    // The lists of the last call read, reused call after call.
    std::vector<Expr> view_params_;
    std::vector<ArgView> view_args_;

    const Token& cur() const { return window_[at_]; }
    // Keeps the tokens from the current one on and pulls more after them.
    void refill();
    // The Eof, once read, is always the last token of the window: stepping past
    // it steps back onto it.
    void advance() {
        if (++at_ == end_) step_past_window();
    }
    void step_past_window();
    // k tokens after the current one, 1 to 4; past the end, the Eof.
    const Token& peek(std::size_t k) {
        if (at_ + k >= end_) refill();
        return window_[at_ + k < end_ ? at_ + k : end_ - 1];
    }
    bool is(Tok::Kind k) const { return cur().tok.kind == k; }

    [[noreturn]] void fail(std::string msg) const;
    // "<before><record text of the current token><after>"
    [[noreturn, gnu::cold, gnu::noinline]] void fail_got(std::string_view before,
                                                        std::string_view after) const;
    [[noreturn, gnu::cold, gnu::noinline]] void fail_expected(std::string_view description,
                                                             std::string_view what) const;
    void expect(Tok::Kind kind, std::string_view description) {
        if (!is(kind)) fail_expected(description, "");
        advance();
    }
    std::string_view ident(std::string_view description) {
        if (!is(Tok::Ident)) fail_expected(description, " identifier");
        const std::string_view name = cur().tok.text();
        advance();
        return name;
    }
    std::int64_t integer(std::string_view description) {
        if (!is(Tok::Int)) fail_expected(description, " integer");
        const std::int64_t value = cur().tok.int_value();
        advance();
        return value;
    }
    std::uint64_t size(std::string_view description) {
        // Integer literals carry no sign, so the value is never negative.
        return static_cast<std::uint64_t>(integer(description));
    }
    void enter();  // opens one nesting level
    struct Level;  // closes it

    ArgView arg(std::string_view reg_description, std::string_view index_description);
    QArg qarg();
    CArg carg();

    void statement(Stmt& out);
    void gate_call(GateCall& call);
    // With an identifier current: `c = measure` or `c[i] = measure` follows.
    bool measure_assignment_ahead() {
        std::size_t k = 1;
        if (peek(1).tok.kind == Tok::LBracket) {
            if (peek(2).tok.kind != Tok::Int || peek(3).tok.kind != Tok::RBracket) return false;
            k = 4;
        }
        return peek(k).tok.kind == Tok::Eq;
    }
    Stmt include();
    Stmt register_decl();
    Stmt bit_decl();
    Stmt gate_decl();
    Stmt opaque();
    Stmt barrier();
    Stmt measure_arrow();
    Stmt measure_assign();
    Stmt reset();
    Stmt if_stmt();
    Stmt unsupported(std::string_view keyword);

    void expr(Expr& e);
    void mul(Expr& e);
    void pow(Expr& e);
    void unary(Expr& e);
    void atom(Expr& e);
};

}  // namespace vorn_qasm
