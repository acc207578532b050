// The stand-alone application: `qo` without arguments runs the start-up
// script's sound viewer. Its loop runs headless on the dummy drivers, where
// there is no microphone: the window opens, the microphone's failure is
// printed once, and the viewer goes on until it is interrupted or receives
// the quit event of a closed window. Where no display exists and no driver
// was asked for, it ends at once with the window's failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "capture.h"
#include "interp.h"
#include "loader.h"
#include "media.h"
#include "parser.h"

namespace {

const std::string qoPath = std::string(QO_BINARY_DIR) + "/qo";

int occurrences(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

struct QoRun {
    std::string out;
    int status = -1;         // exit status, or -1 when it did not exit by itself
    bool groupGone = false;  // no process of its process group is left
};

// Starts qo without arguments in a process group of its own, with the
// environment changed as given (a value of nullptr removes the variable),
// standard output and error into one pipe. After `runFor` it is sent
// `signal` (0: none); it then has 30 seconds to end, or it is killed.
QoRun runQo(const std::vector<std::pair<const char *, const char *>> &env, std::chrono::milliseconds runFor,
          int signal) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        for (auto &[name, value] : env) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        execl(qoPath.c_str(), qoPath.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    QoRun run;
    auto readSome = [&](int timeoutMs) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) return false;
        run.out.append(buffer, static_cast<size_t>(n));
        return true;
    };
    using clock = std::chrono::steady_clock;
    auto until = clock::now() + runFor;
    while (clock::now() < until) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            while (readSome(0)) {
            }
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.groupGone = kill(-pid, 0) != 0;
            close(out[0]);
            return run;
        }
        readSome(20);
    }
    if (signal) kill(pid, signal);
    auto deadline = clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool ended = false;
    while (clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        readSome(20);
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    while (readSome(0)) {
    }
    close(out[0]);
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.groupGone = kill(-pid, 0) != 0;
    return run;
}

// On the dummy drivers the viewer opens its window (the software renderer),
// fails to start the microphone once, and runs its loop until the interrupt
// key stops it; qo then ends normally and leaves nothing behind.
TEST(App, RunsHeadlessUntilInterrupted) {
    QoRun r = runQo({{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, std::chrono::milliseconds(1500),
                  SIGINT);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.groupGone);
    EXPECT_EQ(occurrences(r.out, "Using non-accelerated graphics renderer\n"), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "PortAudio error "), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "User interrupt."), 1) << r.out;
    // The loop was still running when the key came: the interrupt stopped
    // it, not a failure of its own.
    EXPECT_EQ(occurrences(r.out, "Stopped at (startup.qo:"), 1) << r.out;
    EXPECT_EQ(r.out.find("Goodbye!"), std::string::npos) << r.out;
}

// Without a display and without a driver asked for, the window cannot be
// shown: the viewer prints the failure and qo ends at once, before the
// microphone is tried.
TEST(App, WithoutADisplayEndsAtOnce) {
    QoRun r = runQo({{"SDL_VIDEODRIVER", nullptr},
                   {"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr},
                   {"SDL_AUDIODRIVER", "dummy"}},
                  std::chrono::seconds(20), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.groupGone);
    EXPECT_EQ(occurrences(r.out, "Could not create graphics renderer\n"), 1) << r.out;
    EXPECT_EQ(r.out.find("PortAudio"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Stopped at"), std::string::npos) << r.out;
}

// The quit event that closing the window sends ends qo with status 0. The
// event is pushed into the window system's queue before the viewer starts,
// in a child of the test process that loads the checkout's start-up script
// and calls its `startup`, the way qo does after loading its archive.
TEST(App, QuitEventEndsWithStatusZero) {
    std::ifstream file(std::string(QO_TEST_DIR) + "/../app/startup.qo", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_FALSE(text.str().empty());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);  // a viewer that missed the event would run on
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        closeWindow();
        if (graphicsInitialized) SDL_Quit();
        graphicsInitialized = false;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        initGraphics();
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        if (SDL_PushEvent(&quit) != 1) _exit(3);
        loadQOFile("startup.qo", newString(text.str().c_str()));
        Parser parser;
        Obj call = parse_scriptFromPrompt(&parser, "startup", 7);
        run(call);
        fflush(stdout);
        _exit(4);  // startup returned: the quit event was not handled
    }
    close(out[1]);
    std::string printed = readToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    const std::string head = "Using non-accelerated graphics renderer\nPortAudio error ", tail = "\nGoodbye!\n\n";
    ASSERT_GE(printed.size(), head.size() + tail.size()) << printed;
    EXPECT_EQ(printed.substr(0, head.size()), head);
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
    EXPECT_EQ(occurrences(printed, "PortAudio error "), 1) << printed;
    EXPECT_EQ(printed.find("Stopped at"), std::string::npos) << printed;
}

}  // namespace
