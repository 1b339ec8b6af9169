/*
 * Ends an operation that cannot go on: builds a report from the thread id, source position and
 * message, writes it to standard error, then throws Stop carrying the message. The report goes out
 * before the throw, so it does not depend on what a handler does with the exception.
 */
#include "core/stop.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/numtext.hpp"

namespace vorn_core {

namespace {

std::atomic<bool> first_report{true};

bool backtrace_requested() {
    const char* v = std::getenv("VORN_BACKTRACE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Loops only for a partial write or a signal; a normal report is one write(2), so
// reports from several threads do not interleave.
void write_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(2, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Gives up quietly on other errors, so that stop still reaches its throw.
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

void stop(std::string message, SourceLocation where) {
    std::string report = cat("\nthread '<unnamed>' (", static_cast<std::int64_t>(::syscall(SYS_gettid)),
                             ") panicked at ", where.file_name(), ':', where.line(), ':',
                             where.column(), ":\n", message, '\n');

    const bool trace = backtrace_requested();
    if (trace) {
        report += "stack backtrace:\n";
    } else if (first_report.exchange(false)) {
        // The exchange lets one thread alone print this; a report with a backtrace leaves the flag
        // set for a later one.
        report += "note: run with `VORN_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    write_all(report.data(), report.size());
    if (trace) {
        void* frames[128];
        const int n = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, n, 2);
    }
    throw Stop{std::move(message)};
}

}  // namespace vorn_core
