#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "qasm/error.hpp"

namespace vorn_qasm {

// A token kind, with the payload of the four kinds that carry one. The parser
// compares kinds alone. A plain value: copying it copies the view of its text.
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

    // 16 bytes: the kind and a text length share one word, the other holds the
    // text pointer or the number. Texts view the source, which outlives the
    // tokens within parse_qasm.
    Kind kind : 8 = Eof;

    Tok() = default;
    Tok(Kind k) : kind(k) {}  // a kind without payload
    static Tok ident(std::string_view name) { return with_text(Ident, name); }  // views `name`
    static Tok integer(std::int64_t value) { return with_bits(Int, static_cast<std::uint64_t>(value)); }
    static Tok real(double value) { return with_bits(Real, std::bit_cast<std::uint64_t>(value)); }
    static Tok str(std::string_view text) { return with_text(Str, text); }  // views `text`

    // Payloads; each is meaningful only for its kind.
    std::string_view text() const {
        return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits_)),
                static_cast<std::size_t>(len_)};
    }
    std::int64_t int_value() const { return static_cast<std::int64_t>(bits_); }
    double real_value() const { return std::bit_cast<double>(bits_); }

    // Whole-value equality: kind and the payload of that kind.
    friend bool operator==(const Tok& a, const Tok& b);

private:
    static Tok with_text(Kind k, std::string_view text) {
        Tok t(k);
        t.bits_ = reinterpret_cast<std::uintptr_t>(text.data());
        t.len_ = text.size();
        return t;
    }
    static Tok with_bits(Kind k, std::uint64_t bits) {
        Tok t(k);
        t.bits_ = bits;
        return t;
    }

    std::uint64_t len_ : 56 = 0;
    std::uint64_t bits_ = 0;  // text pointer, integer or real, by kind
};
static_assert(sizeof(Tok) == 16);

// Record text of a token kind: the kind's name, payload kinds with the payload in
// parentheses: Semicolon, Eof, Int(3), Real(2.0), Ident("q"), Str("a\\b").
void record_text(std::string& out, const Tok& tok);
std::string record_text(const Tok& tok);

struct Token {
    Tok tok;
    std::uint64_t line = 1;  // of the token's first byte, from 1
    std::uint64_t col = 1;   // byte column, from 1
};

// One use per text. `src` must outlive the lexer and the tokens, whose texts
// view it; it is read byte by byte, and any bytes at all give either tokens or a
// located QasmError::Lex.
struct Lexer {
    std::string_view src;
    std::uint64_t pos = 0;
    std::uint64_t line = 1;
    std::uint64_t col = 1;

    explicit Lexer(std::string_view source) : src(source) {}

    // The next tokens into out[0..room), up to and including an Eof; returns
    // how many. At the end of the text every call gives an Eof again. A lexical
    // error is thrown as a QasmFailure, and the lexer is not used again.
    std::size_t fill(Token* out, std::size_t room);
    Token next() {
        Token t;
        fill(&t, 1);
        return t;
    }

    // The tokens, ending with exactly one Eof, or the first lexical error.
    vorn_core::Result<std::vector<Token>, QasmError> tokenize();

private:
    std::uint64_t line_start_ = 0;  // offset of the current line's first byte

    struct Scanned {
        Tok tok;
        std::size_t end;  // offset just after it
    };
    Scanned number(std::size_t p, std::uint64_t ln, std::uint64_t tcol) const;
    Scanned string(std::size_t p, std::uint64_t ln, std::uint64_t tcol) const;
};
static_assert(sizeof(Token) == 32);

}  // namespace vorn_qasm
