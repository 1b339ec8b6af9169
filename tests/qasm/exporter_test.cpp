/*
 * Checks the OpenQASM text that circuit_to_qasm writes for versions 2 and 3, and the circuits it
 * refuses. One circuit built from the normal builder calls is compared as a whole in both
 * versions, then small circuits isolate headers, register lines and the global phase. The refusal
 * tests build circuits that the text cannot express, catch the Stop that the export throws, and
 * compare its message.
 */
#include "qasm/exporter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/noise.hpp"
#include "core/stop.hpp"

namespace {

using vorn_core::Gate;
using vorn_core::NoiseChannel;
using vorn_qasm::QasmVersion;
using vorn_qasm::exporter::circuit_to_qasm;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;

// One of every instruction the builders make.
Circuit everything() {
    // The order of these calls is the order of the lines in kBody and in both expected texts, so a
    // call added or moved here needs the same change there.
    Circuit c(3);
    c.global_phase = 0.5;
    c.h(0);
    c.x(1);
    c.y(2);
    c.z(0);
    c.s(1);
    c.sdg(2);
    c.t(0);
    c.tdg(1);
    c.id(2);
    c.rx(0, 1.0);
    c.ry(1, -0.25);
    // 1e-7 is expected as 0.0000001, without an exponent.
    c.rz(2, 1e-7);
    c.u(1, 1.5707963267948966, 0.0, 3.141592653589793);
    c.cx(0, 1);
    c.cz(1, 2);
    c.swap(2, 0);
    c.ccx(0, 1, 2);
    c.cswap(2, 1, 0);
    // Noise has no QASM statement, so the expected text carries it as a comment line.
    c.add_noise(NoiseChannel::bit_flip(0.1).value(), 1);
    c.measure(2, 0);
    c.reset(1);
    c.x(2);
    // Puts the condition on the instruction added just before, here x(2), which is exported as "if
    // (c == 3) x q[2];". The listed bits must be the whole classical register at export time: the
    // final measure_all uses bits 0 to 2, which matches the three indices.
    c.c_if_last({0, 1, 2}, 3);
    c.rz(0, 0.25);
    c.c_if_last({0, 1, 2}, 1);
    c.measure_all();
    return c;
}

const char* kBody =
    "h q[0];\n"
    "x q[1];\n"
    "y q[2];\n"
    "z q[0];\n"
    "s q[1];\n"
    "sdg q[2];\n"
    "t q[0];\n"
    "tdg q[1];\n"
    "id q[2];\n"
    "rx(1) q[0];\n"
    "ry(-0.25) q[1];\n"
    "rz(0.0000001) q[2];\n"
    "u3(1.5707963267948966,0,3.141592653589793) q[1];\n"
    "cx q[0],q[1];\n"
    "cz q[1],q[2];\n"
    "swap q[2],q[0];\n"
    "ccx q[0],q[1],q[2];\n"
    "cswap q[2],q[1],q[0];\n"
    "// tavro-sim noise: BitFlip { p: 0.1 } on q[1]\n";

// Version 2 has the global phase only as a comment, because the language has no statement for it.
TEST(Exporter, FullTextV2) {
    const std::string expected = std::string(
                                     "OPENQASM 2.0;\n"
                                     "include \"qelib1.inc\";\n"
                                     "qreg q[3];\n"
                                     "creg c[3];\n"
                                     "// global_phase: 0.5\n") +
                                 kBody +
                                 "measure q[2] -> c[0];\n"
                                 "reset q[1];\n"
                                 "if (c == 3) x q[2];\n"
                                 "if (c == 1) rz(0.25) q[0];\n"
                                 "measure q[0] -> c[0];\n"
                                 "measure q[1] -> c[1];\n"
                                 "measure q[2] -> c[2];\n";
    EXPECT_EQ(circuit_to_qasm(everything(), QasmVersion::V2), expected);
}

// Version 3 differs from version 2 in the header, the register declarations, the phase, which
// becomes a real gphase statement, and the measurements, which become assignments. Conditions and
// resets read the same.
TEST(Exporter, FullTextV3) {
    const std::string expected = std::string(
                                     "OPENQASM 3.0;\n"
                                     "include \"stdgates.inc\";\n"
                                     "qubit[3] q;\n"
                                     "bit[3] c;\n"
                                     "gphase(0.5);\n") +
                                 kBody +
                                 "c[0] = measure q[2];\n"
                                 "reset q[1];\n"
                                 "if (c == 3) x q[2];\n"
                                 "if (c == 1) rz(0.25) q[0];\n"
                                 "c[0] = measure q[0];\n"
                                 "c[1] = measure q[1];\n"
                                 "c[2] = measure q[2];\n";
    EXPECT_EQ(circuit_to_qasm(everything(), QasmVersion::V3), expected);
}

TEST(Exporter, HeadersRegistersAndPhase) {
    // Without classical bits the register line for c is left out altogether.
    Circuit empty(2);
    EXPECT_EQ(circuit_to_qasm(empty, QasmVersion::V2),
              "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[2];\n");
    EXPECT_EQ(circuit_to_qasm(empty, QasmVersion::V3),
              "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[2] q;\n");

    Circuit one(1);
    one.measure(0, 0);
    EXPECT_EQ(circuit_to_qasm(one, QasmVersion::V2),
              "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[1];\ncreg c[1];\nmeasure q[0] -> c[0];\n");
    EXPECT_EQ(circuit_to_qasm(one, QasmVersion::V3),
              "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[1] q;\nbit[1] c;\nc[0] = measure q[0];\n");

    struct P {
        double phase;
        const char* v2_line;  // empty: no line
        const char* v3_line;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both zeros, including -0.0, produce no phase line. NaN and infinity are not rejected but
    // written as NaN and -inf, and a tiny phase is still written out, again without an exponent.
    for (const P& p : {P{-0.0, "", ""}, P{0.0, "", ""},
                       P{nan, "// global_phase: NaN\n", "gphase(NaN);\n"},
                       P{-inf, "// global_phase: -inf\n", "gphase(-inf);\n"},
                       P{-1e-7, "// global_phase: -0.0000001\n", "gphase(-0.0000001);\n"}}) {
        Circuit c(1);
        c.global_phase = p.phase;
        EXPECT_EQ(circuit_to_qasm(c, QasmVersion::V2),
                  std::string("OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[1];\n") + p.v2_line);
        EXPECT_EQ(circuit_to_qasm(c, QasmVersion::V3),
                  std::string("OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[1] q;\n") + p.v3_line);
    }
}

// Runs an export that must stop and hands back the message. If nothing is thrown, the test is
// marked as failed and an empty string is returned, so the caller's comparison still runs.
std::string stop_message(const Circuit& c, QasmVersion v) {
    try {
        circuit_to_qasm(c, v);
    } catch (const vorn_core::Stop& s) {
        return s.message;
    }
    ADD_FAILURE() << "no stop";
    return {};
}

TEST(Exporter, StopsOnInexpressibleConditions) {
    // Each list breaks the rule 0, 1, 2, ... in its own way: a start above zero, a gap, the right
    // bits in the wrong order, and a repeated bit.
    for (auto bits : {std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{0, 2},
                      std::vector<std::uint64_t>{1, 0}, std::vector<std::uint64_t>{0, 0}}) {
        Circuit c(3);
        c.x(2);
        std::string list = "[";
        // Rebuilds the list as the message prints it, so {0, 2} becomes "[0, 2]".
        for (std::size_t i = 0; i < bits.size(); ++i) list += (i ? ", " : "") + std::to_string(bits[i]);
        list += "]";
        c.c_if_last(bits, 1);
        for (QasmVersion v : {QasmVersion::V2, QasmVersion::V3}) {
            EXPECT_EQ(stop_message(c, v), "QASM export: IfEq cbit_indices " + list +
                                              " 가 contiguous-from-zero 가 아님 (V2/V3 표현 한계)");
        }
    }

    // Bits 0..k-1 of a wider register: the text would compare all of them.
    struct Width {
        std::vector<std::uint64_t> bits;
        std::uint64_t measured;  // a measure into this bit widens the register
        const char* message;
    };
    // In the first row the condition reads bit 0 alone, while a measure into bit 1 makes the
    // register 2 wide, so length 1 is refused. In the second, a measure into bit 4 gives width 5
    // against length 2.
    for (const Width& w : {Width{{0}, 1, "QASM export: IfEq cbit_indices 의 길이 1 가 n_cbits 2 와 다름"
                                         " (if (c == ...) 는 레지스터 전체를 비교, V2/V3 표현 한계)"},
                           Width{{0, 1}, 4, "QASM export: IfEq cbit_indices 의 길이 2 가 n_cbits 5 와 다름"
                                            " (if (c == ...) 는 레지스터 전체를 비교, V2/V3 표현 한계)"}}) {
        Circuit c(3);
        c.x(2);
        c.c_if_last(w.bits, 1);
        // Added after the condition on purpose: the stop shows that the width compared is that of
        // the finished circuit, not the width when the condition was attached.
        c.measure(2, w.measured);
        for (QasmVersion v : {QasmVersion::V2, QasmVersion::V3}) EXPECT_EQ(stop_message(c, v), w.message);
    }
    // Contiguity is checked first.
    Circuit wide(3);
    // A measure into bit 3 makes the register 4 wide, so the list {1} fails both the contiguity
    // and the length check. The expected message names the first.
    wide.measure(0, 3);
    wide.x(2);
    wide.c_if_last({1}, 1);
    EXPECT_EQ(stop_message(wide, QasmVersion::V2),
              "QASM export: IfEq cbit_indices [1] 가 contiguous-from-zero 가 아님 (V2/V3 표현 한계)");

    Circuit c(1);
    // Pushed straight into the instruction list to get a measure as the conditional body. n_cbits
    // is then set by hand to 1, matching the single index 0, so neither the contiguity nor the
    // width rule is broken and the body is the only reason to stop.
    c.instructions.push_back(Instruction::IfEq({0}, 1, Instruction::Measure{0, 0}));
    c.n_cbits = 1;
    EXPECT_EQ(stop_message(c, QasmVersion::V3),
              "QASM export: IfEq.body 는 단일 ApplyGate 이어야 합니다 (got Measure { qubit: 0, cbit: 0 })");
}

TEST(Exporter, ShortTargetListStops) {
    struct Short {
        Gate gate;
        std::vector<std::uint64_t> targets;
        const char* message;
    };
    // Messages use the exported gate name, not the Kind: CNOT appears as cx, Fredkin as cswap and
    // Gate::u as u3. Each row has fewer targets than its gate needs.
    const std::vector<Short> cases = {
        {Gate::of(Gate::Kind::H), {}, "QASM export: gate h 는 타깃 1개가 필요하지만 0개뿐입니다"},
        {Gate::rz(0.5), {}, "QASM export: gate rz 는 타깃 1개가 필요하지만 0개뿐입니다"},
        {Gate::u(1, 2, 3), {}, "QASM export: gate u3 는 타깃 1개가 필요하지만 0개뿐입니다"},
        {Gate::of(Gate::Kind::CNOT), {0}, "QASM export: gate cx 는 타깃 2개가 필요하지만 1개뿐입니다"},
        {Gate::of(Gate::Kind::Fredkin), {0, 1},
         "QASM export: gate cswap 는 타깃 3개가 필요하지만 2개뿐입니다"},
    };
    for (const Short& s : cases) {
        Circuit c(3);
        // Bypasses the builder methods, whose fixed arguments could not leave a target out.
        c.instructions.push_back(Instruction::ApplyGate{s.gate, s.targets});
        EXPECT_EQ(stop_message(c, QasmVersion::V2), s.message);
    }
}

}  // namespace
