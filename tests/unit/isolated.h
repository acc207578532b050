// Running a piece of a unit test in a child process of its own: a fork of
// the test process (the whole VM included, copy-on-write), so that what the
// piece does to the VM's state (classes, functions, globals, the heap)
// stays out of the tests that follow, and a crash in it shows up as a
// failure of the test instead of ending the run. The piece checks with the
// ordinary assertions (EXPECT_*, ASSERT_*, ADD_FAILURE, GTEST_SKIP); the
// child catches each result as it is made and sends it through a pipe, and
// the parent reports it again at the same file and line, so a failure reads
// as if the piece had run in the test itself. The child's standard output is
// thrown away unless QO_ISOLATED_STDOUT is set.
#pragma once

#include <dirent.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"

namespace isolated {

// In the child: sends every test result of every thread to the parent at
// once, so that the results made before a crash are not lost. A record is
// "type line fileLength messageLength\n" followed by the file name and the
// message.
class ForwardingReporter : public ::testing::ScopedFakeTestPartResultReporter {
  public:
    ForwardingReporter(InterceptMode mode, int fd) : ::testing::ScopedFakeTestPartResultReporter(mode, nullptr), fd_(fd) {}
    void ReportTestPartResult(const ::testing::TestPartResult &result) override {
        std::string file = result.file_name() ? result.file_name() : "";
        std::string message = result.message() ? result.message() : "";
        std::string record = std::to_string(static_cast<int>(result.type())) + " " +
                             std::to_string(result.line_number()) + " " + std::to_string(file.size()) + " " +
                             std::to_string(message.size()) + "\n" + file + message;
        const char *at = record.data();
        size_t left = record.size();
        while (left > 0) {
            ssize_t n = write(fd_, at, left);
            if (n <= 0) return;
            at += n;
            left -= static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
};

struct Result {
    ::testing::TestPartResult::Type type;
    int line;
    std::string file, message;
};

// In the parent: the records of the child, in order; a damaged tail (the
// child died while writing) is dropped.
inline std::vector<Result> parseResults(const std::string &text) {
    std::vector<Result> results;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) break;
        int type = 0, line = 0;
        size_t fileLength = 0, messageLength = 0;
        if (sscanf(text.c_str() + at, "%d %d %zu %zu", &type, &line, &fileLength, &messageLength) != 4) break;
        if (eol + 1 + fileLength + messageLength > text.size()) break;
        Result r{static_cast<::testing::TestPartResult::Type>(type), line, text.substr(eol + 1, fileLength),
                 text.substr(eol + 1 + fileLength, messageLength)};
        results.push_back(r);
        at = eol + 1 + fileLength + messageLength;
    }
    return results;
}

}  // namespace isolated

inline void runIsolated(const std::function<void()> &piece) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        FILE *null = fopen("/dev/null", "w");
        if (null && !getenv("QO_ISOLATED_STDOUT")) dup2(fileno(null), STDOUT_FILENO);
        {
            // Other threads report to the process-wide reporter, this one to
            // its own (which a caller such as EXPECT_NONFATAL_FAILURE may
            // have set): both are replaced.
            isolated::ForwardingReporter everyThread(isolated::ForwardingReporter::INTERCEPT_ALL_THREADS, fds[1]);
            isolated::ForwardingReporter thisThread(isolated::ForwardingReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                    fds[1]);
            piece();
        }
        close(fds[1]);
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string text = readToEnd(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::string skipped;
    bool skip = false;
    for (const isolated::Result &r : isolated::parseResults(text)) {
        if (r.type == ::testing::TestPartResult::kSuccess) continue;
        if (r.type == ::testing::TestPartResult::kSkip) {
            skip = true;
            skipped = r.message;
            continue;
        }
        // The child's result as it was made: its type, place and whole text.
        ::testing::internal::AssertHelper(r.type, r.file.empty() ? nullptr : r.file.c_str(), r.line,
                                          r.message.c_str()) = ::testing::Message();
    }
    if (WIFSIGNALED(status)) ADD_FAILURE() << "the child died of signal " << WTERMSIG(status);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child exited with status " << WEXITSTATUS(status);
    else if (skip) GTEST_SKIP() << skipped;
}

// The number of file descriptors the process has open (with the one the
// count itself opens); -1 when they cannot be listed.
inline int openDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}
