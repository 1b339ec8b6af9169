#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "qasm/error.hpp"

namespace vorn_qasm {

// A token kind, with the payload of the four kinds that carry one. Kinds compare
// by `kind` alone; the payload fields are meaningful only for their kind.
struct Tok {
    enum Kind : std::uint8_t {
        Openqasm,
        Include,
        Qreg,
        Creg,
        Gate,
        Opaque,
        Barrier,
        Measure,
        Reset,
        If,
        Qubit,
        Bit,
        Else,
        For,
        While,
        Box_,
        Def,
        Sin,
        Cos,
        Tan,
        Exp,
        Ln,
        Sqrt,
        Pi,
        Ident,  // text
        Int,    // int_value, never negative
        Real,   // real_value
        Str,    // text, without the quotes
        LParen,
        RParen,
        LBracket,
        RBracket,
        LBrace,
        RBrace,
        Comma,
        Semicolon,
        Colon,
        Plus,
        Minus,
        Star,
        Slash,
        Caret,
        Arrow,
        EqEq,
        Eq,
        Eof,
    };
    static constexpr int kind_count = 46;

    Kind kind = Eof;
    std::string text;
    std::int64_t int_value = 0;
    double real_value = 0.0;

    Tok() = default;
    Tok(Kind k) : kind(k) {}  // a kind without payload
    static Tok ident(std::string name);
    static Tok integer(std::int64_t value);
    static Tok real(double value);
    static Tok str(std::string text);

    // Whole-value equality: kind and the payload of that kind.
    friend bool operator==(const Tok& a, const Tok& b);
};

// Record text of a token kind: the kind's name, payload kinds with the payload in
// parentheses: Semicolon, Eof, Int(3), Real(2.0), Ident("q"), Str("a\\b").
void write_record_text(std::string& out, const Tok& tok);
std::string record_text(const Tok& tok);

struct Token {
    Tok tok;
    std::uint64_t line = 1;  // of the token's first byte, from 1
    std::uint64_t col = 1;   // byte column, from 1
};

// One use per text. `src` must outlive the lexer; it is read byte by byte, and
// any bytes at all give either tokens or a located QasmError::Lex.
struct Lexer {
    std::string_view src;
    std::uint64_t pos = 0;
    std::uint64_t line = 1;
    std::uint64_t col = 1;

    explicit Lexer(std::string_view source) : src(source) {}

    // The tokens, ending with exactly one Eof, or the first lexical error.
    vorn_core::Result<std::vector<Token>, QasmError> tokenize();
};

}  // namespace vorn_qasm
