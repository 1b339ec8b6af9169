#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn_qasm {

// The one error of the OpenQASM front end. Each stage returns the first one it
// meets; its display text is the whole message the user sees.
struct QasmError {
    struct Lex {
        std::string msg;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
    };
    struct Parse {
        std::string msg;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
    };
    struct Lower {
        std::string msg;
    };
    struct Unsupported {
        std::string feature;
        std::string_view planned;  // a literal of static lifetime: "v0.4+" or "v0.5"
    };
    struct UnknownGate {
        std::string name;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
    };
    struct GateQubitCount {
        std::string name;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        std::uint64_t expected = 0;
        std::uint64_t got = 0;
    };
    struct QubitOutOfRange {
        std::uint64_t index = 0;
        std::uint64_t n_qubits = 0;
    };
    struct CbitOutOfRange {
        std::uint64_t index = 0;
        std::uint64_t n_cbits = 0;
    };
    struct RecursionLimit {
        std::string name;
        std::uint64_t limit = 0;
    };
    struct IfUndefinedCreg {
        std::string name;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
    };
    struct IfValueOutOfRange {
        std::int64_t value = 0;
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        std::uint64_t max = 0;
    };
    struct IfBodyNotOneGate {
        std::uint64_t line = 0;
        std::uint64_t col = 0;
        std::uint64_t got = 0;
    };

    using Variant = std::variant<Lex, Parse, Lower, Unsupported, UnknownGate, GateQubitCount,
                                 QubitOutOfRange, CbitOutOfRange, RecursionLimit, IfUndefinedCreg,
                                 IfValueOutOfRange, IfBodyNotOneGate>;
    Variant v;

    // Any variant converts, so `return QasmError::Lower{"..."};` works where a
    // QasmError is expected.
    template <class V>
        requires std::is_constructible_v<Variant, V&&> &&
                 (!std::is_same_v<std::remove_cvref_t<V>, QasmError>)
    QasmError(V&& variant) : v(std::forward<V>(variant)) {}
};

// Inside the front end an error is thrown as this from where it is met to the
// entry that returns it (parse_qasm, Lexer::tokenize, Parser::parse_program);
// it never leaves the front end.
struct QasmFailure {
    QasmError error;
};

namespace error {

// Appends the display text of the error to out (no trailing newline).
void display_text(std::string& out, const QasmError& e);
std::string display(const QasmError& e);

}  // namespace error
}  // namespace vorn_qasm
