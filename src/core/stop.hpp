#pragma once

#include <cstdint>
#include <string>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace vorn_core {

// Where a stop was called. From std::source_location where the standard library has it;
// otherwise (clang 14 with libstdc++ 12 lacks the builtin it needs) from the compiler's
// location builtins, which name the same call site.
class SourceLocation {
public:
#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation current(
        std::source_location where = std::source_location::current()) noexcept {
        return SourceLocation(where.file_name(), where.line(), where.column());
    }
#else
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }
#endif

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    constexpr SourceLocation(const char* file, std::uint_least32_t line,
                             std::uint_least32_t column) noexcept
        : file_(file), line_(line), column_(column) {}

    const char* file_;
    std::uint_least32_t line_;
    std::uint_least32_t column_;
};

// What a stop throws. The Python layer turns it into InternalError.
struct Stop {
    std::string message;
};

// Ends the current operation: writes the report to file descriptor 2 (with the
// backtrace note on the first report of the process only) and throws Stop.
[[noreturn]] void stop(std::string message, SourceLocation where = SourceLocation::current());

}  // namespace vorn_core
