#include "qasm/qasm.hpp"

#include <optional>
#include <utility>

#include "qasm/lexer.hpp"
#include "qasm/lowering.hpp"
#include "qasm/parser.hpp"

namespace vorn_qasm {
namespace {

// Parses and lowers in one stream: each statement is lowered as soon as it is
// read, and only declarations are kept. Nothing when the text has an error, or
// when lowering early could differ from lowering the whole program.
std::optional<vorn_simulator::Circuit> parse_streaming(std::string_view text) {
    Lexer lexer(text);
    Parser parser(lexer);
    if (!parser.parse_header().ok()) return std::nullopt;
    lowering::Streaming stream;
    // Gate lines keep their own slot, so its lists survive the other statements.
    Stmt call_slot = GateCall{};
    Stmt other_slot = Stmt::Barrier{};
    std::size_t next_estimate = 4096;
    while (!parser.at_end()) {
        Stmt& slot = parser.gate_call_ahead() ? call_slot : other_slot;
        if (!parser.next_stmt(slot) || !stream.take(slot)) return std::nullopt;
        // Room for the instructions to come, from the share of the text read, so
        // that a long list is not copied as it grows.
        if (stream.instructions() >= next_estimate) {
            const double share = parser.share_read();
            if (share > 0.0 && share < 1.0) {
                const double total = static_cast<double>(stream.instructions()) / share * 1.1;
                if (total > static_cast<double>(stream.capacity()) && total < 1e10) {
                    stream.reserve(static_cast<std::size_t>(total) + 1024);
                }
            }
            next_estimate = stream.instructions() * 2;
        }
    }
    if (parser.lex_failed()) return std::nullopt;
    return std::move(stream).finish();
}

}  // namespace

vorn_core::Result<vorn_simulator::Circuit, QasmError> parse_qasm(std::string_view text) {
    using R = vorn_core::Result<vorn_simulator::Circuit, QasmError>;
    if (auto circuit = parse_streaming(text)) return std::move(*circuit);
    // The whole program, for its exact error or outcome.
    Lexer lexer(text);
    Parser parser(lexer);  // takes the tokens a window at a time; lexical errors still come first
    auto program = parser.parse_program();
    if (!program) return R::error(std::move(program.error()));
    return lowering::lower_program(std::move(program).value());
}

}  // namespace vorn_qasm
