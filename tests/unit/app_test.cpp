// The stand-alone application: `qo` without arguments runs the start-up
// script's sound viewer. Its loop runs headless on the dummy drivers, where
// there is no microphone: the window opens, the microphone's failure is
// printed once, and the viewer goes on until it is interrupted or receives
// the quit event of a closed window. Where no display exists and no driver
// was asked for, it ends at once with the window's failure. Where Xvfb is
// installed, the window is also destroyed by another client under a real X
// server, which ends qo as a close does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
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

// Last: its macros (None, Status, ...) would rename the names above.
#include <X11/Xlib.h>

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

// Starts qo (without arguments, or with `args`) in a process group of its
// own, with the environment changed as given (a value of nullptr removes the
// variable), standard output and error into one pipe. After `runFor` it is
// sent `signal` (0: none); it then has 30 seconds to end, or it is killed.
QoRun runQo(const std::vector<std::pair<const char *, const char *>> &env, std::chrono::milliseconds runFor,
          int signal, const std::vector<const char *> &args = {}) {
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
        std::vector<char *> argv = {const_cast<char *>(qoPath.c_str())};
        for (const char *a : args) argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        execv(qoPath.c_str(), argv.data());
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

// ---- A window destroyed by another client, under a real X server ----

// The path of an executable found on PATH, or empty.
std::string onPath(const char *name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string file = dir + "/" + name;
        if (!dir.empty() && access(file.c_str(), X_OK) == 0) return file;
    }
    return "";
}

// An Xvfb of the test's own, on a display number that the server picks
// among the free ones; `name` is empty when none could be started.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string name;

    VirtualDisplay() {
        std::string xvfb = onPath("Xvfb");
        if (xvfb.empty()) return;
        int numberPipe[2];
        if (pipe(numberPipe) != 0) return;
        fflush(stdout);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            close(numberPipe[0]);
            std::string fd = std::to_string(numberPipe[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(numberPipe[1]);
        std::string number;
        pollfd p = {numberPipe[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
        close(numberPipe[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Errors of the destroying client, which meets windows that SDL has already
// destroyed itself.
std::atomic<int> xErrors{0};
int countXErrors(Display *, XErrorEvent *) {
    xErrors++;
    return 0;
}

// Whether a window exists and is mapped, and so could be seen and closed.
bool isViewable(Display *d, Window w) {
    XWindowAttributes a;
    int errors = xErrors;
    bool ok = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    return ok && xErrors == errors;
}

// Destroys w, answering whether it existed.
bool destroyWindow(Display *d, Window w) {
    int errors = xErrors;
    XDestroyWindow(d, w);
    XSync(d, False);
    return xErrors == errors;
}

// Another client of the display: until `stop` is set, it destroys every
// top-level window whose title is in `titles`, `delay` after it was first
// seen mapped, when it still is (SDL replaces the first window it makes for
// an OpenGL renderer at once), and counts the windows it destroyed. `ready`
// is set once it watches.
void destroyWindows(const std::string &display, std::set<std::string> titles, std::chrono::milliseconds delay,
                    const std::atomic<bool> &stop, std::atomic<bool> &ready, std::atomic<int> &destroyed) {
    XSetErrorHandler(countXErrors);
    Display *d = XOpenDisplay(display.c_str());
    ready = true;
    if (!d) return;
    std::set<Window> seen;
    while (!stop) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; i++) {
                Window w = children[i];
                char *title = nullptr;
                if (seen.count(w) || !isViewable(d, w) || !XFetchName(d, w, &title) || !title) continue;
                bool wanted = titles.count(title) > 0;
                XFree(title);
                if (!wanted) continue;
                seen.insert(w);
                std::this_thread::sleep_for(delay);
                if (isViewable(d, w) && destroyWindow(d, w)) destroyed++;
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(d);
}

// Runs qo on the display while another client destroys its windows.
QoRun runWhileDestroying(const std::string &display, std::set<std::string> titles,
                         std::chrono::milliseconds delay, const char *renderDriver,
                         const std::vector<const char *> &args, int *destroyed) {
    std::atomic<bool> stop{false}, ready{false};
    std::atomic<int> count{0};
    std::thread destroyer(destroyWindows, display, titles, delay, std::cref(stop), std::ref(ready), std::ref(count));
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QoRun r = runQo({{"DISPLAY", display.c_str()},
                     {"SDL_VIDEODRIVER", "x11"},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"SDL_RENDER_DRIVER", renderDriver}},
                    std::chrono::seconds(10), SIGINT, args);
    stop = true;
    destroyer.join();
    *destroyed = count;
    return r;
}

// Destroying the viewer's window (XDestroyWindow from another client, which
// `xdotool windowclose` does) ends qo as closing it does: "Goodbye!" and
// status 0, not an X error. Which request meets the dead window first
// depends on the moment: the input extension's (when SDL sees it unmapped),
// the GL extension's swap of a frame while the window is still being
// opened, or the shared-memory image of the software renderer.
TEST(App, WindowDestroyedByAnotherClientEndsAsAClose) {
    VirtualDisplay x;
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    struct Case {
        int delayMs;
        const char *renderDriver;  // nullptr: SDL's choice, OpenGL
    } cases[] = {{0, nullptr}, {300, nullptr}, {0, "software"}, {300, "software"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.delayMs) + " ms, " + (c.renderDriver ? c.renderDriver : "OpenGL"));
        int destroyed = 0;
        QoRun r = runWhileDestroying(x.name, {"QO"}, std::chrono::milliseconds(c.delayMs), c.renderDriver, {},
                                     &destroyed);
        EXPECT_GE(destroyed, 1);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.groupGone);
        const std::string tail = "\nGoodbye!\n\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        EXPECT_EQ(r.out.find("X Error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Stopped at"), std::string::npos) << r.out;
    }
}

// A program that goes on after the quit event of a destroyed window gets one
// quit event, however long it draws on; its next openWindow makes a new
// window (rather than resizing the dead one), which is watched in turn.
TEST(App, DestroyedWindowQuitsOnceAndReopens) {
    VirtualDisplay x;
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    std::filesystem::path script = std::filesystem::path(QO_BINARY_DIR) / "tests" / "destroyed-window.qo";
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << R"(
to eventType e {
  keys = (getField e 'keys')
  for i (count keys) {
    if ((at keys i) == 'type') { return (at (getField e 'values') i) }
  }
  return nil
}
to quitsWithin ms stopAtFirst {
  end = ((msecsSinceStart) + ms)
  quits = 0
  while ((msecsSinceStart) < end) {
    e = (nextEvent)
    while (notNil e) {
      if ((eventType e) == 'quit') { quits += 1 }
      e = (nextEvent)
    }
    if (and stopAtFirst (quits > 0)) { return quits }
    clearBuffer
    flipBuffer
    sleep 5
  }
  return quits
}
openWindow 200 100 false 'QO'
log 'first' (quitsWithin 8000 true)
log 'later' (quitsWithin 300 false)
openWindow 200 100 false 'QO2'
log 'second' (quitsWithin 8000 true)
closeWindow
)";
    int destroyed = 0;
    QoRun r = runWhileDestroying(x.name, {"QO", "QO2"}, std::chrono::milliseconds(100), nullptr,
                                 {script.c_str()}, &destroyed);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(destroyed, 2) << r.out;
    EXPECT_EQ(r.out, "first 1 \nlater 0 \nsecond 1 \n");
}

}  // namespace
