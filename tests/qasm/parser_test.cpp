/*
 * Checks the OpenQASM parser by feeding it texts and comparing the resulting program, or the exact
 * error text with its line and column, against values written by hand. A text reaches the Parser
 * in one of two ways: it is tokenized in full first, so that a lexical error ends the run before
 * parsing starts, or the Lexer itself is handed over and tokens are drawn during the parse. In
 * both ways a lexical error is expected to win over a parse error that comes earlier in the text.
 * Expected trees come from small builder functions and are compared with ==. The later tests turn
 * to size and depth: the nesting limit, million-term chains, hand-built deep trees and random
 * token sequences.
 */
#include "qasm/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qasm/error.hpp"
#include "qasm/lexer.hpp"

namespace {

using vorn_qasm::BinOp;
using vorn_qasm::CArg;
using vorn_qasm::Expr;
using vorn_qasm::Func;
using vorn_qasm::GateCall;
using vorn_qasm::GateDecl;
using vorn_qasm::Lexer;
using vorn_qasm::Parser;
using vorn_qasm::Program;
using vorn_qasm::QArg;
using vorn_qasm::QasmError;
using vorn_qasm::QasmVersion;
using vorn_qasm::Stmt;

// Tokenizes the whole text before a Parser exists, so a lexical error anywhere is returned even if
// a parse error stands in front of it. Both kinds of failure leave through the same Result type.
vorn_core::Result<Program, QasmError> parse(std::string_view text) {
    auto toks = Lexer(text).tokenize();
    if (!toks.ok()) {
        return vorn_core::Result<Program, QasmError>::error(std::move(toks.error()));
    }
    return Parser(std::move(toks).value()).parse_program();
}

// On failure this records a non-fatal test failure and returns an empty Program, because the fatal
// gtest macros cannot be used in a function that returns a value. The test goes on running, so
// callers check the statement count, or use at(), before they index.
Program parse_ok(std::string_view text) {
    auto r = parse(text);
    if (!r.ok()) {
        ADD_FAILURE() << vorn_qasm::error::display(r.error()) << "\nfor: " << text;
        return {};
    }
    return std::move(r).value();
}

// The display text of the failure, which shows message, line and column.
std::string parse_err(std::string_view text) {
    auto r = parse(text);
    if (r.ok()) {
        ADD_FAILURE() << "parsed: " << text;
        return {};
    }
    // A lexical error fails this check, yet its text is still returned, so the caller's comparison
    // also shows what came out.
    EXPECT_TRUE(std::holds_alternative<QasmError::Parse>(r.error().v))
        << vorn_qasm::error::display(r.error());
    return vorn_qasm::error::display(r.error());
}

const std::string header = "OPENQASM 2.0;\n";

// A statement after the header, so on line 2, and the parse error it ends in.
struct ParseErrorCase {
    std::string body;
    std::string msg;
    // Counted from 1. An error at the end of input has the column just past the last character.
    std::uint64_t col;
};

// Rebuilds the full display text from the message and column, so wording and position are checked
// together. A mismatch does not stop the loop, and the remaining cases still run.
void expect_parse_errors(const std::vector<ParseErrorCase>& cases) {
    for (const ParseErrorCase& c : cases) {
        EXPECT_EQ(parse_err(header + c.body),
                  "qasm parse error at line 2:" + std::to_string(c.col) + ": " + c.msg)
            << c.body;
    }
}

void expect_stmts(const Program& p, const std::vector<Stmt>& want) {
    // Guards the indexing below. It leaves this helper but not the calling test, which carries on
    // after a size mismatch.
    ASSERT_EQ(p.stmts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(p.stmts[i] == want[i]) << "statement " << i;
    }
}

// The first parameter of the gate call that is the program's only statement.
Expr param_of(const std::string& expr) {
    // The expression is wrapped in a gate call, since expressions are reached through gate
    // parameters. The Pi returned on the failure paths is a filler: the failure is recorded by
    // then, so a case that happens to expect pi cannot pass unnoticed.
    Program p = parse_ok(header + "g(" + expr + ") q;");
    if (p.stmts.size() != 1) {
        ADD_FAILURE() << expr;
        return Expr::Pi{};
    }
    const auto& call = std::get<GateCall>(p.stmts[0].v);
    if (call.params.size() != 1) {
        ADD_FAILURE() << expr;
        return Expr::Pi{};
    }
    // Copies the expression out, because the reference points into the local program, which is
    // gone after the return.
    return call.params[0];
}

// Builders that let an expected tree be written as nested calls. For example, B(BinOp::Pow,
// N(V("x")), I(2)) is the tree for (-x)^2.
Expr I(std::int64_t v) { return Expr::Int{v}; }
Expr R(double v) { return Expr::Real{v}; }
Expr Pi() { return Expr::Pi{}; }
Expr V(std::string n) { return Expr::Ident{std::move(n)}; }
// Takes its operand by value and moves it on. Trees a million levels deep are built by calling
// this in a loop, where a copy at each step would make the cost quadratic.
Expr N(Expr e) { return Expr::neg(std::move(e)); }
Expr B(BinOp op, Expr l, Expr r) { return Expr::bin(op, std::move(l), std::move(r)); }
Expr C(Func f, Expr e) { return Expr::call(f, std::move(e)); }
// The operand builders come in pairs: a bare name stands for a whole register, a name with an
// index for one element of it.
QArg QR(std::string n) { return QArg::Reg{std::move(n)}; }
QArg QI(std::string n, std::uint64_t i) { return QArg::Indexed{std::move(n), i}; }
CArg CR(std::string n) { return CArg::Reg{std::move(n)}; }
CArg CI(std::string n, std::uint64_t i) { return CArg::Indexed{std::move(n), i}; }

// The line and column are those of the gate name, the first token of the call, also when the call
// sits inside a gate body or an if.
GateCall call(std::string name, std::vector<Expr> params, std::vector<QArg> qargs,
              std::uint64_t line, std::uint64_t col) {
    return GateCall{std::move(name), std::move(params), std::move(qargs), line, col};
}

TEST(Parser, Header) {
    Program p = parse_ok("// leading comment\nOPENQASM 2.0;");
    EXPECT_TRUE(p.stmts.empty());
    EXPECT_EQ(p.version, QasmVersion::V2);
    EXPECT_EQ(parse_ok("OPENQASM 3;").version, QasmVersion::V3);
    EXPECT_EQ(parse_ok("OPENQASM 2;").version, QasmVersion::V2);
    EXPECT_EQ(parse_ok("OPENQASM 3.0;").version, QasmVersion::V3);
    // A version this close to 2 is accepted, while 2.00001 in the table below is refused: the
    // match has a tolerance, wide enough for a difference of 1e-10 but not for 1e-5.
    EXPECT_EQ(parse_ok("OPENQASM 2.0000000001;").version, QasmVersion::V2);

    struct Case {
        std::string text, display;
    };
    // Version errors point at the number, which starts in column 10 after "OPENQASM ". A literal
    // too large for a double, such as 1e400, arrives as infinity and is refused like other
    // unsupported versions. In the last case the text has 12 characters, so the missing semicolon
    // is reported at column 13.
    const std::vector<Case> cases = {
        {"", "qasm parse error at line 1:1: expected 'OPENQASM', got Eof"},
        {"qreg q[1];", "qasm parse error at line 1:1: expected 'OPENQASM', got Qreg"},
        {"OPENQASM 4.0;", "qasm parse error at line 1:10: unsupported OPENQASM version 4"},
        {"OPENQASM 4;", "qasm parse error at line 1:10: unsupported OPENQASM version 4"},
        {"OPENQASM 2.5;", "qasm parse error at line 1:10: unsupported OPENQASM version 2.5"},
        {"OPENQASM 2.00001;", "qasm parse error at line 1:10: unsupported OPENQASM version 2.00001"},
        {"OPENQASM 1e400;", "qasm parse error at line 1:10: unsupported OPENQASM version inf"},
        {"OPENQASM ;",
         "qasm parse error at line 1:10: expected version number after OPENQASM, got Semicolon"},
        {"OPENQASM \"2\";",
         "qasm parse error at line 1:10: expected version number after OPENQASM, got Str(\"2\")"},
        {"OPENQASM 2.0", "qasm parse error at line 1:13: expected ';', got Eof"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_err(c.text), c.display) << c.text;
    }
}

TEST(Parser, StatementTable) {
    const std::string text =
        "OPENQASM 3.0;\n"                                   // 1
        "include \"stdgates.inc\";\n"                       // 2
        "qreg q[2]; creg c[2];\n"                           // 3
        "qubit r; qubit[3] s; bit b; bit[0] d;\n"           // 4
        "gate g(t, u) a, b { rz(t) a; barrier a; cx a, b; }\n"  // 5
        "opaque o(x) a;\n"                                  // 6
        "h q[0]; barrier; barrier q, r[0];\n"               // 7
        "measure q[0] -> c[0]; c[1] = measure q[1];\n"      // 8
        "d = measure s; reset q;\n"                         // 9
        "if (c == 2) x q[1];\n"                             // 10
        "for i in [0:3] { x q[i]; }\n"                      // 11
        "g;\n"                                              // 12
        "gate e() k {}\n";                                  // 13
    Program p = parse_ok(text);
    EXPECT_EQ(p.version, QasmVersion::V3);

    // Line numbers in the expected nodes match the trailing numbers in the text above. When a line
    // is inserted there, the positions of the statements after it have to move too.
    std::vector<Stmt> want;
    want.push_back(Stmt::Include{"stdgates.inc", 2, 1});
    want.push_back(Stmt::QReg{"q", 2});
    want.push_back(Stmt::CReg{"c", 2});
    // Both spellings, qreg and qubit, give the same node, and a missing size in brackets means
    // size 1.
    want.push_back(Stmt::QReg{"r", 1});
    want.push_back(Stmt::QReg{"s", 3});
    want.push_back(Stmt::CReg{"b", 1});
    // The parser accepts a size of zero and passes it on as written.
    want.push_back(Stmt::CReg{"d", 0});
    {
        // The source body has three statements but two calls are expected: the barrier inside a
        // gate definition is accepted and leaves no entry.
        GateDecl g{"g", {"t", "u"}, {"a", "b"}, {}, 5, 1};
        g.body.push_back(call("rz", {V("t")}, {QR("a")}, 5, 21));
        g.body.push_back(call("cx", {}, {QR("a"), QR("b")}, 5, 41));
        want.push_back(std::move(g));
    }
    // The parameter and qubit lists of an opaque declaration are skipped; its name and position
    // are what remains.
    want.push_back(Stmt::Opaque{"o", 6, 1});
    want.push_back(call("h", {}, {QI("q", 0)}, 7, 1));
    // A barrier without operands is valid and gives an empty list, not a list of the declared
    // registers.
    want.push_back(Stmt::Barrier{});
    want.push_back(Stmt::Barrier{{QR("q"), QI("r", 0)}});
    want.push_back(Stmt::Measure{QI("q", 0), CI("c", 0), 8, 1});
    // For the assignment form the position is that of the target, c[1] in column 23, and not that
    // of the measure keyword behind it.
    want.push_back(Stmt::Measure{QI("q", 1), CI("c", 1), 8, 23});
    want.push_back(Stmt::Measure{QR("s"), CR("d"), 9, 1});
    want.push_back(Stmt::Reset{QR("q"), 9, 16});
    // The body has a position of its own: the if starts in column 1 and its gate call in column
    // 13. The compared value, 2, comes after the body in the constructor's arguments.
    want.push_back(Stmt::If("c", Stmt(call("x", {}, {QI("q", 1)}, 10, 13)), 2, 10, 1));
    // The loop turns into one placeholder with its keyword and position. Its body is skipped
    // without being parsed, which is why q[i] raises no error here although an index must
    // otherwise be an integer literal.
    want.push_back(Stmt::Unsupported{"for", 11, 1});
    // A lone name is a gate call with no parameters and no operands. The parser does not compare
    // it with the declaration of g, which takes two of each.
    want.push_back(call("g", {}, {}, 12, 1));
    want.push_back(GateDecl{"e", {}, {"k"}, {}, 13, 1});

    expect_stmts(p, want);
}

TEST(Parser, MeasureForms) {
    Program arrow = parse_ok(header + "measure q[1] -> c[0];");
    Program assign = parse_ok(header + "  c[0] = measure q[1];");
    auto a = std::get<Stmt::Measure>(arrow.stmts.at(0).v);
    auto b = std::get<Stmt::Measure>(assign.stmts.at(0).v);
    EXPECT_EQ(a.col, 1u);
    EXPECT_EQ(b.col, 3u);
    // Columns take part in the comparison, and the two leading spaces shift this one from 1 to 3.
    // Once they are evened out, both spellings have to give equal nodes.
    b.col = a.col;
    EXPECT_EQ(a, b);

    // A name followed by '=' commits the parser to a measurement, so `c =` complains about the
    // missing 'measure'. `c[0]` without the '=' stays a gate call and fails at the bracket in
    // column 2.
    expect_parse_errors({
        // Anything but one integer in the brackets makes it a gate call.
        {"c[i] = measure q[0];", "expected qarg register identifier, got LBracket", 2},
        {"c[0]", "expected qarg register identifier, got LBracket", 2},
        {"c =", "expected 'measure', got Eof", 4},
        {"c[0] = reset q;", "expected 'measure', got Reset", 8},
        {"measure q c;", "expected '->', got Ident(\"c\")", 11},
    });
}

TEST(Parser, PrecedenceAndGrouping) {
    struct Case {
        std::string text;
        Expr want;
    };
    // Unary minus binds tighter than '^', so -x^2 is (-x)^2, unlike in many languages. '^' groups
    // to the right, the other operators to the left: a^b^c is a^(b^c), but a-b-c is (a-b)-c.
    // Parentheses and unary plus leave no node behind, so +-+-x has just the two negations.
    const std::vector<Case> cases = {
        {"-x^2", B(BinOp::Pow, N(V("x")), I(2))},
        {"a^b^c", B(BinOp::Pow, V("a"), B(BinOp::Pow, V("b"), V("c")))},
        {"a-b-c", B(BinOp::Sub, B(BinOp::Sub, V("a"), V("b")), V("c"))},
        {"a/b*c", B(BinOp::Mul, B(BinOp::Div, V("a"), V("b")), V("c"))},
        {"a+b*c^d", B(BinOp::Add, V("a"), B(BinOp::Mul, V("b"), B(BinOp::Pow, V("c"), V("d"))))},
        {"2^-3", B(BinOp::Pow, I(2), N(I(3)))},
        {"2*-3", B(BinOp::Mul, I(2), N(I(3)))},
        {"(a+b)*c", B(BinOp::Mul, B(BinOp::Add, V("a"), V("b")), V("c"))},
        {"((a))", V("a")},
        {"+++x", V("x")},
        {"+-+-x", N(N(V("x")))},
        {"pi/2", B(BinOp::Div, Pi(), I(2))},
        {"1.5e0", R(1.5)},
        {"-sin(pi)^2", B(BinOp::Pow, N(C(Func::Sin, Pi())), I(2))},
        {"cos(x)+tan(1)-exp(y)*ln(2)/sqrt(3)",
         B(BinOp::Sub, B(BinOp::Add, C(Func::Cos, V("x")), C(Func::Tan, I(1))),
           B(BinOp::Div, B(BinOp::Mul, C(Func::Exp, V("y")), C(Func::Ln, I(2))),
             C(Func::Sqrt, I(3))))},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(param_of(c.text) == c.want) << c.text;
    }
}

TEST(Parser, GateCallsAndDefinitions) {
    Program p = parse_ok(header + "u(1, 2, 3) q[0], r; f() a; gate k() x { barrier; } gate m x,y { }");
    ASSERT_EQ(p.stmts.size(), 4u);
    EXPECT_TRUE(p.stmts[0] == Stmt(call("u", {I(1), I(2), I(3)}, {QI("q", 0), QR("r")}, 2, 1)));
    EXPECT_TRUE(p.stmts[1] == Stmt(call("f", {}, {QR("a")}, 2, 21)));
    // Empty parentheses after the gate name and no parentheses at all, as for m below, both give
    // an empty parameter list. The barrier in this body is dropped, so the body is empty as well.
    EXPECT_TRUE(p.stmts[2] == Stmt(GateDecl{"k", {}, {"x"}, {}, 2, 28}));
    EXPECT_TRUE(p.stmts[3] == Stmt(GateDecl{"m", {}, {"x", "y"}, {}, 2, 52}));
}

TEST(Parser, IfBodiesAreAnyStatement) {
    // The body of an if goes through the general statement parser, so another if, a register
    // declaration or a barrier is accepted there. Whether such a body makes sense is not decided
    // at this stage.
    Program p = parse_ok(header + "if (c == 1) if (d == 0) x q; if (c == 0) qreg r[1]; if (c==3) barrier;");
    ASSERT_EQ(p.stmts.size(), 3u);
    const auto& outer = std::get<Stmt::If>(p.stmts[0].v);
    EXPECT_EQ(outer.value, 1);
    const auto& inner = std::get<Stmt::If>(outer.body->v);
    EXPECT_EQ(inner.creg, "d");
    EXPECT_EQ(inner.col, 13u);
    EXPECT_TRUE(std::holds_alternative<GateCall>(inner.body->v));
    EXPECT_TRUE(std::holds_alternative<Stmt::QReg>(std::get<Stmt::If>(p.stmts[1].v).body->v));
    EXPECT_TRUE(std::holds_alternative<Stmt::Barrier>(std::get<Stmt::If>(p.stmts[2].v).body->v));
}

TEST(Parser, SkippingUnsupportedAndOpaque) {
    // Nested braces are matched; a construct without braces ends at its first semicolon.
    Program p = parse_ok(header +
                         "for i in [0:1] { if (c == 1) { x q; } ; } h q;\n"
                         "else x q; y q;\n"
                         "while (1) ; z q;\n"
                         "box { } def f(int a) -> int { return a; }\n"
                         "opaque o(a, b) q, { gate } measure ;\n"
                         "box");
    // In the first line the semicolons inside the braces do not end the skip; it runs to the brace
    // that matches the outer one, and h in column 43 is the next statement. With `else x q;` there
    // is no brace, so x is swallowed up to the semicolon and y is parsed normally.
    std::vector<Stmt> want;
    want.push_back(Stmt::Unsupported{"for", 2, 1});
    want.push_back(call("h", {}, {QR("q")}, 2, 43));
    want.push_back(Stmt::Unsupported{"else", 3, 1});
    want.push_back(call("y", {}, {QR("q")}, 3, 11));
    want.push_back(Stmt::Unsupported{"while", 4, 1});
    want.push_back(call("z", {}, {QR("q")}, 4, 13));
    want.push_back(Stmt::Unsupported{"box", 5, 1});
    want.push_back(Stmt::Unsupported{"def", 5, 9});
    want.push_back(Stmt::Opaque{"o", 6, 1});
    // The end of the input also ends a skip, so a bare keyword at the very end is a placeholder
    // and not an error.
    want.push_back(Stmt::Unsupported{"box", 7, 1});
    expect_stmts(p, want);
    expect_parse_errors({
        // A closing brace met at depth 0 is left for the next statement.
        {"else } x q;", "unexpected token RBrace at start of statement", 6},
        // An opaque declaration does not count braces: it ends at the first semicolon.
        {"opaque o q { x q; } h q;", "unexpected token RBrace at start of statement", 19},
    });
}

TEST(Parser, ErrorMessagesWithPositions) {
    // The column is that of the token that did not fit. At the end of input, trailing blanks
    // count: "gate g a { x a; " has 16 characters and fails at column 17. Sizes and indices are
    // single integer tokens, so -1 is refused at its minus sign. An if without a body fails with
    // the message for a bad statement start, because the body is parsed as an ordinary statement.
    expect_parse_errors({
        {";", "unexpected token Semicolon at start of statement", 1},
        {"pi;", "unexpected token Pi at start of statement", 1},
        {"3 q;", "unexpected token Int(3) at start of statement", 1},
        {"OPENQASM 2.0;", "unexpected token Openqasm at start of statement", 1},
        {"include qelib1;", "expected string after 'include', got Ident(\"qelib1\")", 9},
        {"include \"a\" x", "expected ';' after include, got Ident(\"x\")", 13},
        {"qreg [2];", "expected qreg name identifier, got LBracket", 6},
        {"qreg q(2);", "expected '[', got LParen", 7},
        {"qreg q[-1];", "expected qreg size integer, got Minus", 8},
        {"qreg q[1.0];", "expected qreg size integer, got Real(1.0)", 8},
        {"qreg q[2;", "expected ']', got Semicolon", 9},
        {"qreg q[2]", "expected ';', got Eof", 10},
        {"creg 5;", "expected creg name identifier, got Int(5)", 6},
        {"creg c[x];", "expected creg size integer, got Ident(\"x\")", 8},
        {"qubit[-2] q;", "expected qubit size integer, got Minus", 7},
        {"qubit[2 q;", "expected ']', got Ident(\"q\")", 9},
        {"qubit;", "expected qubit name identifier, got Semicolon", 6},
        {"bit[] b;", "expected bit size integer, got RBracket", 5},
        {"bit b", "expected ';', got Eof", 6},
        {"gate (a) q {}", "expected gate name identifier, got LParen", 6},
        {"gate g(1) q {}", "expected gate param identifier, got Int(1)", 8},
        {"gate g(a q {}", "expected ')', got Ident(\"q\")", 10},
        {"gate g {}", "expected gate qubit identifier, got LBrace", 8},
        {"gate g a, {}", "expected gate qubit identifier, got LBrace", 11},
        {"gate g a ;", "expected '{', got Semicolon", 10},
        {"gate g a { x a; ", "expected '}', got Eof", 17},
        {"gate g a { measure a -> c; }", "expected gate call inside gate definition body, got Measure", 12},
        {"gate g a { x a }", "expected ';', got RBrace", 16},
        {"opaque (x) q;", "expected opaque name identifier, got LParen", 8},
        {"opaque o q", "expected ';', got Eof", 11},
        {"barrier q", "expected ';', got Eof", 10},
        {"barrier q,;", "expected qarg register identifier, got Semicolon", 11},
        {"reset;", "expected qarg register identifier, got Semicolon", 6},
        {"reset q[a];", "expected qarg index integer, got Ident(\"a\")", 9},
        {"reset q[0;", "expected ']', got Semicolon", 10},
        {"measure q -> ;", "expected carg register identifier, got Semicolon", 14},
        {"measure q -> c[-1];", "expected carg index integer, got Minus", 16},
        {"measure q -> c[0] x", "expected ';', got Ident(\"x\")", 19},
        {"if c == 1 x q;", "expected '(' after 'if', got Ident(\"c\")", 4},
        {"if (1 == 1) x q;", "expected classical register identifier, got Int(1)", 5},
        {"if (c[0] == 1) x q;", "expected '==', got LBracket", 6},
        {"if (c = 1) x q;", "expected '==', got Eq", 7},
        {"if (c == -1) x q;", "expected if value integer, got Minus", 10},
        {"if (c == 1 x q;", "expected ')', got Ident(\"x\")", 12},
        {"if (c == 1)", "unexpected token Eof at start of statement", 12},
        {"h(1 q;", "expected ')', got Ident(\"q\")", 5},
        {"h q", "expected ';', got Eof", 4},
        {"h q r;", "expected ';', got Ident(\"r\")", 5},
        {"rx(,) q;", "expected expression atom, got Comma", 4},
        {"rx(1+) q;", "expected expression atom, got RParen", 6},
        {"rx(sin 1) q;", "expected '(' after function name, got Int(1)", 8},
        {"rx(sin(1, 2)) q;", "expected ')', got Comma", 9},
        {"rx((1) q;", "expected ')', got Ident(\"q\")", 8},
        {"rx(\"s\") q;", "expected expression atom, got Str(\"s\")", 4},
        {"rx(1 2) q;", "expected ')', got Int(2)", 6},
    });
    // Empty parentheses are an empty list, not an error.
    EXPECT_TRUE(parse(header + "rx() q;").ok());
}

TEST(Parser, LexErrorsPassThroughTheFrontOfTheRoad) {
    // The message has to come through unchanged, with the lexer's own position. parse_err does not
    // fit here, since it insists on the parse kind of error.
    auto r = parse(header + "h q[0] $;");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(vorn_qasm::error::display(r.error()),
              "qasm lex error at line 2:8: unexpected character '$'");
}

// The parser as parse_qasm drives it: pulling tokens from the lexer a window at
// a time.
std::string parse_pulled(std::string_view text) {
    // The lexer is a named local so that it stays alive while parse_program draws tokens from it.
    // Success and failure both come back as one string, "ok" with the statement count or the error
    // text, so a single table can hold both.
    Lexer lexer(text);
    auto r = Parser(lexer).parse_program();
    if (!r.ok()) return vorn_qasm::error::display(r.error());
    return "ok " + std::to_string(r.value().stmts.size());
}

TEST(Parser, PullsTokensAcrossWindowEdges) {
    // `x;` is two tokens: shifting the prefix moves the five-token test of a
    // measurement assignment, and every other statement, across window edges.
    auto prefix = [](std::size_t n) {
        std::string s = header;
        for (std::size_t i = 0; i < n; ++i) s += "x;";
        return s;
    };
    // The header gives three tokens and each `x;` two, so the measurement starts after 4063 tokens
    // in the first round and after 4121 in the last.
    for (std::size_t n = 2030; n < 2060; ++n) {
        const std::string text = prefix(n) + "c[0] = measure q[0];\nc = measure q;";
        Lexer lexer_ok(text);
        auto program = Parser(lexer_ok).parse_program();
        ASSERT_TRUE(program.ok()) << n;
        const auto& stmts = program.value().stmts;
        ASSERT_EQ(stmts.size(), n + 2);
        EXPECT_TRUE(stmts[n] == Stmt(Stmt::Measure{QArg::Indexed{"q", 0}, CArg::Indexed{"c", 0}, 2,
                                                   2 * n + 1}))
            << n;
        EXPECT_TRUE(stmts[n + 1] == Stmt(Stmt::Measure{QArg::Reg{"q"}, CArg::Reg{"c"}, 3, 1})) << n;
        EXPECT_EQ(parse_pulled(prefix(n) + "c[0] = measure q[0];\nc = measure q; c[1] = x;"),
                  "qasm parse error at line 3:23: expected 'measure', got Ident(\"x\")")
            << n;
        // The gate definition and the if count as one statement each, whatever they contain, hence
        // n + 2.
        EXPECT_EQ(parse_pulled(prefix(n) + "gate g(a) q { rx(-a^2) q; }\nif (c == 1) g(pi) q[1];"),
                  "ok " + std::to_string(n + 2))
            << n;
    }
    const std::string many = prefix(5000);
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", "qasm parse error at line 1:1: expected 'OPENQASM', got Eof"},
        {"// only a comment", "qasm parse error at line 1:18: expected 'OPENQASM', got Eof"},
        {header, "ok 0"},
        {many, "ok 5000"},
        // a lexical error after a good program
        {many + "$", "qasm lex error at line 2:10001: unexpected character '$'"},
        // after a parse error, far behind it
        {many + ";" + prefix(5000) + "$", "qasm lex error at line 3:10001: unexpected character '$'"},
        {many + ";" + many + "`", "qasm lex error at line 3:10001: unexpected character '`'"},
        // before a parse error, in the first window
        {prefix(3) + "$" + ";" + many, "qasm lex error at line 2:7: unexpected character '$'"},
        // a parse error and no lexical one
        {many + ";" + many, "qasm parse error at line 2:10001: unexpected token Semicolon at start of statement"},
        // a body that runs into the rest of the text
        {many + "gate g q { x q;" + many,
         "qasm parse error at line 2:10016: expected gate call inside gate definition body, got Openqasm"},
        {many + "\"open", "qasm lex error at line 2:10001: unterminated string literal at EOF"},
        {many + "for i in [0:3] { x q; }", "ok 5001"},
    };
    // The texts run to more than ten thousand characters, so a failure prints just the first 120.
    for (const Case& c : cases) EXPECT_EQ(parse_pulled(c.text), c.want) << c.text.substr(0, 120);
}

TEST(Parser, EmptyTokenListGetsAnEof) {
    // Without a token to take a position from, the parser falls back to an end of input at 1:1,
    // the same error that an empty text gives.
    auto r = Parser({}).parse_program();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(vorn_qasm::error::display(r.error()),
              "qasm parse error at line 1:1: expected 'OPENQASM', got Eof");
}

// The nesting bound, for each construct that nests: `open` repeated n times,
// then `close` repeated n times, inside a gate parameter on line 2.
struct Nest {
    // The innermost operand is `mid`, and `close` may be empty, as it is for a prefix operator.
    // With "sin(", "1" and ")", wrap(2) gives sin(sin(1)).
    std::string open, mid, close;
    std::size_t levels = 1;  // nesting levels that one `open` takes
    std::string wrap(std::size_t n) const {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += open;
        s += mid;
        for (std::size_t i = 0; i < n; ++i) s += close;
        return s;
    }
};

TEST(Parser, NestingBound) {
    const std::size_t limit = Parser::max_nesting;
    // Pins the value because the messages below spell out 256 as text. A change of the limit
    // should show up here first.
    ASSERT_EQ(limit, 256u);
    const std::vector<Nest> nests = {
        {"(", "1", ")"},
        {"-", "1", ""},
        {"sin(", "1", ")"},
        {"-(", "x", ")", 2},
    };
    for (const Nest& n : nests) {
        // A minus and a parenthesis take one level each, so "-(" fits 128 times where the others
        // fit 256 times.
        const std::size_t fit = limit / n.levels;
        EXPECT_TRUE(parse(header + "rx(" + n.wrap(fit) + ") q;").ok()) << n.open;
        // One level more fails at the token that opens it.
        const std::uint64_t col = 4 + fit * n.open.size();
        // The expression starts in column 4, behind "rx(". For "sin(" the 257th opening comes
        // after 256 * 4 characters, at column 1028; for "-(" it comes after 128 * 2, at column
        // 260.
        std::string want = "qasm parse error at line 2:" + std::to_string(col) +
                           ": nesting too deep (limit 256)";
        EXPECT_EQ(parse_err(header + "rx(" + n.wrap(fit + 1) + ") q;"), want) << n.open;
    }

    // a^a^...^a with 256 carets parses; with 257 it fails at the last caret.
    std::string pow = "a";
    // Because '^' groups to the right, each caret nests inside the right operand of the one before
    // it and uses up a level, unlike a chain of '+' or '*'.
    for (std::size_t i = 0; i < limit; ++i) pow += "^a";
    EXPECT_TRUE(parse(header + "rx(" + pow + ") q;").ok());
    // The accepted chain has 1 + 2 * 256 = 513 characters, so the extra caret stands in column
    // 517.
    EXPECT_EQ(parse_err(header + "rx(" + pow + "^a) q;"),
              "qasm parse error at line 2:" + std::to_string(4 + pow.size()) +
                  ": nesting too deep (limit 256)");

    // If-chains: 256 ifs around one gate parse and copy; 257 fail at the last if.
    const std::string one_if = "if (c == 1) ";
    std::string ifs;
    for (std::size_t i = 0; i < limit; ++i) ifs += one_if;
    Program p = parse_ok(header + ifs + "x q;");
    Program copy = p;
    EXPECT_TRUE(copy == p);
    // One "if (c == 1) " takes 12 columns, so 256 of them end at column 3072 and the one too many
    // starts at 3073.
    EXPECT_EQ(parse_err(header + ifs + one_if + "x q;"),
              "qasm parse error at line 2:" + std::to_string(ifs.size() + 1) +
                  ": nesting too deep (limit 256)");

    // Levels add up across kinds: an if around the expression takes one of them.
    EXPECT_EQ(parse_err(header + "if (c == 1) rx(" + Nest{"(", "1", ")"}.wrap(limit) + ") q;"),
              "qasm parse error at line 2:" + std::to_string(16 + limit - 1) +
                  ": nesting too deep (limit 256)");
}

TEST(Parser, PathologicalNestingFailsWithoutCrashing) {
    // Nothing closes these parentheses, but the limit is hit at the 257th, long before the missing
    // end could matter. A parser that recursed once per parenthesis without a bound would run out
    // of stack here.
    EXPECT_NE(parse_err(header + "rx(" + std::string(1000000, '(')).find("nesting too deep"),
              std::string::npos);
    EXPECT_NE(parse_err(header + "rx(" + std::string(1000000, '-') + "1) q;").find("nesting too deep"),
              std::string::npos);
    std::string ifs;
    for (int i = 0; i < 100000; ++i) ifs += "if(c==1)";
    // There is no statement behind the chain. The nesting error still comes first, since the end
    // of input is not reached.
    EXPECT_NE(parse_err(header + ifs).find("nesting too deep"), std::string::npos);
    // Plus signs add no node and no level.
    EXPECT_TRUE(parse(header + "rx(" + std::string(1000000, '+') + "1) q;").ok());
}

TEST(Parser, MillionTermChains) {
    // Sums and products are parsed in a loop, so their length does not count towards the nesting
    // limit, although the resulting tree is about a million levels deep.
    const std::size_t terms = 1000000;
    for (const char* op : {"+", "*"}) {  // the two looping levels
        std::string e = "a";
        e.reserve(terms * 2);
        for (std::size_t i = 1; i < terms; ++i) {
            e += op;
            e += 'a';
        }
        Program p = parse_ok(header + "gate g(a) q { rx(" + e + ") q; }");
        ASSERT_EQ(p.stmts.size(), 1u);
        // A reference into p, so p has to stay alive and unmodified until the last comparison in
        // this round.
        const Expr& root = std::get<GateDecl>(p.stmts[0].v).body.at(0).params.at(0);
        // The chain leans left: every right operand is a leaf.
        std::size_t i = root.root();
        std::size_t bins = 0;
        // Walks down by node index in a loop instead of recursing, as the left spine has 999999
        // operator nodes for a million terms.
        while (root.form(i) == Expr::Form::Bin) {
            ASSERT_EQ(root.form(root.rhs(i)), Expr::Form::Ident);
            ASSERT_EQ(root.name(root.rhs(i)), "a");
            i = root.lhs(i);
            ++bins;
        }
        EXPECT_EQ(bins, terms - 1);
        EXPECT_EQ(root.form(i), Expr::Form::Ident);
        Program copy = p;
        EXPECT_TRUE(copy == p);
        // Moves out of the copy, not out of p, so that root is still intact for the comparison
        // below.
        Expr moved = std::move(std::get<GateDecl>(copy.stmts[0].v).body[0].params[0]);
        EXPECT_TRUE(moved == root);
    }
}

TEST(Parser, TreesOfAnyShapeAreCopiedAndCompared) {
    // Built by hand, deeper than the parser allows: y^(y^(...^x)) and a chain
    // of minus signs and square roots.
    const int depth = 1000000;
    Expr right;
    for (int i = 0; i < depth; ++i) right.push_ident("y");
    right.push_ident("x");
    // Runs from depth - 1 down to 0 and passes the left operand's index alone; the right operand
    // is the tree finished just before. With a depth of 2 this gives y^x and then y^(y^x). The
    // checks on the root further down confirm this: its left operand is node 0 and its right one
    // is an operator node.
    for (int i = depth; i-- > 0;) right.push_bin(BinOp::Pow, static_cast<std::size_t>(i));
    Expr unary = I(1);
    for (int i = 0; i < depth; ++i) {
        // Even steps add a minus and odd steps a square root: 1, -1, sqrt(-1), -sqrt(-1) and so
        // on. Moving the tree in keeps each step from copying what is built so far.
        unary = (i % 2 == 0) ? N(std::move(unary)) : C(Func::Sqrt, std::move(unary));
    }
    EXPECT_EQ(right.lhs(right.root()), 0u);
    EXPECT_EQ(right.form(right.rhs(right.root())), Expr::Form::Bin);
    Expr right_copy = right;
    Expr unary_copy = unary;
    EXPECT_TRUE(right_copy == right);
    EXPECT_TRUE(unary_copy == unary);
    EXPECT_FALSE(right_copy == unary);
    // Trees of the same size differ by an operator or a name.
    EXPECT_FALSE(B(BinOp::Add, V("a"), V("b")) == B(BinOp::Sub, V("a"), V("b")));
    EXPECT_FALSE(B(BinOp::Add, V("a"), V("b")) == B(BinOp::Add, V("a"), V("c")));
    // Both sides hold the same four nodes, two names, one minus and one sum, and differ in
    // structure alone: (-a)+b against -(a+b). Comparing node counts or contents without their
    // order would miss this.
    EXPECT_FALSE(B(BinOp::Add, N(V("a")), V("b")) == N(B(BinOp::Add, V("a"), V("b"))));
}

TEST(Parser, ArbitraryInputNeverCrashes) {
    const std::vector<std::string> vocab = {
        "OPENQASM", "2.0", "3", "include", "\"qelib1.inc\"", "qreg", "creg", "qubit", "bit",
        "gate", "opaque", "barrier", "measure", "reset", "if", "else", "for", "while", "box",
        "def", "sin", "pi", "q", "c", "x", "0", "1.5", "(", ")", "[", "]", "{", "}", ",", ";",
        ":", "+", "-", "*", "/", "^", "->", "==", "=", "\n"};
    // The fixed seed makes each run produce the same texts, so a failure can be repeated. Taking
    // remainders of the raw generator output, instead of using a standard distribution, keeps the
    // sequence equal across library implementations.
    std::mt19937_64 gen(2026);
    for (int round = 0; round < 3000; ++round) {
        // Even rounds start with a valid header so that the random tokens reach the statement
        // parser. Odd rounds mostly stop at the header check, and may even be empty texts.
        std::string text = round % 2 == 0 ? header : "";
        std::size_t n = gen() % 80;
        for (std::size_t i = 0; i < n; ++i) {
            text += vocab[gen() % vocab.size()];
            text += ' ';
        }
        Lexer lexer(text);
        auto r = Parser(lexer).parse_program();
        if (!r.ok()) {
            std::string d = vorn_qasm::error::display(r.error());
            // Passing mainly means getting here without a crash. A random text may or may not
            // parse, so success is not checked further, and an error has only to begin with "qasm
            // "; rfind with position 0 tests that prefix without searching the rest.
            EXPECT_EQ(d.rfind("qasm ", 0), 0u);
        }
    }
}

}  // namespace
