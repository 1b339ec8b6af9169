#include "qasm/lowering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "qasm/lexer.hpp"
#include "qasm/parser.hpp"
#include "qasm/qasm.hpp"

namespace {

using vorn_core::Gate;
using vorn_qasm::parse_qasm;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;
using K = Gate::Kind;

// Builds the expected instruction. The targets are flat qubit numbers in the order of the gate's
// arguments, so for CNOT {0, 2} the first argument is qubit 0.
Instruction g(Gate gate, std::vector<std::uint64_t> targets) {
    return Instruction::ApplyGate{gate, std::move(targets)};
}
Instruction g(K kind, std::vector<std::uint64_t> targets) { return g(Gate::of(kind), std::move(targets)); }
Instruction meas(std::uint64_t q, std::uint64_t c) { return Instruction::Measure{q, c}; }

// On an error the test is marked as failed and continues with an empty circuit; tests that index
// into the instructions check the size first or use at().
Circuit ok(const std::string& body) {
    auto r = parse_qasm("OPENQASM 2.0;\n" + body);
    if (!r.ok()) {
        ADD_FAILURE() << vorn_qasm::error::display(r.error()) << "\nfor: " << body;
        return Circuit(0);
    }
    return std::move(r).value();
}

// Returns the display text of the error. If the program is accepted, the empty result makes the
// caller's comparison fail as well, which shows the text it was waiting for.
std::string err(const std::string& body) {
    auto r = parse_qasm("OPENQASM 2.0;\n" + body);
    if (r.ok()) {
        ADD_FAILURE() << "accepted: " << body;
        return {};
    }
    return vorn_qasm::error::display(r.error());
}

// A program body and the display text of the error it ends in.
struct ErrorCase {
    std::string body, text;
};

// Each body, after `before`, ends in its error.
void expect_errors(const std::string& before, const std::vector<ErrorCase>& cases) {
    // A line feed at the end of `before` pushes the body down a line, which the positions in the
    // expected texts have to include. EXPECT lets the remaining cases run after one has failed.
    for (const ErrorCase& c : cases) EXPECT_EQ(err(before + c.body), c.text) << c.body;
}
void expect_errors(const std::vector<ErrorCase>& cases) { expect_errors("", cases); }

// A normal return from parse_qasm is the failure here, whether it carries a circuit or an error;
// an error's text is added to the report. The message is read only from a thrown Stop.
std::string stop_message(const std::string& body) {
    try {
        auto r = parse_qasm("OPENQASM 2.0;\n" + body);
        ADD_FAILURE() << "no stop for: " << body
                      << (r.ok() ? std::string() : " (" + vorn_qasm::error::display(r.error()) + ")");
    } catch (const vorn_core::Stop& s) {
        return s.message;
    }
    return {};
}

TEST(Lowering, EmptyProgram) {
    Circuit c = ok("");
    EXPECT_EQ(c.n_qubits, 0u);
    EXPECT_EQ(c.n_cbits, 0u);
    EXPECT_TRUE(c.instructions.empty());
    EXPECT_EQ(c.global_phase, 0.0);
}

TEST(Lowering, RegisterLayout) {
    Circuit c = ok(
        "qreg a[2]; qreg b[3]; creg c[2]; creg d[1];\n"
        "x a[1]; x b[0]; x b[2];\n"
        "measure b[2] -> d[0]; measure a[0] -> c[1];");
    // a holds qubits 0 and 1 and b holds 2 to 4, so b[2] is qubit 4. In the same way d[0] follows
    // the two bits of c and is bit 2. Qubits and bits are numbered separately.
    EXPECT_EQ(c.n_qubits, 5u);
    EXPECT_EQ(c.n_cbits, 3u);
    EXPECT_EQ(c.instructions, (std::vector<Instruction>{g(K::X, {1}), g(K::X, {2}), g(K::X, {4}),
                                                         meas(4, 2), meas(0, 1)}));

    // n_cbits comes from what is measured, not from what is declared.
    EXPECT_EQ(ok("qreg q[1]; creg c[4]; measure q[0] -> c[2];").n_cbits, 3u);
    // Four declared bits with no measurement and no condition give a count of 0.
    EXPECT_EQ(ok("qreg q[1]; creg c[4]; h q[0];").n_cbits, 0u);

    // qubit/bit share the tables with qreg/creg; names may be used before declaration.
    Circuit d = ok("h q[0]; measure q[0] -> m[0];\nqubit[2] q; bit m;");
    // "bit m" without a size declares a register of one bit, so m[0] exists and is bit 0.
    EXPECT_EQ(d.n_qubits, 2u);
    EXPECT_EQ(d.instructions, (std::vector<Instruction>{g(K::H, {0}), meas(0, 0)}));

    // A gate may share a name with a register; barriers resolve nothing.
    Circuit e = ok("gate q a { x a; }\nqreg q[1]; q q[0]; q q; barrier r; barrier;");
    // Both calls of gate q produce an X on qubit 0: one names the qubit by index, the other the
    // whole register of size 1. The barriers add no instruction, and r need not exist.
    EXPECT_EQ(e.instructions, (std::vector<Instruction>{g(K::X, {0}), g(K::X, {0})}));
}

TEST(Lowering, Includes) {
    // The includes themselves add nothing; the five instructions are the expansion of cu1. Naming
    // the same qubit twice is accepted.
    EXPECT_EQ(ok("include \"qelib1.inc\"; include \"stdgates.inc\"; qreg q[1]; cu1(1) q[0], q[0];")
                  .instructions.size(),
              5u);
    EXPECT_EQ(err("qreg q[1]; h q[0];\ninclude \"other.inc\";"),
              "qasm unsupported feature: include of \"other.inc\" at line 3:1 not supported "
              "(only qelib1.inc / stdgates.inc) (planned for v0.4+)");
    // File names are compared exactly, so other capitals make it an unknown include.
    EXPECT_EQ(err("include \"QELIB1.inc\";"),
              "qasm unsupported feature: include of \"QELIB1.inc\" at line 2:1 not supported "
              "(only qelib1.inc / stdgates.inc) (planned for v0.4+)");
}

TEST(Lowering, DeclarationErrors) {
    // qreg and qubit fill one table, creg and bit another, so a name clashes across the old and
    // the new spelling. In the last case both statements fail in pass 2, and the earlier one in
    // the text is reported.
    expect_errors({
        {"qreg q[1]; qubit[2] q;", "qasm lower error: duplicate qreg/qubit declaration \"q\""},
        {"creg c[1]; bit c;", "qasm lower error: duplicate creg/bit declaration \"c\""},
        {"gate g a { x a; }\ngate g b { y b; }", "qasm lower error: duplicate gate definition \"g\""},
        {"qreg q[1];\nopaque foo(a) b;",
         "qasm unsupported feature: opaque gate declaration \"foo\" at line 3:1 not supported "
         "(planned for v0.5)"},
        // Pass 1 runs through before pass 2: the later declaration error wins.
        {"qreg q[1]; h r[0]; measure q[5] -> c[0];\nqreg q[2];",
         "qasm lower error: duplicate qreg/qubit declaration \"q\""},
        {"for i in [0:1] { h q; }\nopaque g a;",
         "qasm unsupported feature: opaque gate declaration \"g\" at line 3:1 not supported "
         "(planned for v0.5)"},
        // Unsupported constructs report in pass 2, in either version.
        {"qreg q[1];\nwhile (x) { h q; }",
         "qasm unsupported feature: OpenQASM 3.0 'while' (dynamic circuits) at line 3:1 "
         "(planned for v0.5)"},
        {"h r[0];\nelse { x q; }", "qasm lower error: undefined qreg/qubit register \"r\""},
    });
}

TEST(Lowering, RegisterSizeOverflowIsAnError) {
    // Twice 2^63 - 1 plus 1 is 2^64 - 1, the largest total that fits. The next qubit, d, is the
    // one that overflows, so the error names d and not the large registers.
    EXPECT_EQ(err("qreg a[9223372036854775807]; qreg b[9223372036854775807]; qreg c[1]; qreg d[1];"),
              "qasm lower error: qreg/qubit declaration \"d\" of size 1: total qubit count does not "
              "fit in 64 bits");
    // Without a register of size 1 in between, the total stands at 2^64 - 2, and two more bits
    // pass the limit.
    EXPECT_EQ(err("creg a[9223372036854775807]; creg b[9223372036854775807]; creg d[2];"),
              "qasm lower error: creg/bit declaration \"d\" of size 2: total cbit count does not "
              "fit in 64 bits");
    // The largest total is accepted; nothing is allocated for an unused register.
    Circuit c = ok("qreg a[9223372036854775807]; qreg b[9223372036854775807]; qreg c[1]; x c[0];");
    // c starts after 2^64 - 2 qubits, so its single qubit has the number 18446744073709551614, one
    // less than the total.
    EXPECT_EQ(c.n_qubits, 18446744073709551615u);
    EXPECT_EQ(c.instructions, (std::vector<Instruction>{g(K::X, {18446744073709551614u})}));
}

TEST(Lowering, HugeRegistersEndInErrorsNotAllocations) {
    // A whole-register argument of 2^40 qubits is never spelled out.
    EXPECT_EQ(err("qreg q[1099511627776]; h q;"),
              "qasm lower error: program too large to lower: more than 16777216 gate applications, "
              "measurements and resets");
    // Measurements count towards the same bound as gates. The sizes match here, so the bound is
    // what refuses the program.
    EXPECT_EQ(err("qreg q[1099511627776]; creg c[1099511627776]; measure q -> c;"),
              "qasm lower error: program too large to lower: more than 16777216 gate applications, "
              "measurements and resets");
    // The size check comes before the bound: the register is far too large, but the mismatch is
    // the error reported. The gate call below follows the same order.
    EXPECT_EQ(err("qreg q[1099511627776]; creg c[1]; measure q -> c;"),
              "qasm lower error: measure at line 2:35: qubit/cbit broadcast size mismatch "
              "(1099511627776 vs 1)");
    EXPECT_EQ(err("qreg q[1099511627776]; qreg r[2]; cx q, r;"),
              "qasm lower error: gate 'cx' at line 2:35: broadcast size mismatch (1099511627776 vs 2)");

    // Calls resolve_qarg directly, without the work bound of a full program in front of it. It has
    // a size check of its own and returns an error instead of listing 2^40 qubits.
    vorn_qasm::lowering::RegisterTable regs{{"q", {0, 1099511627776u}}};
    auto r = vorn_qasm::lowering::resolve_qarg(vorn_qasm::QArg::Reg{"q"}, regs);
    // An ASSERT, since error() is read next and r has to hold one.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(vorn_qasm::error::display(r.error()),
              "qasm lower error: register \"q\" of 1099511627776 qubits is too large to expand");
}

TEST(Lowering, WorkBoundKeepsTheFirstApplicationsError) {
    // One application more than the bound: each call's own error comes first.
    expect_errors("qreg q[16777217];\n", {
        {"rx q;", "qasm lower error: qasm gate 'rx' at line 3:1 expected 1 parameters, got 0"},
        {"gphase(0.5) q;", "qasm gate 'gphase' at line 3:1 expected 0 qubits, got 1"},
        {"cx q;", "qasm gate 'cx' at line 3:1 expected 2 qubits, got 1"},
        {"foo q;", "qasm unknown gate 'foo' at line 3:1"},
        {"gate g a, b { cx a, b; }\ng q;", "qasm gate 'g' at line 3:1 expected 2 qubits, got 1"},
        {"gate g a { x a; }\ng(1) q;", "qasm lower error: gate \"g\" expected 0 parameters, got 1"},
        {"gate g a { foo a; }\ng q;", "qasm unknown gate 'foo' at line 3:12"},
    });

    // A program whose work does pass the bound is still refused, before the
    // broadcast is spelled out.
    const std::string too_large =
        "qasm lower error: program too large to lower: more than 16777216 gate applications, "
        "measurements and resets";
    EXPECT_EQ(err("qreg q[16777217];\nh q;"), too_large);
    // The count runs across statements: the single h and then 16777216 more make one too many,
    // although the second statement alone would fit.
    EXPECT_EQ(err("qreg q[16777216];\nh q[0];\nh q;"), too_large);
    // Repeats the check through a user gate, whose earlier call has used up part of the bound
    // before the broadcast starts.
    EXPECT_EQ(err("qreg q[16777216];\ngate g a { x a; }\ng q[0];\ng q;"), too_large);
}

TEST(Lowering, ExpressionNodeBound) {
    // One node for the call's own parameter, then a body expression of 4096
    // nodes per application: 2^16 applications pass 2^28 nodes by one.
    std::string sum = "gate g(a) x { rz(-(a";
    // Adds 2047 more terms, giving 2048 names and 2047 additions; with the minus sign that is 4096
    // nodes. Parentheses are not nodes.
    for (int k = 1; k < 2048; ++k) sum += "+a";
    sum += ")) x; }\n";
    // 65536 applications of 4096 nodes are exactly 268435456, which would still be allowed. The
    // node for 0.5 is the one too many.
    EXPECT_EQ(err("qreg q[65536];\n" + sum + "g(0.5) q;"),
              "qasm lower error: program too large to lower: more than 268435456 expression nodes "
              "evaluated");
}

TEST(Lowering, CallsBeforeTheDeclarationsTheyNeed) {
    // The body of g appends its first gates before it meets k, defined later:
    // nothing of that first try may stay behind.
    Circuit c = ok("qreg q[1];\ngate g a { sx a; x a; k a; }\ng q[0];\nx q[0];\ngate k a { h a; }");
    // sx becomes Rx(pi/2) plus a global phase, and k, once known, becomes H. A leftover from the
    // first try would show up as an additional Rx or X at the front.
    EXPECT_EQ(c.instructions,
              (std::vector<Instruction>{g(Gate::rx(1.5707963267948966), {0}), g(K::X, {0}),
                                        g(K::H, {0}), g(K::X, {0})}));
    // The phase of sx is pi/4 and must be there once. Had the first try left its share behind, the
    // sum would be pi/2.
    EXPECT_EQ(c.global_phase, 0.7853981633974483);
    // Registers, conditions and measurements named before they are declared.
    c = ok("creg c[1];\nmeasure q[0] -> d[0];\nif (e == 1) x q[0];\nqreg q[1]; creg d[1]; creg e[2];");
    // c is bit 0, d is bit 1, and e is bits 2 and 3. The condition reads both bits of e, which
    // brings the count to 4 although the measurement goes only as far as bit 1.
    EXPECT_EQ(c.n_cbits, 4u);
    ASSERT_EQ(c.instructions.size(), 2u);
    EXPECT_EQ(c.instructions[0], meas(0, 1));
    // What waits fails where the whole program would.
    EXPECT_EQ(err("x r[0];\nx q[5];\nqreg r[1]; qreg q[2];"),
              "qasm qubit index 5 out of range (n_qubits=2)");
    // The same program without a declaration of q: once the text has ended, the waiting statement
    // fails on the name and not on the index. In the case before it, n_qubits=2 is the size of q
    // itself, not the total of 3.
    EXPECT_EQ(err("x r[0];\nx q[5];\nqreg r[1];"), "qasm lower error: undefined qreg/qubit register \"q\"");
}

TEST(Lowering, ExponentialExpansionIsBounded) {
    // Each level doubles the work: 2^40 applications unless bounded.
    std::string text = "qreg q[1];\ngate g0 a { gphase(0.1); }\n";
    // Each body calls the gate below it six times, so g15 stands for 6^15 = 470184984576 calls of
    // g0. The chain g15 to g0 has sixteen gates, which the recursion limit still allows, so the
    // work bound has to end it.
    for (int k = 1; k <= 15; ++k) {
        std::string prev = "g" + std::to_string(k - 1);
        text += "gate g" + std::to_string(k) + " a { " + prev + " a; " + prev + " a; " + prev +
                " a; " + prev + " a; " + prev + " a; " + prev + " a; }\n";
    }
    text += "g15 q[0];";
    // gphase appends no instruction, so a bound on the length of the circuit would not catch this
    // program. The applications themselves must be counted.
    EXPECT_EQ(err(text),
              "qasm lower error: program too large to lower: more than 16777216 gate applications, "
              "measurements and resets");
}

TEST(Lowering, GateBroadcasting) {
    // Registers of equal size are walked in step: a[0] with b[0], then a[1] with b[1]. b starts at
    // qubit 2.
    EXPECT_EQ(ok("qreg a[2]; qreg b[2]; cx a, b;").instructions,
              (std::vector<Instruction>{g(K::CNOT, {0, 2}), g(K::CNOT, {1, 3})}));
    // An indexed qubit is repeated for each element of the register beside it.
    EXPECT_EQ(ok("qreg a[2]; qreg b[2]; cx a[0], b;").instructions,
              (std::vector<Instruction>{g(K::CNOT, {0, 2}), g(K::CNOT, {0, 3})}));
    EXPECT_EQ(ok("qreg a[3]; h a;").instructions,
              (std::vector<Instruction>{g(K::H, {0}), g(K::H, {1}), g(K::H, {2})}));
    // A register of one qubit broadcasts like an index.
    EXPECT_EQ(ok("qreg a[1]; qreg b[2]; ccx a, b, a;").instructions,
              (std::vector<Instruction>{g(K::Toffoli, {0, 1, 0}), g(K::Toffoli, {0, 2, 0})}));
    // Control and target may be the same qubit; lowering passes the pair on unchanged.
    EXPECT_EQ(ok("qreg q[1]; cx q[0], q[0];").instructions,
              (std::vector<Instruction>{g(K::CNOT, {0, 0})}));
    // Sizes 2 and 3 differ and neither is 1, so there is no way to pair them up.
    EXPECT_EQ(err("qreg a[2]; qreg c[3];\ncx a, c;"),
              "qasm lower error: gate 'cx' at line 3:1: broadcast size mismatch (2 vs 3)");
    // Parameters are evaluated once, and each application is checked by the library.
    EXPECT_EQ(ok("qreg a[2]; rz(pi/2) a;").instructions,
              (std::vector<Instruction>{g(Gate::rz(1.5707963267948966), {0}),
                                        g(Gate::rz(1.5707963267948966), {1})}));
}

TEST(Lowering, GateCallErrors) {
    // Built-in names are reported in lower case, so CX appears as 'cx', and the position is the
    // start of the statement, 3:3 after two blanks. h takes no parameters, yet h(x) fails because
    // x is evaluated anyway.
    expect_errors({
        {"qreg q[2];\nh q[2];", "qasm qubit index 2 out of range (n_qubits=2)"},
        {"qreg q[2];\nh r;", "qasm lower error: undefined qreg/qubit register \"r\""},
        {"qreg q[2];\nfoo q[0];", "qasm unknown gate 'foo' at line 3:1"},
        {"qreg q[2];\n  CX q[0];", "qasm gate 'cx' at line 3:3 expected 2 qubits, got 1"},
        {"qreg q[2];\nrx q[0];", "qasm lower error: qasm gate 'rx' at line 3:1 expected 1 parameters, got 0"},
        {"qreg q[2];\nh(x) q[0];", "qasm lower error: undefined parameter \"x\" in expression"},
        // Parameters come before qubits.
        {"qreg q[2];\nrx(y) r[0];", "qasm lower error: undefined parameter \"y\" in expression"},
        {"qreg q[2];\nh r[0], q[5];", "qasm lower error: undefined qreg/qubit register \"r\""},
        // The leftmost unbound name is reported, at any depth.
        {"qreg q[2];\nrz(1 + (2 * (3 - (4 / (5 + y)))) + z) q[0];",
         "qasm lower error: undefined parameter \"y\" in expression"},
        {"qreg q[2];\nrz(((((((((w)))))))) + v) q[0];",
         "qasm lower error: undefined parameter \"w\" in expression"},
        {"qreg q[2];\nrz(a - b) q[0];", "qasm lower error: undefined parameter \"a\" in expression"},
        {"qreg q[2];\nrz(-c) q[0];", "qasm lower error: undefined parameter \"c\" in expression"},
        {"qreg q[2];\nrz(sin(d)) q[0];", "qasm lower error: undefined parameter \"d\" in expression"},
        // A register found by the previous argument does not hide a missing one.
        {"qreg q[2];\ncx q[0], qq[1];", "qasm lower error: undefined qreg/qubit register \"qq\""},
    });
}

TEST(Lowering, MeasureAndReset) {
    EXPECT_EQ(ok("qreg q[2]; creg c[2]; measure q -> c;").instructions,
              (std::vector<Instruction>{meas(0, 0), meas(1, 1)}));
    // The assignment form gives the same instructions as the arrow form: the bit stands on the
    // left and the qubit on the right, while Measure still lists the qubit first.
    EXPECT_EQ(ok("qreg q[2]; creg c[2]; c[1] = measure q[0]; c = measure q;").instructions,
              (std::vector<Instruction>{meas(0, 1), meas(0, 0), meas(1, 1)}));
    // A whole register is reset qubit by qubit in index order, and a qubit that was already reset
    // gets a second instruction; nothing is merged.
    EXPECT_EQ(ok("qreg q[3]; reset q; reset q[1];").instructions,
              (std::vector<Instruction>{Instruction::Reset{0}, Instruction::Reset{1},
                                        Instruction::Reset{2}, Instruction::Reset{1}}));
    // Size-0 registers have nothing to measure or reset.
    Circuit z = ok("qreg e[0]; creg f[0]; measure e -> f; reset e;");
    // An empty register is accepted here, whereas as an argument of a gate call it leads to a
    // Stop.
    EXPECT_TRUE(z.instructions.empty());
    EXPECT_EQ(z.n_cbits, 0u);

    // Measuring needs equal sizes: unlike in a gate call, one qubit is not repeated over a
    // register of two bits. An unknown register is reported with its position here, which a gate
    // call leaves out. The range errors carry no position in either place.
    expect_errors({
        {"qreg q[1]; creg c[2];\nmeasure q[0] -> c;",
         "qasm lower error: measure at line 3:1: qubit/cbit broadcast size mismatch (1 vs 2)"},
        {"qreg q[1]; creg c[2];\n  measure r[0] -> c[0];",
         "qasm lower error: at line 3:3: undefined qreg/qubit register \"r\""},
        {"qreg q[1]; creg c[2];\nmeasure q[0] -> d[0];",
         "qasm lower error: at line 3:1: undefined creg/bit register \"d\""},
        {"qreg q[1]; creg c[2];\nmeasure q[0] -> c[2];", "qasm cbit index 2 out of range (n_cbits=2)"},
        {"qreg q[1]; creg c[2];\nmeasure q[1] -> c[0];", "qasm qubit index 1 out of range (n_qubits=1)"},
        {"qreg q[1]; creg c[2];\nc[0] = measure r;",
         "qasm lower error: at line 3:1: undefined qreg/qubit register \"r\""},
        // Qubits are resolved before bits.
        {"qreg q[1];\nmeasure r[0] -> d[0];",
         "qasm lower error: at line 3:1: undefined qreg/qubit register \"r\""},
        {"qreg q[1];\nreset q[3];", "qasm qubit index 3 out of range (n_qubits=1)"},
        {"qreg q[1];\nreset r;", "qasm lower error: at line 3:1: undefined qreg/qubit register \"r\""},
    });
}

TEST(Lowering, UserGates) {
    // The formal names a and b stand for qubits 0 and 1 during the call, and the circuit receives
    // the body's gates and not a reference to g.
    EXPECT_EQ(ok("qreg q[2];\ngate g a, b { cx a, b; }\ng q[0], q[1];").instructions,
              (std::vector<Instruction>{g(K::CNOT, {0, 1})}));
    // Broadcasting happens at the outer call: the body runs once for qubits 0 and 2 and once for 1
    // and 3.
    EXPECT_EQ(ok("qreg a[2]; qreg b[2];\ngate g x, y { cx x, y; }\ng a, b;").instructions,
              (std::vector<Instruction>{g(K::CNOT, {0, 2}), g(K::CNOT, {1, 3})}));
    EXPECT_EQ(ok("qreg q[1];\ngate g(t) a { rz(t) a; }\ng(pi/2) q[0];").instructions,
              (std::vector<Instruction>{g(Gate::rz(1.5707963267948966), {0})}));
    // Nested parameters, a gate defined after its caller, and a duplicated formal.
    EXPECT_EQ(ok("qreg q[2];\ngate outer(a, b) x, y { inner(a*2, -b) y, x; }\n"
                 "gate inner(t, t) p, p { u(t, 0, 0) p; }\nouter(1, 3) q[0], q[1];")
                  .instructions,
              (std::vector<Instruction>{g(Gate::u(-3, 0, 0), {0})}));
    // Formal qubits hide registers; other names inside a body are the program's registers.
    EXPECT_EQ(ok("qreg q[2]; qreg r[1];\ngate g a { cx a, q[1]; x r; }\ng r[0];").instructions,
              (std::vector<Instruction>{g(K::CNOT, {2, 1}), g(K::X, {2})}));
    // A formal qubit hides a register of the same name just used at top level.
    EXPECT_EQ(ok("qreg q[2];\nx q[0];\ngate g q { x q; }\ng q[1]; x q[0];").instructions,
              (std::vector<Instruction>{g(K::X, {0}), g(K::X, {1}), g(K::X, {0})}));
    // Built-in names win over definitions of the same name.
    EXPECT_EQ(ok("qreg q[1];\ngate h a { x a; }\nh q[0];").instructions,
              (std::vector<Instruction>{g(K::H, {0})}));
    // A definition that is never called is not looked at.
    EXPECT_TRUE(ok("gate g a { nothing(x) b; }").instructions.empty());

    // Where an error points depends on what failed: a wrong qubit count cites the definition of
    // the gate (3:3), an unknown gate inside a body cites its own place (4:3), and a wrong
    // parameter count has no position. A body may name a whole register or an index of a program
    // register, but not an index of a formal qubit. A gate that calls itself ends at the recursion
    // limit.
    expect_errors({
        {"qreg q[1];\ngate g(t) a { rz(t) a; }\ng q[0];",
         "qasm lower error: gate \"g\" expected 1 parameters, got 0"},
        {"qreg q[1];\ng(x) q[0];\ngate g(t) a { rz(t) a; }",
         "qasm lower error: undefined parameter \"x\" in expression"},
        {"qreg q[2];\n  gate g a { x a; }\ng q[0], q[1];",
         "qasm gate 'g' at line 3:3 expected 1 qubits, got 2"},
        // Parameters are checked before qubits.
        {"qreg q[2];\ngate g(t) a { x a; }\ng q[0], q[1];",
         "qasm lower error: gate \"g\" expected 1 parameters, got 0"},
        {"qreg q[2];\ngate g q { x q[0]; }\ng q[0];",
         "qasm lower error: indexed qubit 'q[0]' inside gate body not allowed"},
        {"qreg q[2];\ngate g a { rz(t) a; }\ng q[0];",
         "qasm lower error: undefined parameter \"t\" in expression"},
        {"qreg q[2];\ngate g a { h b; }\ng q[0];",
         "qasm lower error: undefined qreg/qubit register \"b\""},
        {"qreg q[2];\ngate g a { cx a, q[2]; }\ng q[0];",
         "qasm qubit index 2 out of range (n_qubits=2)"},
        {"qreg q[1];\ngate g a {\n  foo a; }\ng q[0];", "qasm unknown gate 'foo' at line 4:3"},
        {"qreg q[1];\ngate g a { g a; }\ng q[0];",
         "qasm gate 'g' inline expansion exceeded recursion limit 16"},
    });
}

// Builds n gates in a row, each calling the next, with x in the last one. chain(2) defines g1 as a
// call of g2 and g2 as x, then calls g1. Each gate except the last refers to one that is defined
// after it.
std::string chain(int n) {
    std::string text = "qreg q[1];\n";
    for (int k = 1; k < n; ++k) {
        text += "gate g" + std::to_string(k) + " a { g" + std::to_string(k + 1) + " a; }\n";
    }
    text += "gate g" + std::to_string(n) + " a { x a; }\ng1 q[0];";
    return text;
}

TEST(Lowering, RecursionLimitSixteen) {
    // The call of g1 counts as depth 0, so with 16 gates x sits at depth 16, the deepest level
    // allowed.
    EXPECT_EQ(ok(chain(16)).instructions, (std::vector<Instruction>{g(K::X, {0})}));
    // With 17 the built-in call sits at depth 17.
    EXPECT_EQ(err(chain(17)), "qasm gate 'x' inline expansion exceeded recursion limit 16");
}

TEST(Lowering, IfStatements) {
    Circuit c = ok("qreg q[1]; creg a[2]; creg c[2];\nif (c == 3) x q[0];");
    ASSERT_EQ(c.instructions.size(), 1u);
    // c comes after the two bits of a, so the condition reads bits 2 and 3, and the value 3 means
    // that both are set.
    EXPECT_EQ(vorn_simulator::record_text(c.instructions[0]),
              "IfEq { cbit_indices: [2, 3], value: 3, body: ApplyGate { gate: X, targets: [0] } }");
    // Bits read by a condition count like measured ones, so n_cbits reaches 4 although the program
    // measures nothing.
    EXPECT_EQ(c.n_cbits, 4u);

    // The phase of sx is added at once; only the rotation is conditioned.
    Circuit s = ok("qreg q[1]; creg c[1];\nif (c == 1) sx q[0];");
    // The phase is pi/4 and stands outside the IfEq instruction, so it applies whether or not the
    // condition holds.
    EXPECT_EQ(s.global_phase, 0.7853981633974483);
    EXPECT_EQ(vorn_simulator::record_text(s.instructions.at(0)),
              "IfEq { cbit_indices: [0], value: 1, body: ApplyGate { gate: Rx(1.5707963267948966), "
              "targets: [0] } }");

    // A user gate that lowers to one gate is fine.
    EXPECT_EQ(ok("qreg q[1]; creg c[1];\ngate g a { h a; }\nif (c == 0) g q[0];").instructions.size(),
              1u);
    // A 64-bit register accepts the largest value.
    EXPECT_EQ(ok("qreg q[1]; creg c[64];\nif (c == 9223372036854775807) x q[0];").n_cbits, 64u);

    // The largest value for two bits is 3, so 4 is refused. The body is judged by the gates it
    // produces and not by the number of statements: cy gives three, h on two qubits gives two, and
    // gphase gives none. A measurement or a nested if also counts as 0, since neither is a gate
    // call. An error inside the body, such as foo, is reported as itself.
    expect_errors({
        {"qreg q[1]; creg c[2];\nif (d == 1) x q[0];",
         "qasm 'if (d == ...)' at line 3:1: classical register 'd' is not defined"},
        {"qreg q[1]; creg c[2];\nif (c == 4) x q[0];",
         "qasm 'if (c == 4)' at line 3:1: value out of range (creg max=3)"},
        {"qreg q[2]; creg c[2];\nif (c == 1) cy q[0], q[1];",
         "qasm 'if (c == N) ...' at line 3:1: body must lower to exactly one gate (got 3)"},
        {"qreg q[2]; creg c[2];\nif (c == 1) h q;",
         "qasm 'if (c == N) ...' at line 3:1: body must lower to exactly one gate (got 2)"},
        {"qreg q[2]; creg c[2];\nif (c == 1) gphase(1);",
         "qasm 'if (c == N) ...' at line 3:1: body must lower to exactly one gate (got 0)"},
        {"qreg q[1]; creg c[2];\nif (c == 1) measure q[0] -> c[0];",
         "qasm 'if (c == N) ...' at line 3:1: body must lower to exactly one gate (got 0)"},
        {"qreg q[1]; creg c[2];\nif (c == 1) if (c == 1) x q[0];",
         "qasm 'if (c == N) ...' at line 3:1: body must lower to exactly one gate (got 0)"},
        // Checks run in order: register, value, body.
        {"qreg q[1]; creg c[1];\nif (c == 2) measure q[0] -> c[0];",
         "qasm 'if (c == 2)' at line 3:1: value out of range (creg max=1)"},
        {"qreg q[1]; creg c[2];\nif (c == 1) foo q[0];", "qasm unknown gate 'foo' at line 3:13"},
    });
}

TEST(Lowering, StopsOnEmptyRegisterArgumentsAndBadConditionWidths) {
    // Arguments are numbered from 1 in the message, so e is argument 2. The case ends in a thrown
    // Stop and not in a returned error, hence stop_message.
    EXPECT_EQ(stop_message("qreg e[0]; qreg q[1];\ncx q[0], e;"),
              "lowering: gate 'cx' at line 3:1: argument 2 (\"e\") is a quantum register of size 0");
    EXPECT_EQ(stop_message("qreg q[1]; creg c[0];\nif (c == 0) x q[0];"),
              "c_if_last: cbit_indices 가 비어 있을 수 없습니다");
    // A condition may cover at most 64 bits, and 65 is the first width refused. The value 0 would
    // fit, so the width alone is the cause.
    EXPECT_EQ(stop_message("qreg q[1]; creg c[65];\nif (c == 0) x q[0];"),
              "c_if_last: cbit_indices 길이가 64 를 초과 (65). u64 packing 한계.");
    // A width of 2^40 gives the same message with its own number in it.
    EXPECT_EQ(stop_message("qreg q[1]; creg c[1099511627776];\nif (c == 0) x q[0];"),
              "c_if_last: cbit_indices 길이가 64 를 초과 (1099511627776). u64 packing 한계.");
    // A broadcast mismatch is found before the empty argument.
    EXPECT_EQ(err("qreg e[0]; qreg a[2]; qreg b[3];\nccx e, a, b;"),
              "qasm lower error: gate 'ccx' at line 3:1: broadcast size mismatch (2 vs 3)");
}

TEST(Lowering, ExpressionValues) {
    struct V {
        std::string expr;
        double value;
    };
    // The minus sign binds tighter than the power, so -2^2 is (-2)^2 = 4. Powers group from the
    // right: 2^3^2 is 2^9 = 512 and not 8^2 = 64. Differences group from the left. Dividing by
    // zero and ln(0) give infinities, not errors. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it becomes 2^53.
    const std::vector<V> table = {
        {"pi", 3.141592653589793},
        {"-pi/4", -3.141592653589793 / 4},
        // One operation on leaves: the operands in their order.
        {"10 - 4", 6},
        {"3 / 4", 0.75},
        {"2^10", 1024},
        {"-pi", -3.141592653589793},
        {"cos(pi)", -1},
        {"2^3^2", 512},
        {"-2^2", 4},
        {"1 - 2 - 3", -4},
        {"sin(0.5) + cos(0.5)*tan(0.5)", std::sin(0.5) + std::cos(0.5) * std::tan(0.5)},
        {"exp(1) / ln(2)", std::exp(1.0) / std::log(2.0)},
        {"sqrt(2)", std::sqrt(2.0)},
        {"1/0", std::numeric_limits<double>::infinity()},
        {"ln(0)", -std::numeric_limits<double>::infinity()},
        {"9007199254740993", 9007199254740992.0},
        {"(1.5e3)", 1500},
        // Deeper than a few levels, and functions inside operators.
        {"(((((((1+2)*3)-4)/5)^2)+1)-1)*-(-(-(-2)))", 2},
        {"-sqrt(4) * cos(0) - -ln(exp(2))", 0},
    };
    for (const V& v : table) {
        Circuit c = ok("qreg q[1]; rz(" + v.expr + ") q[0];");
        // Indexing below needs exactly one instruction, so a wrong count ends the test here with
        // the expression in the message.
        ASSERT_EQ(c.instructions.size(), 1u) << v.expr;
        // The comparison is exact, with no tolerance, so lowering has to use the same double
        // operations in the same order as the expected value.
        EXPECT_EQ(c.instructions[0].get<Instruction::ApplyGate>()->gate.theta, v.value) << v.expr;
    }
    Circuit n = ok("qreg q[1]; rz(sqrt(-1)) q[0];");
    // NaN is not equal even to itself, so this case cannot be a row of the table and needs isnan.
    EXPECT_TRUE(std::isnan(n.instructions.at(0).get<Instruction::ApplyGate>()->gate.theta));
    // Ignored parameters are still evaluated.
    EXPECT_EQ(err("qreg q[1]; h(1, z) q[0];"), "qasm lower error: undefined parameter \"z\" in expression");
}

TEST(Lowering, LongExpressionChainDoesNotExhaustTheStack) {
    std::string sum = "gate g(a) x { rz(a";
    // The sum has a million terms and groups from the left, so the tree is almost a million levels
    // deep. An evaluation with one function call per level would need as many stack frames. Its
    // roughly two million nodes stay far below the bound on expression nodes.
    for (int k = 1; k < 1000000; ++k) sum += "+a";
    sum += ") x; }\nqreg q[1]; g(0.5) q[0];";
    Circuit c = ok(sum);
    ASSERT_EQ(c.instructions.size(), 1u);
    double expected = 0.5;
    // Adds up in the order the expression does, starting from the first term. Multiples of 0.5 are
    // exact at this size, so both sides reach 500000 without rounding.
    for (int k = 1; k < 1000000; ++k) expected = expected + 0.5;
    EXPECT_EQ(c.instructions[0].get<Instruction::ApplyGate>()->gate.theta, expected);
}

TEST(Lowering, WithLocPrefixesLowerMessagesOnly) {
    using vorn_qasm::QasmError;
    using vorn_qasm::lowering::with_loc;
    // A Lower error is free text, so the position can be put in front of its message.
    EXPECT_EQ(vorn_qasm::error::display(with_loc(QasmError::Lower{"m"}, 4, 9)),
              "qasm lower error: at line 4:9: m");
    // An error with fields of its own comes back unchanged; the position 4:9 leaves no trace in
    // its text.
    EXPECT_EQ(vorn_qasm::error::display(with_loc(QasmError::QubitOutOfRange{3, 2}, 4, 9)),
              "qasm qubit index 3 out of range (n_qubits=2)");
}

}  // namespace

namespace {

// What parse_qasm makes of a text: the circuit in record text, the error's
// display text, or the message of a stop.
std::string outcome(const std::string& text) {
    // The text is used as it is, with no version line added, so the caller supplies the header.
    // Errors and stops become strings as well, and the "stop: " prefix keeps a stop apart from an
    // error with similar wording.
    try {
        auto r = parse_qasm(text);
        if (!r.ok()) return vorn_qasm::error::display(r.error());
        const Circuit& c = r.value();
        std::string out = "q=" + std::to_string(c.n_qubits) + " c=" + std::to_string(c.n_cbits);
        for (const Instruction& ins : c.instructions) {
            out += "; ";
            // This form of record_text appends to out instead of returning a new string. The
            // global phase is not part of the result, so these cases do not check it.
            vorn_simulator::record_text(out, ins);
        }
        return out;
    } catch (const vorn_core::Stop& s) {
        return "stop: " + s.message;
    }
}

// Statements are lowered as they are read: a later declaration, a later error of
// any stage, or a statement that would stop still give the outcome of the two
// passes over the whole text.
TEST(Lowering, OutcomeOfTheWholeTextWhateverComesLater) {
    struct Case {
        std::string body;
        std::string want;
    };
    // Errors of the lexer, the parser and pass 1 win over one of pass 2 wherever they stand: x
    // q[3] is out of range, yet the later "$" is what gets reported. Lowering early must therefore
    // hold its own error back until the rest has been read. In the case where n_qubits grows, r
    // starts at qubit 2, so r[2] is qubit 4, and the X already placed on qubit 0 stays valid.
    const std::vector<Case> cases = {
        {"qreg q[2]; creg c[2]; h q[0]; cx q[0],q[1]; measure q -> c; if (c == 1) x q[1]; reset q;",
         "q=2 c=2; ApplyGate { gate: H, targets: [0] }; ApplyGate { gate: CNOT, targets: [0, 1] }; "
         "Measure { qubit: 0, cbit: 0 }; Measure { qubit: 1, cbit: 1 }; IfEq { cbit_indices: [0, 1], "
         "value: 1, body: ApplyGate { gate: X, targets: [1] } }; Reset { qubit: 0 }; Reset { qubit: 1 }"},
        // n_qubits grows
        {"qreg q[2]; x q[0]; qreg r[3]; cx q[1], r[2]; x r;",
         "q=5 c=0; ApplyGate { gate: X, targets: [0] }; ApplyGate { gate: CNOT, targets: [1, 4] }; "
         "ApplyGate { gate: X, targets: [2] }; ApplyGate { gate: X, targets: [3] }; "
         "ApplyGate { gate: X, targets: [4] }"},
        // a register or a gate declared after its use
        {"x q[0]; qreg q[1];", "q=1 c=0; ApplyGate { gate: X, targets: [0] }"},
        {"qreg q[1]; g q[0]; gate g a { x a; }", "q=1 c=0; ApplyGate { gate: X, targets: [0] }"},
        {"qreg q[1]; gate g a { k a; } gate k a { h a; } g q[0];",
         "q=1 c=0; ApplyGate { gate: H, targets: [0] }"},
        // a gate whose body names a gate not defined yet, applied before and after
        // that definition
        {"qreg q[1]; gate g a { k a; } g q[0]; gate k a { h a; } g q[0];",
         "q=1 c=0; ApplyGate { gate: H, targets: [0] }; ApplyGate { gate: H, targets: [0] }"},
        {"qreg q[1]; creg c[1]; if (c == 1) x q[0]; creg d[1]; measure q[0] -> d[0];",
         "q=1 c=2; IfEq { cbit_indices: [0], value: 1, body: ApplyGate { gate: X, targets: [0] } }; "
         "Measure { qubit: 0, cbit: 1 }"},
        {"qreg q[2]; measure q -> c; creg c[2];",
         "q=2 c=2; Measure { qubit: 0, cbit: 0 }; Measure { qubit: 1, cbit: 1 }"},
        // an error of pass 1, of the parser or of the lexer after an error of pass 2
        {"qreg q[1]; x q[0]; qreg q[2];", "qasm lower error: duplicate qreg/qubit declaration \"q\""},
        {"qreg q[1]; x q[3]; gate g a { x a; } gate g a { h a; }",
         "qasm lower error: duplicate gate definition \"g\""},
        {"qreg q[1]; x q[3]; x q[0]; y(", "qasm parse error at line 3:30: expected expression atom, got Eof"},
        {"qreg q[1]; x q[3]; x q[0]; $", "qasm lex error at line 3:28: unexpected character '$'"},
        {"qreg q[1]; x q[0]; opaque o a;",
         "qasm unsupported feature: opaque gate declaration \"o\" at line 3:20 not supported (planned for v0.5)"},
        {"qreg q[1]; x q[0]; include \"other.inc\";",
         "qasm unsupported feature: include of \"other.inc\" at line 3:20 not supported "
         "(only qelib1.inc / stdgates.inc) (planned for v0.4+)"},
        {"qreg q[1]; x q[0]; for i in [0:1] { x q[0]; }",
         "qasm unsupported feature: OpenQASM 3.0 'for' (dynamic circuits) at line 3:20 (planned for v0.5)"},
        // a stop yields to an error anywhere, and happens when nothing else fails
        {"qreg z[0]; qreg q[1]; x z; qreg q[2];", "qasm lower error: duplicate qreg/qubit declaration \"q\""},
        {"qreg z[0]; qreg q[1]; x q[0]; x z;",
         "stop: lowering: gate 'x' at line 3:31: argument 1 (\"z\") is a quantum register of size 0"},
        {"qreg q[1]; creg w[70]; x q[0]; if (w == 1) x q[0]; creg w[1];",
         "qasm lower error: duplicate creg/bit declaration \"w\""},
        {"qreg q[1]; creg w[70]; if (w == 1) x q[0];",
         "stop: c_if_last: cbit_indices 길이가 64 를 초과 (70). u64 packing 한계."},
        // the first error of pass 2 wins over a later one
        {"qreg q[1]; rz(t) q[0]; gate g(t) a { rz(t) a; } g(pi) q[0]; g(1,2) q[0];",
         "qasm lower error: undefined parameter \"t\" in expression"},
        {"qreg q[3]; u3(1,2,3) q[0]; rz(pi/4) q[1]; rx(-pi/2 + 2*0.5^2) q[2]; u3(0,0,0) q[0]; cx q[0], q[1];",
         "q=3 c=0; ApplyGate { gate: U(1.0, 2.0, 3.0), targets: [0] }; "
         "ApplyGate { gate: Rz(0.7853981633974483), targets: [1] }; "
         "ApplyGate { gate: Rx(-1.0707963267948966), targets: [2] }; "
         "ApplyGate { gate: U(0.0, 0.0, 0.0), targets: [0] }; ApplyGate { gate: CNOT, targets: [0, 1] }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome("OPENQASM 2.0;\ninclude \"qelib1.inc\";\n" + c.body), c.want) << c.body;
    }
}

}  // namespace
