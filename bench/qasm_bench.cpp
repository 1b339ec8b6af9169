// Throughput of vorn_qasm::parse_qasm (lex, parse, lower) in MB/s of source text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "qasm/exporter.hpp"
#include "qasm/lexer.hpp"
#include "qasm/lowering.hpp"
#include "qasm/parser.hpp"
#include "qasm/qasm.hpp"

namespace {

// The register sizes in the source headers below are written out as 20, so a change here must be
// made there too, or the generated indices can fall outside the registers.
constexpr int kQubits = 20;

// Ordinary gate lines of every common shape, until the text reaches `bytes`.
std::string gate_lines(std::size_t bytes) {
    // A fixed seed gives the same text in each process, which keeps results comparable between
    // runs.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> q(0, kQubits - 1), kind(0, 9);
    std::string s = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[20];\ncreg c[20];\n";
    // The loop may overshoot by part of one line. The longest, the u3 line, has at most 38
    // characters, so 64 spare bytes mean the string never has to grow while it is filled.
    s.reserve(bytes + 64);
    auto idx = [&](int i) { return "q[" + std::to_string(i) + "]"; };
    while (s.size() < bytes) {
        const int a = q(rng);
        // The offset from a is 1 to 19, so b never equals a, as a two-qubit gate requires. With a
        // = 19 and a draw of 19, the offset is 1 + 19 % 19 = 1 and b wraps to 0.
        const int b = (a + 1 + q(rng) % (kQubits - 1)) % kQubits;
        switch (kind(rng)) {
            case 0: s += "h " + idx(a) + ";\n"; break;
            case 1: s += "x " + idx(a) + ";\n"; break;
            case 2: s += "rz(pi/4) " + idx(a) + ";\n"; break;
            case 3: s += "rx(0.3141592653589793) " + idx(a) + ";\n"; break;
            case 4: s += "u3(1.5707963267948966,0,-pi/2) " + idx(a) + ";\n"; break;
            case 5: s += "cx " + idx(a) + "," + idx(b) + ";\n"; break;
            case 6: s += "cz " + idx(a) + "," + idx(b) + ";\n"; break;
            case 7: s += "t " + idx(a) + ";\n"; break;
            case 8: s += "sdg " + idx(a) + ";\n"; break;
            case 9: s += "measure " + idx(a) + " -> c[" + std::to_string(a) + "];\n"; break;
        }
    }
    return s;
}

// `calls` applications of small user gates, one of which calls another.
std::string user_gate_calls(int calls) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> q(0, kQubits - 1);
    // rot is declared before ent because ent's body calls it. Parameters pass through two levels
    // of expressions: ent(0.25) calls rot(0.25, 0.5) on its first qubit, which means rz(0.5),
    // ry(0.125), rz(-0.5).
    std::string s =
        "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[20];\n"
        "gate rot(theta, phi) a { rz(phi) a; ry(theta/2) a; rz(-phi) a; }\n"
        "gate ent(t) a, b { rot(t, 2*t) a; cx a, b; rot(-t, t) b; }\n";
    for (int i = 0; i < calls; ++i) {
        const int a = q(rng);
        const int b = (a + 1 + q(rng) % (kQubits - 1)) % kQubits;
        // Calls alternate between nested and flat expansion. ent stands for 3 + 1 + 3 = 7 basic
        // gates and rot for 3, so a call averages 5.
        if (i % 2 == 0) {
            s += "ent(0.25) q[" + std::to_string(a) + "],q[" + std::to_string(b) + "];\n";
        } else {
            s += "rot(pi/3, 0.5) q[" + std::to_string(a) + "];\n";
        }
    }
    return s;
}

// Parses the whole text once per iteration. The resulting circuit is destroyed at the end of the
// loop body, so its release is timed as well. A failed parse marks the benchmark as an error and
// returns before any rate is reported.
void run(benchmark::State& state, const std::string& text) {
    std::size_t instructions = 0;
    for (auto _ : state) {
        auto r = vorn_qasm::parse_qasm(text);
        if (!r.ok()) {
            state.SkipWithError("parse_qasm failed");
            return;
        }
        instructions = r.value().instructions.size();
        benchmark::DoNotOptimize(instructions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["bytes"] = static_cast<double>(text.size());
}

// 1, 3 and 10 MB: the rate should not fall with size.
void BM_ParseGateLines(benchmark::State& state) {
    // The library may call this function several times for one argument while it settles the
    // iteration count. The text is kept between those calls and rebuilt only when the size
    // changes, and just one size is held at a time.
    static std::string cache;
    static std::size_t cached_for = 0;
    // The argument is in units of 2^20 bytes, so 3 asks for 3145728.
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    if (cached_for != bytes) {
        cache = gate_lines(bytes);
        cached_for = bytes;
    }
    run(state, cache);
}
BENCHMARK(BM_ParseGateLines)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ParseUserGateCalls(benchmark::State& state) {
    static std::string cache;
    static int cached_for = 0;
    const int calls = static_cast<int>(state.range(0));
    // Same caching as in BM_ParseGateLines, keyed by the number of calls; 0 marks an empty cache,
    // since the registered arguments are larger.
    if (cached_for != calls) {
        cache = user_gate_calls(calls);
        cached_for = calls;
    }
    run(state, cache);
}
BENCHMARK(BM_ParseUserGateCalls)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The three stages apart, on the 10 MB file of gate lines: where the time goes.
const std::string& ten_mb() {
    // Built on the first call and then shared by the stage and export benchmarks. Each of them
    // fetches it before its loop, so the generation is not timed.
    static const std::string text = gate_lines(std::size_t{10} << 20);
    return text;
}

void BM_StageLex(benchmark::State& state) {
    const std::string& text = ten_mb();
    for (auto _ : state) {
        vorn_qasm::Lexer lexer(text);
        // Unlike BM_StageLexPulled, this also pays for storing the full token list and freeing it
        // at the end of each iteration.
        auto tokens = lexer.tokenize();
        benchmark::DoNotOptimize(tokens.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StageLex)->Unit(benchmark::kMillisecond);

// The lexer as parse_qasm drives it: one token at a time, no list.
void BM_StageLexPulled(benchmark::State& state) {
    const std::string& text = ten_mb();
    for (auto _ : state) {
        vorn_qasm::Lexer lexer(text);
        // The count leaves out the Eof token that ends the loop.
        std::size_t tokens = 0;
        while (lexer.next().tok.kind != vorn_qasm::Tok::Eof) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StageLexPulled)->Unit(benchmark::kMillisecond);

void BM_StageParse(benchmark::State& state) {
    const std::string& text = ten_mb();
    for (auto _ : state) {
        // The parser takes over the token list, so each iteration needs a new one; lexing it
        // happens with the clock stopped.
        state.PauseTiming();
        vorn_qasm::Lexer lexer(text);
        vorn_qasm::Parser parser(std::move(lexer.tokenize()).value());
        state.ResumeTiming();
        auto program = parser.parse_program();
        benchmark::DoNotOptimize(program.ok());
        // The syntax tree is moved into a local of the inner block and freed there, while the
        // clock is stopped. Otherwise its release would count as parsing time.
        state.PauseTiming();
        { auto dropped = std::move(program); }
        // The clock must run again before the iteration ends, since the next one starts by pausing
        // it.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StageParse)->Unit(benchmark::kMillisecond);

// Lowering, including the release of the syntax tree it takes over.
void BM_StageLower(benchmark::State& state) {
    const std::string& text = ten_mb();
    for (auto _ : state) {
        state.PauseTiming();
        vorn_qasm::Lexer lexer(text);
        vorn_qasm::Parser parser(std::move(lexer.tokenize()).value());
        // lower_program consumes the tree, so lexing and parsing are repeated for each iteration
        // outside the measured time.
        auto program = std::move(parser.parse_program()).value();
        state.ResumeTiming();
        auto circuit = vorn_qasm::lowering::lower_program(std::move(program));
        benchmark::DoNotOptimize(circuit.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StageLower)->Unit(benchmark::kMillisecond);

// The exporter on the circuit of the 10 MB file, for comparison.
void BM_ExportV2(benchmark::State& state) {
    // Exporting leaves the circuit in place, so one parse before the loop serves all iterations.
    auto r = vorn_qasm::parse_qasm(ten_mb());
    if (!r.ok()) {
        state.SkipWithError("parse_qasm failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = vorn_qasm::exporter::circuit_to_qasm(r.value(), vorn_qasm::QasmVersion::V2);
        // The rate counts bytes of exported text, not of the source that was parsed. Each
        // iteration exports the same circuit, so the last size stands for all of them.
        bytes = out.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ExportV2)->Unit(benchmark::kMillisecond);

}  // namespace
