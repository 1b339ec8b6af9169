#pragma once

#include <source_location>
#include <string>

namespace vorn_core {

// What a stop throws. The Python layer turns it into InternalError.
struct Stop {
    std::string message;
};

// Ends the current operation: writes the report to file descriptor 2 (with the
// backtrace note on the first report of the process only) and throws Stop.
[[noreturn]] void stop(std::string message,
                       std::source_location where = std::source_location::current());

}  // namespace vorn_core
