// Running a piece of a unit test in a child process of its own: a fork of
// the test process (the whole VM included, copy-on-write), so that what the
// piece does to the VM's state (classes, functions, globals, the heap)
// stays out of the tests that follow, and a crash or a hang in it shows up as
// a failure of the test instead of ending the run. The child sends one line
// per problem back through a pipe; its standard output is thrown away.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

inline void runIsolated(const std::function<std::vector<std::string>()> &piece) {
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
        std::vector<std::string> problems = piece();
        if (::testing::Test::HasFailure()) problems.push_back("an assertion of the child failed (see above)");
        for (std::string &p : problems) {
            p += '\n';
            ssize_t ignored = write(fds[1], p.data(), p.size());
            (void)ignored;
        }
        close(fds[1]);
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ADD_FAILURE() << text.substr(start, end - start);
        start = end + 1;
    }
    if (WIFSIGNALED(status)) ADD_FAILURE() << "the child died of signal " << WTERMSIG(status);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child exited with status " << WEXITSTATUS(status);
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
