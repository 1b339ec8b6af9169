#include "core/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Redirects file descriptor 2 to a temporary file for the life of the object.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        char name[] = "/tmp/vorn_stop_testXXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        ::dup2(fd_, 2);
    }
    ~StderrCapture() { restore(); }

    std::string text() {
        restore();
        std::string out;
        ::lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    int fd_ = -1;
};

std::string tid_text() { return std::to_string(::syscall(SYS_gettid)); }

// Runs f, which must stop, and returns the message the Stop carried.
template <class F>
std::string stop_message(F f) {
    try {
        f();
    } catch (const vorn_core::Stop& s) {
        return s.message;
    }
    ADD_FAILURE() << "no Stop thrown";
    return {};
}

const char kNote[] =
    "note: run with `VORN_BACKTRACE=1` environment variable to display a backtrace\n";

// The stops sit on lines of their own, outside any macro, so that their location is
// known: GCC places the column of a call at its opening parenthesis.
int first_line = 0, second_line = 0, worker_line = 0;

void first_stop() {
    first_line = __LINE__ + 1;
    vorn_core::stop("qubit 수는 1 이상이어야 합니다");
}

void second_stop() {
    second_line = __LINE__ + 1;
    vorn_core::stop("second");
}

void worker_stop() {
    worker_line = __LINE__ + 1;
    vorn_core::stop("on a worker\nline two");
}

std::string report(const std::string& tid, int line, const char* message) {
    return "\nthread '<unnamed>' (" + tid + ") panicked at tests/core/stop_test.cpp:" +
           std::to_string(line) + ":20:\n" + message + "\n";
}

// Every report without a backtrace lives in this one test: the note belongs to the
// first report of the process only.
TEST(Stop, ReportFormatAndTheNoteOnTheFirstReportOnly) {
    ::unsetenv("VORN_BACKTRACE");
    StderrCapture cap;
    EXPECT_EQ(stop_message(first_stop), "qubit 수는 1 이상이어야 합니다");
    EXPECT_EQ(stop_message(second_stop), "second");
    // Another thread reports with its own identifier.
    std::string worker_tid, worker_message;
    std::thread([&] {
        worker_tid = tid_text();
        worker_message = stop_message(worker_stop);
    }).join();
    EXPECT_NE(worker_tid, tid_text());
    EXPECT_EQ(worker_message, "on a worker\nline two");

    EXPECT_EQ(cap.text(), report(tid_text(), first_line, "qubit 수는 1 이상이어야 합니다") + kNote +
                              report(tid_text(), second_line, "second") +
                              report(worker_tid, worker_line, "on a worker\nline two"));
}

TEST(Stop, BacktraceOnRequest) {
    ::setenv("VORN_BACKTRACE", "1", 1);
    StderrCapture cap;
    EXPECT_EQ(stop_message([] { vorn_core::stop("traced"); }), "traced");
    ::unsetenv("VORN_BACKTRACE");
    const std::string text = cap.text();
    EXPECT_EQ(text.rfind("\nthread '<unnamed>' (", 0), 0u) << text;
    EXPECT_NE(text.find(":\ntraced\nstack backtrace:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("note: run with"), std::string::npos) << text;
    EXPECT_GT(text.size(), text.find("stack backtrace:\n") + 17) << "no frames written";
}

}  // namespace
