#include "qasm/qasm.hpp"

#include <utility>

#include "qasm/lexer.hpp"
#include "qasm/lowering.hpp"
#include "qasm/parser.hpp"

namespace vorn_qasm {

// One pass over the text: the parser pulls tokens from the lexer and hands each
// statement to lowering as soon as it is complete. The stages keep their order
// of errors: a lexical error anywhere comes first, then a parse error, then what
// lowering holds (see lowering::Lowering).
vorn_core::Result<vorn_simulator::Circuit, QasmError> parse_qasm(std::string_view text) {
    using R = vorn_core::Result<vorn_simulator::Circuit, QasmError>;
    Lexer lexer(text);
    lowering::Lowering lowering;
    try {
        try {
            Parser parser(lexer);
            parser.header();
            const double size = static_cast<double>(text.size());
            while (!parser.at_end()) {
                if (lowering.at_capacity()) lowering.reserve_ahead(static_cast<double>(lexer.pos) / size);
                if (parser.call_ahead()) {
                    lowering.take(parser.call_view());
                } else {
                    lowering.take(parser.next_statement());
                }
            }
        } catch (QasmFailure& f) {
            if (!std::holds_alternative<QasmError::Parse>(f.error.v)) throw;
            while (lexer.next().tok.kind != Tok::Eof) {
            }
            return R::error(std::move(f.error));
        }
    } catch (QasmFailure& f) {
        return R::error(std::move(f.error));
    }
    return lowering.finish();
}

}  // namespace vorn_qasm
