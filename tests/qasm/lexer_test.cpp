/*
 * Feeds short texts to the lexer and checks what comes back: token kinds and payloads, line and
 * column numbers, exact error wording, and the printed form of a token. The helpers lex_ok and
 * lex_err take the success and the failure side of tokenize(), record a test failure when the
 * other side turns up, and hand back an empty value so that the test can go on. toks and kinds
 * build on lex_ok and drop what a test does not compare. A successful list ends in an Eof token,
 * so the expected lists and sizes count it too.
 */
#include "qasm/lexer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vorn_qasm::Lexer;
using vorn_qasm::QasmError;
using vorn_qasm::Tok;
using vorn_qasm::Token;

// ADD_FAILURE marks the test as failed but does not leave it, so callers get an empty vector after
// a bad lex. An ASSERT on the size before indexing then ends the test instead of reading past the
// end.
std::vector<Token> lex_ok(std::string_view text) {
    auto r = Lexer(text).tokenize();
    if (!r.ok()) {
        ADD_FAILURE() << "lexing failed for \"" << text << "\"";
        return {};
    }
    return std::move(r).value();
}

QasmError::Lex lex_err(std::string_view text) {
    auto r = Lexer(text).tokenize();
    if (r.ok()) {
        ADD_FAILURE() << "lexing succeeded for \"" << text << "\"";
        return {};
    }
    // The pointer looks into the error held by r, which is local, so the function returns a copy
    // of the error and not the pointer.
    auto* e = std::get_if<QasmError::Lex>(&r.error().v);
    if (e == nullptr) {
        ADD_FAILURE() << "not a lex error";
        return {};
    }
    return *e;
}

// Keeps kind and payload but drops line and column, so a test can compare whole tokens without
// spelling out positions. The tokens can be moved from because the list is a temporary that lives
// until the loop ends.
std::vector<Tok> toks(std::string_view text) {
    std::vector<Tok> out;
    for (Token& t : lex_ok(text)) {
        out.push_back(std::move(t.tok));
    }
    return out;
}

// Keeps the kind alone: two identifiers with different names look the same here, which suits tests
// where the spelling does not matter.
std::vector<Tok::Kind> kinds(std::string_view text) {
    std::vector<Tok::Kind> out;
    for (const Token& t : lex_ok(text)) {
        out.push_back(t.tok.kind);
    }
    return out;
}

// Lines and columns count from 1, so with no input at all Eof sits at 1:1.
TEST(Lexer, EmptyTextIsOneEof) {
    auto t = lex_ok("");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].tok.kind, Tok::Eof);
    EXPECT_EQ(t[0].line, 1u);
    EXPECT_EQ(t[0].col, 1u);
}

TEST(Lexer, HeaderPositions) {
    auto t = lex_ok("OPENQASM 2.0;");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].tok, Tok(Tok::Openqasm));
    // The version is lexed as an ordinary real number; the lexer has no token of its own for it.
    EXPECT_EQ(t[1].tok, Tok::real(2.0));
    EXPECT_EQ(t[2].tok, Tok(Tok::Semicolon));
    EXPECT_EQ(t[3].tok, Tok(Tok::Eof));
    std::vector<std::uint64_t> cols;
    for (const Token& x : t) {
        EXPECT_EQ(x.line, 1u);
        cols.push_back(x.col);
    }
    // OPENQASM fills columns 1 to 8 and the blank column 9, so 2.0 starts at 10, the semicolon at
    // 13, and Eof one past the last byte at 14.
    EXPECT_EQ(cols, (std::vector<std::uint64_t>{1, 10, 13, 14}));

    auto u = lex_ok("OPENQASM 2.0;\n");
    // A final line feed moves Eof to the start of the next line, even though nothing follows
    // there.
    EXPECT_EQ(u.back().line, 2u);
    EXPECT_EQ(u.back().col, 1u);
}

TEST(Lexer, KeywordsAreExactAndCaseSensitive) {
    EXPECT_EQ(kinds("OPENQASM include qreg creg gate opaque barrier measure reset if qubit bit "
                    "else for while box def sin cos tan exp ln sqrt pi"),
              (std::vector<Tok::Kind>{Tok::Openqasm, Tok::Include, Tok::Qreg, Tok::Creg, Tok::Gate,
                                      Tok::Opaque, Tok::Barrier, Tok::Measure, Tok::Reset, Tok::If,
                                      Tok::Qubit, Tok::Bit, Tok::Else, Tok::For, Tok::While,
                                      Tok::Box_, Tok::Def, Tok::Sin, Tok::Cos, Tok::Tan, Tok::Exp,
                                      Tok::Ln, Tok::Sqrt, Tok::Pi, Tok::Eof}));
    // A keyword has to match the whole word: pi2 is one identifier and not Pi followed by 2, and
    // boxes is not Box_ followed by an s. Other capitals also make a plain identifier, and a name
    // may begin with an underscore.
    EXPECT_EQ(toks("openqasm Qreg U CX qelib1 pi2 _a9 boxes"),
              (std::vector<Tok>{Tok::ident("openqasm"), Tok::ident("Qreg"), Tok::ident("U"),
                                Tok::ident("CX"), Tok::ident("qelib1"), Tok::ident("pi2"),
                                Tok::ident("_a9"), Tok::ident("boxes"), Tok(Tok::Eof)}));
    // Words one letter off a keyword, of the same length or one longer or shorter.
    EXPECT_EQ(kinds("OPENQASMX OPENQAS i ix pj lm measurf measures opaqu whilf bix"),
              (std::vector<Tok::Kind>{Tok::Ident, Tok::Ident, Tok::Ident, Tok::Ident, Tok::Ident,
                                      Tok::Ident, Tok::Ident, Tok::Ident, Tok::Ident, Tok::Ident,
                                      Tok::Ident, Tok::Eof}));
}

TEST(Lexer, Punctuation) {
    // The longest operator wins, with no blanks needed: "===" splits into EqEq and Eq, and '-'
    // becomes Arrow only when '>' comes right after it, so a-b gives Minus.
    EXPECT_EQ(kinds("()[]{},;:+-*/^->===a-b"),
              (std::vector<Tok::Kind>{Tok::LParen, Tok::RParen, Tok::LBracket, Tok::RBracket,
                                      Tok::LBrace, Tok::RBrace, Tok::Comma, Tok::Semicolon,
                                      Tok::Colon, Tok::Plus, Tok::Minus, Tok::Star, Tok::Slash,
                                      Tok::Caret, Tok::Arrow, Tok::EqEq, Tok::Eq, Tok::Ident,
                                      Tok::Minus, Tok::Ident, Tok::Eof}));
    EXPECT_EQ(kinds("a->b"),
              (std::vector<Tok::Kind>{Tok::Ident, Tok::Arrow, Tok::Ident, Tok::Eof}));
    // With a blank between them, '-' is a finished Minus token and the '>' in column 5 stands
    // alone, where it starts no token.
    auto e = lex_err("a - > b");
    EXPECT_EQ(e.msg, "unexpected character '>'");
    EXPECT_EQ(e.col, 5u);
}

TEST(Lexer, CommentsAndBlanks) {
    // A comment runs to the line feed; Eof sits after the last byte.
    auto t = lex_ok("x // tail");
    ASSERT_EQ(t.size(), 2u);
    // The text has nine bytes, so Eof is in column 10: the skipped comment still moves the column
    // on.
    EXPECT_EQ(t[1].col, 10u);
    auto u = lex_ok("a//c\n/b");
    ASSERT_EQ(u.size(), 4u);
    EXPECT_EQ(u[1].tok.kind, Tok::Slash);
    EXPECT_EQ(u[1].line, 2u);
    EXPECT_EQ(u[1].col, 1u);
    // Form feed is blank, vertical tab is not.
    EXPECT_EQ(kinds("\f\t a"), (std::vector<Tok::Kind>{Tok::Ident, Tok::Eof}));
    EXPECT_EQ(lex_err("\v").msg, "unexpected character '\\u{b}'");
}

TEST(Lexer, PositionsCountBytes) {
    struct Case {
        std::string text;
        std::uint64_t line, col;  // of the token after the first one
    };
    // Columns count bytes and not characters. In the string case the quote is column 1, the three
    // bytes of the Korean letter are 2 to 4, the closing quote is 5 and the blank 6, which puts b
    // at 7.
    const std::vector<Case> cases = {
        {"a\r\nb", 2, 1},         // CR counts one column, LF starts the next line
        {"a\rb", 1, 3},           // a lone CR is one column
        {"\ta\tb", 1, 4},         // tabs are one column each
        {"\"한\" b", 1, 7},       // three UTF-8 bytes in a string
        {"a // 한국\n  b", 2, 3}, // bytes of a comment
        {"\n\n\r\n  a b", 4, 5},
    };
    for (const Case& c : cases) {
        auto t = lex_ok(c.text);
        ASSERT_GE(t.size(), 2u) << c.text;
        const Token& second = t.size() == 2 ? t[0] : t[1];
        EXPECT_EQ(second.line, c.line) << c.text;
        EXPECT_EQ(second.col, c.col) << c.text;
    }
    auto crlf = lex_ok("a\r\n");
    EXPECT_EQ(crlf.back().line, 2u);
    EXPECT_EQ(crlf.back().col, 1u);
}

TEST(Lexer, NumberForms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        std::vector<Tok> want;
    };
    // A number takes the longest text that fits its form, and the next token starts right there:
    // the exponent of 1e5.3 accepts no '.', so .3 is a second real. Reals out of range become
    // infinity or zero and not errors. Leading zeros and exponent must be weighed together: 400
    // zeros after the point, then 1e800, make 1e399, which is above the largest double. An
    // exponent too long for an integer type still gives 0 when the digits are 0.
    const std::vector<Case> cases = {
        {"2pi", {Tok::integer(2), Tok(Tok::Pi)}},
        {"1.5.5", {Tok::real(1.5), Tok::real(0.5)}},
        {".5", {Tok::real(0.5)}},
        {"1.", {Tok::real(1.0)}},
        {"1.e3", {Tok::real(1000.0)}},
        {"2E+3", {Tok::real(2000.0)}},
        {"2e-3", {Tok::real(0.002)}},
        {"0.1", {Tok::real(0.1)}},
        {"1e5.3", {Tok::real(1e5), Tok::real(0.3)}},
        {"1e2e3", {Tok::real(100.0), Tok::ident("e3")}},
        {"007", {Tok::integer(7)}},
        {"3x", {Tok::integer(3), Tok::ident("x")}},
        {"9223372036854775807", {Tok::integer(std::numeric_limits<std::int64_t>::max())}},
        {"1e400", {Tok::real(inf)}},
        {"1" + std::string(400, '0') + ".", {Tok::real(inf)}},
        {"1e-400", {Tok::real(0.0)}},
        {"0." + std::string(400, '0') + "1", {Tok::real(0.0)}},
        {"0." + std::string(400, '0') + "1e800", {Tok::real(inf)}},
        {"1e99999999999999999999999", {Tok::real(inf)}},
        {"0e99999999999999999999999", {Tok::real(0.0)}},
        {"4.9406564584124654e-324", {Tok::real(4.9406564584124654e-324)}},
    };
    for (const Case& c : cases) {
        std::vector<Tok> want = c.want;
        // Adding Eof makes the comparison cover the complete list, so an extra token after the
        // number would fail too.
        want.push_back(Tok(Tok::Eof));
        EXPECT_EQ(toks(c.text), want) << c.text;
    }
}

// Short decimals are converted without the general routine: each must give
// the bits of the nearest double, as std::from_chars finds it. Every placement
// of the '.' in random digit strings of up to 11 characters, either side of
// the short form's limit.
TEST(Lexer, DecimalsAreTheNearestDouble) {
    std::vector<std::string> texts = {"0.1", "0.7", ".0", "0.", "999999999.", ".999999999",
                                      "0.000000001", "123456789.0", "0.30000000000000004"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 3000; ++i) {
        const std::size_t len = 1 + rng() % 10;
        std::string digits;
        for (std::size_t k = 0; k < len; ++k) digits += static_cast<char>('0' + rng() % 10);
        // Both ends are included, so the digits 12 give ".12", "1.2" and "12.".
        for (std::size_t at = 0; at <= len; ++at) texts.push_back(digits.substr(0, at) + "." + digits.substr(at));
    }
    for (const std::string& text : texts) {
        double want = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), want, std::chars_format::general);
        const std::vector<Token> got = lex_ok(text);
        // Two tokens mean that the '.' was taken into the number, also when it comes first or
        // last. The kind is checked next, before real_value() is read.
        ASSERT_EQ(got.size(), 2u) << text;
        ASSERT_EQ(got[0].tok.kind, Tok::Real) << text;
        // Comparing bits is stricter than comparing doubles with ==, which would let 0.0 and -0.0
        // pass as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0].tok.real_value()), std::bit_cast<std::uint64_t>(want))
            << text;
    }
}

TEST(Lexer, NumberErrorsCiteTheFirstByte) {
    struct Case {
        std::string text;
        std::string msg;
        std::uint64_t col;
    };
    // The quoted text stops where the number stops, and the column is that of its first byte, not
    // of the byte that broke it: in "(1e+)" the literal "1e+" begins at column 2.
    // 9223372036854775808 is one more than a signed 64-bit integer holds. A '.' with no digit
    // after it starts no number, so it is reported as a stray character.
    const std::vector<Case> cases = {
        {"x 9223372036854775808",
         "invalid integer \"9223372036854775808\": number too large to fit in target type", 3},
        {"99999999999999999999999",
         "invalid integer \"99999999999999999999999\": number too large to fit in target type", 1},
        {"3e", "invalid real \"3e\": invalid float literal", 1},
        {"(1e+)", "invalid real \"1e+\": invalid float literal", 2},
        {"  2.5E-;", "invalid real \"2.5E-\": invalid float literal", 3},
        {"1ex", "invalid real \"1e\": invalid float literal", 1},
        {".", "unexpected character '.'", 1},
        {"a .x", "unexpected character '.'", 3},
    };
    for (const Case& c : cases) {
        auto e = lex_err(c.text);
        EXPECT_EQ(e.msg, c.msg) << c.text;
        EXPECT_EQ(e.line, 1u) << c.text;
        EXPECT_EQ(e.col, c.col) << c.text;
    }
}

TEST(Lexer, Strings) {
    EXPECT_EQ(toks("include \"qelib1.inc\";"),
              (std::vector<Tok>{Tok(Tok::Include), Tok::str("qelib1.inc"), Tok(Tok::Semicolon),
                                Tok(Tok::Eof)}));
    // No escapes: the backslash stays, and the next quote closes.
    auto t = toks("\"a\\b\"\"\"");
    // The input is "a\b" followed directly by an empty pair of quotes, which gives two strings and
    // Eof. If a backslash or a doubled quote escaped anything, there would be fewer tokens.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], Tok::str("a\\b"));
    // The token holds a single backslash; record_text doubles it on output.
    EXPECT_EQ(record_text(t[0]), "Str(\"a\\\\b\")");
    EXPECT_EQ(t[1], Tok::str(""));

    // A line feed may not appear inside a string. The error points at the opening quote in column
    // 3, not at the line feed.
    auto e = lex_err("x \"abc\ny\"");
    EXPECT_EQ(e.msg, "unterminated string literal");
    EXPECT_EQ(e.col, 3u);
    // Running out of input has its own message, and the position is again that of the opening
    // quote, here 2:3.
    auto f = lex_err("\n  \"abc");
    EXPECT_EQ(f.msg, "unterminated string literal at EOF");
    EXPECT_EQ(f.line, 2u);
    EXPECT_EQ(f.col, 3u);
}

TEST(Lexer, UnexpectedCharacterQuoting) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"$", "'$'"},
        {"!", "'!'"},
        {"#", "'#'"},
        {"'", "'\\''"},
        {"\\", "'\\\\'"},
        {"`", "'`'"},
        {"~", "'~'"},
        {std::string(1, '\0'), "'\\0'"},
        {"\x01", "'\\u{1}'"},
        {"\x1b", "'\\u{1b}'"},
        {"\x7f", "'\\u{7f}'"},
        {"\x80", "'\\u{80}'"},
        {"\xa0", "'\\u{a0}'"},
        {"\xad", "'\\u{ad}'"},
        {"\xa1", "'\xc2\xa1'"},
        {"\xff", "'\xc3\xbf'"},
        {"한", "'\xc3\xad'"},  // first byte 0xED shown as its Latin-1 character
    };
    for (const Case& c : cases) {
        auto e = lex_err("q " + c.text);
        EXPECT_EQ(e.msg, "unexpected character " + c.shown);
        EXPECT_EQ(e.col, 3u);
    }
}

TEST(Lexer, RecordText) {
    // The order is that of the values of Tok::Kind, since the loop below uses the value as an
    // index. A kind that is added or moved needs the same change here.
    const std::vector<std::string> names = {
        "Openqasm", "Include", "Qreg",  "Creg",     "Gate",      "Opaque",   "Barrier",
        "Measure",  "Reset",   "If",    "Qubit",    "Bit",       "Else",     "For",
        "While",    "Box_",    "Def",   "Sin",      "Cos",       "Tan",      "Exp",
        "Ln",       "Sqrt",    "Pi",    "Ident(\"\")", "Int(0)", "Real(0.0)", "Str(\"\")",
        "LParen",   "RParen",  "LBracket", "RBracket", "LBrace", "RBrace",  "Comma",
        "Semicolon", "Colon",  "Plus",  "Minus",    "Star",      "Slash",    "Caret",
        "Arrow",    "EqEq",    "Eq",    "Eof"};
    // An ASSERT, because names[k] below would read past the end if the list were shorter than
    // kind_count.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(Tok::kind_count));
    for (int k = 0; k < Tok::kind_count; ++k) {
        EXPECT_EQ(record_text(Tok(static_cast<Tok::Kind>(k))), names[k]);
    }
    struct Case {
        Tok tok;
        std::string text;
    };
    // A real shows a '.' or an exponent when it is finite, so 2.0 cannot be mistaken for an
    // integer; 1e-5 and 1e16 use the exponent form. In strings the quote and control characters
    // are escaped, while UTF-8 text stays readable.
    const std::vector<Case> cases = {
        {Tok::integer(3), "Int(3)"},
        {Tok::integer(9223372036854775807), "Int(9223372036854775807)"},
        {Tok::real(2.0), "Real(2.0)"},
        {Tok::real(0.5), "Real(0.5)"},
        {Tok::real(1e-5), "Real(1e-5)"},
        {Tok::real(1e16), "Real(1e16)"},
        {Tok::real(std::numeric_limits<double>::infinity()), "Real(inf)"},
        {Tok::ident("q"), "Ident(\"q\")"},
        {Tok::str("qelib1.inc"), "Str(\"qelib1.inc\")"},
        {Tok::str("a\tb\rc\"d"), "Str(\"a\\tb\\rc\\\"d\")"},
        {Tok::str(std::string_view("x\0y", 3)), "Str(\"x\\0y\")"},
        {Tok::str("\x01\x7f"), "Str(\"\\u{1}\\u{7f}\")"},
        {Tok::str("한국 é"), "Str(\"한국 é\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(record_text(c.tok), c.text);
    }
}

TEST(Lexer, AnyBytesGiveTokensOrALocatedError) {
    // Puts each of the 256 byte values between two letters, so the byte meets the lexer both as
    // the end of one word and as the start of what follows.
    for (int b = 0; b < 256; ++b) {
        std::string text = "a";
        text += static_cast<char>(b);
        text += 'b';
        auto r = Lexer(text).tokenize();
        if (!r.ok()) {
            auto* e = std::get_if<QasmError::Lex>(&r.error().v);
            ASSERT_NE(e, nullptr);
            EXPECT_GE(e->col, 1u);
        } else {
            EXPECT_EQ(r.value().back().tok.kind, Tok::Eof);
        }
    }
    std::mt19937_64 gen(12345);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 63, so empty texts occur as well. Each byte is the low eight bits
        // of a draw.
        std::string text(gen() % 64, '\0');
        for (char& c : text) {
            c = static_cast<char>(gen());
        }
        auto r = Lexer(text).tokenize();
        if (!r.ok()) {
            auto* e = std::get_if<QasmError::Lex>(&r.error().v);
            ASSERT_NE(e, nullptr);
            EXPECT_GE(e->line, 1u);
        }
    }
}

TEST(Lexer, PulledOneAtATimeAndEofRepeats) {
    const std::string text = "OPENQASM 2.0;\n// c\nqreg q[2];\r\nrx(1.5e3) q[0]; \"s\" x\n";
    const auto whole = lex_ok(text);
    Lexer lexer(text);
    // next() must give the same tokens and positions as tokenize() did for the whole text, up to
    // and including Eof.
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const Token t = lexer.next();
        EXPECT_EQ(t.tok, whole[i].tok) << i;
        EXPECT_EQ(t.line, whole[i].line) << i;
        EXPECT_EQ(t.col, whole[i].col) << i;
    }
    // Calling next() after Eof is allowed and gives Eof again at the same position, so a caller
    // may look past the end without counting tokens.
    const Token again = lexer.next();
    EXPECT_EQ(again.tok.kind, Tok::Eof);
    EXPECT_EQ(again.line, whole.back().line);
    EXPECT_EQ(again.col, whole.back().col);

    // A long text grows the list past its first estimate.
    std::string dense = "(";
    for (int i = 0; i < 100000; ++i) dense += "a+";
    dense += "b,;";
    const auto t = lex_ok(std::string(20000, ' ') + dense);
    // dense has 1 + 200000 + 3 = 200004 bytes, each a token of its own, so 200005 tokens are
    // expected. The 20000 blanks in front add no token but do shift the columns.
    EXPECT_EQ(t.size(), dense.size() + 1);  // one token per byte, and the Eof
    EXPECT_EQ(t.back().col, 20000 + dense.size() + 1);
}

}  // namespace
