#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "qasm/ast.hpp"
#include "qasm/error.hpp"
#include "qasm/lexer.hpp"

namespace vorn_qasm {

// Recursive descent over token kinds. Every error is a QasmError::Parse at the
// current token, naming it by its record text.
struct Parser {
    // Deepest nesting accepted, counted over if-bodies, unary minus, `^`,
    // parentheses and function arguments together; the construct that would
    // open one level more fails at its token.
    static constexpr std::size_t max_nesting = 256;

    std::vector<Token> tokens;  // never empty, ends with Eof
    std::size_t pos = 0;        // index of the current token

    // A list that is empty or lacks the final Eof gets one appended.
    explicit Parser(std::vector<Token> tokens);

    // Reads the lexer's tokens a piece at a time as parsing goes on, holding only
    // a window of them; `tokens` and `pos` then describe that window. The result
    // is the same as parsing the whole list: a lexical error anywhere in the text
    // wins over any parse error. The lexer must outlive the parser.
    explicit Parser(Lexer& lexer);

    // Uses the parser up: the token list is released when it returns.
    vorn_core::Result<Program, QasmError> parse_program();

    // Statement by statement, for a caller that consumes each one as it comes
    // (see parse_qasm). The header first; then next_stmt while !at_end(). Any
    // failure, and a lexical error (lex_failed() at the end), says only that
    // the text does not parse: parse_program on a fresh parser gives the error.
    vorn_core::Result<QasmVersion, QasmError> parse_header();
    bool at_end() const { return tokens[pos].tok.kind == Tok::Eof; }
    // Parses one statement into `slot`, reusing the lists of a gate call in it.
    bool next_stmt(Stmt& slot);
    // Whether the next statement is a gate call (a line next_stmt reads in place).
    bool gate_call_ahead() const {
        return tokens[pos].tok.kind == Tok::Ident && !measure_assignment_ahead();
    }
    bool lex_failed() const { return lex_failure_.has_value(); }
    // Rough share of the text parsed so far, from 0 to 1.
    double share_read() const;

    // The grammar operations; each works on the current token and advances past
    // what it accepts.
    vorn_core::Result<Token, QasmError> expect(Tok::Kind kind, std::string_view description);
    vorn_core::Result<std::string, QasmError> parse_ident(std::string_view description);
    vorn_core::Result<std::int64_t, QasmError> parse_int(std::string_view description);
    vorn_core::Result<std::uint64_t, QasmError> parse_size(std::string_view description);
    vorn_core::Result<QArg, QasmError> parse_qarg();
    vorn_core::Result<CArg, QasmError> parse_carg();
    vorn_core::Result<GateCall, QasmError> parse_gate_call_inner();
    vorn_core::Result<Stmt, QasmError> parse_barrier();
    vorn_core::Result<Stmt, QasmError> parse_stmt();
    vorn_core::Result<Expr, QasmError> parse_expr();
    vorn_core::Result<Expr, QasmError> parse_mul();
    vorn_core::Result<Expr, QasmError> parse_pow();
    vorn_core::Result<Expr, QasmError> parse_unary();
    vorn_core::Result<Expr, QasmError> parse_atom();

private:
    // Tokens read from the lexer at a time; the window keeps at least
    // `lookahead` tokens after the current one until the Eof is in.
    static constexpr std::size_t chunk = 4096;
    static constexpr std::size_t lookahead = 4;

    std::size_t depth_ = 0;  // nesting levels open now
    Lexer* lexer_ = nullptr;  // while more tokens are to come
    std::optional<QasmError> lex_failure_;
    std::uint64_t dropped_ = 0;  // tokens moved out of the window

    const Token& cur() const { return tokens[pos]; }
    void advance() {
        if (pos + 1 < tokens.size()) {
            ++pos;
            if (lexer_ != nullptr && pos + lookahead >= tokens.size()) refill();
        }
    }
    void refill();
    void read_chunk();
    bool rest_lexes();
    void reserve_stmts(std::vector<Stmt>& stmts) const;
    vorn_core::Result<Program, QasmError> parse_all();
    QasmError error_here(std::string msg) const;
    vorn_core::Result<vorn_core::Unit, QasmError> enter();  // opens one nesting level
    void leave() { --depth_; }
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_include();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_reg_decl();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_bit_decl();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_measure_arrow();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_reset();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_if();
    [[gnu::noinline]] vorn_core::Result<std::pair<std::string, std::int64_t>, QasmError>
    parse_if_condition();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_call_stmt();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_gate_decl();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> parse_opaque();
    [[gnu::noinline]] vorn_core::Result<Stmt, QasmError> skip_unsupported(std::string keyword);
    vorn_core::Result<Stmt, QasmError> parse_measure_assign();
    bool measure_assignment_ahead() const;

    // The expression levels proper (see parser.cpp): a flag, the error in failure_.
    std::optional<QasmError> failure_;
    bool expr_level(Expr& out);
    bool mul_level(Expr& out);
    bool pow_level(Expr& out);
    bool unary_level(Expr& out);
    bool atom_level(Expr& out);
    [[gnu::noinline, gnu::cold]] bool fail_at_current(std::string_view before, std::string_view after);
    bool expect_flag(Tok::Kind kind, std::string_view description);
    bool enter_flag();
    vorn_core::Result<Expr, QasmError> finish_expr(bool ok, Expr& e);
    QasmError take_failure();

    struct ArgParts {
        std::string_view name;  // views the source
        bool indexed = false;
        std::uint64_t index = 0;
    };
    [[gnu::noinline, gnu::cold]] bool fail_expected(std::string_view description, std::string_view what);
    bool arg_flag(ArgParts& a, std::string_view reg_description, std::string_view index_description);
    bool gate_call_into(GateCall& call);
};

}  // namespace vorn_qasm
