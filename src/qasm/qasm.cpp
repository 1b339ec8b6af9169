#include "qasm/qasm.hpp"

#include <utility>

#include "qasm/lexer.hpp"
#include "qasm/lowering.hpp"
#include "qasm/parser.hpp"

namespace vorn_qasm {

vorn_core::Result<vorn_simulator::Circuit, QasmError> parse_qasm(std::string_view text) {
    using R = vorn_core::Result<vorn_simulator::Circuit, QasmError>;
    Lexer lexer(text);
    Parser parser(lexer);  // takes the tokens a window at a time; lexical errors still come first
    auto program = parser.parse_program();
    if (!program) return R::error(std::move(program.error()));
    return lowering::lower_program(std::move(program).value());
}

}  // namespace vorn_qasm
