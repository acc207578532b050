// The command line of the real executable: which arguments run as files,
// where processing stops, the usage text, and when the console starts. Each
// case runs build/qo in a fresh folder with the given arguments and input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "capture.h"

namespace {

const std::string qoPath = std::string(QO_BINARY_DIR) + "/qo";

struct Outcome {
    std::string out;
    int status;
};

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/qo_startup_XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
    }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
    // Runs qo with args (already quoted as needed) and input on standard input.
    Outcome run(const std::string &args, const std::string &input = "") const {
        write(".input", input);
        std::string command = "cd '" + path + "' && timeout 60 '" + qoPath + "' " + args + " <.input 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int raw = pclose(pipe);
        return {out, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
    }
};

const char *const usage =
    "QO is a general purpose blocks language for casual programmers\n"
    "  qo\t\t\tRun interactively (without libraries)\n"
    "  qo file1 file2 ...\tRuns the given QO files in batch mode\n"
    "  qo lib/*.qo -\t\tRun interactively, after loading libraries\n"
    "A hyphen (-) enters interactive mode.\n"
    "Arguments after a hyphen (-) or double hyphen (--) are not run as QO files\n"
    "  but can be processed by QO code using the commandLine primitive.\n";

TEST(CommandLine, UsageText) {
    Folder folder;
    for (const char *flag : {"-h", "-help", "-h x.qo", "-help -"}) {
        Outcome r = folder.run(flag);
        EXPECT_EQ(r.out, usage) << flag;
        EXPECT_EQ(r.status, 0) << flag;
    }
}

TEST(CommandLine, ArgumentsInOrder) {
    Folder folder;
    struct Case {
        const char *args;
        const char *out;
    } cases[] = {
        // Only the first argument is tested for -h; later it names a file.
        {"x.qo -h", "File not found: x.qo\nFile not found: -h\n"},
        {"a.qo -- b.qo", "File not found: a.qo\n"},
        {"--", ""},
        {"-- a.qo", ""},
        {"a.qo b.qo", "File not found: a.qo\nFile not found: b.qo\n"},
        // A hyphen ends processing and selects the console.
        {"-", "Welcome to QO!\nqo> Goodbye!\n"},
        {"a.qo - b.qo", "File not found: a.qo\nWelcome to QO!\nqo> Goodbye!\n"},
        {"a.qo -- -", "File not found: a.qo\n"},
    };
    for (const Case &c : cases) {
        Outcome r = folder.run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, 0) << c.args;
    }
}

// Files run in order; `startup`, when the loaded code defines it, runs once
// every argument is processed and before the console; arguments after "-" or
// "--" are left to commandLine.
TEST(CommandLine, FilesStartupAndConsole) {
    Folder folder;
    folder.write("a.qo",
                 "log 'a runs' (count (commandLine))\n"
                 "to startup { log 'startup runs' (at (commandLine) 3) }\n");
    folder.write("b.qo", "log 'b runs'\n");
    struct Case {
        const char *args;
        const char *input;
        const char *out;
    } cases[] = {
        {"a.qo - x y", "(count (commandLine))\n(at (commandLine) 5)\n",
         "a runs 5 \nstartup runs - \nWelcome to QO!\nqo> 5\nqo> y\nqo> Goodbye!\n"},
        {"b.qo a.qo", "", "b runs \na runs 3 \nstartup runs a.qo \n"},
        {"a.qo -- b.qo", "", "a runs 4 \nstartup runs -- \n"},
        {"a.qo -h", "", "a runs 3 \nFile not found: -h\nstartup runs -h \n"},
        // Without the file that defines it, no startup runs.
        {"b.qo -", "", "b runs \nWelcome to QO!\nqo> Goodbye!\n"},
    };
    for (const Case &c : cases) {
        Outcome r = folder.run(c.args, c.input);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, 0) << c.args;
    }
}

// After start-up the console runs in a new module "SessionModule"; a batch
// file declares no top-level variables.
TEST(CommandLine, SessionModuleAndBatchVariables) {
    Folder folder;
    Outcome r = folder.run("-", "(getField (sessionModule) 'moduleName')\n(sessionModule) == (topLevelModule)\n");
    EXPECT_EQ(r.out, "Welcome to QO!\nqo> SessionModule\nqo> false\nqo> Goodbye!\n");
    folder.write("c.qo", "x = 3\nlog 'after'\n");
    r = folder.run("c.qo");
    EXPECT_EQ(r.out,
              "Unknown variable: x\nStopped at (c.qo:1)\n    = x 3\nTo debug, type: db = (debug)\nafter \n");
    EXPECT_EQ(r.status, 0);
}

// The interrupt key stops a running script with the interrupt message; at the
// prompt it prints the message and the console reads on.
TEST(Console, InterruptStopsTheScriptAndTheConsoleGoesOn) {
    int toQo[2], fromQo[2];
    ASSERT_EQ(pipe(toQo), 0);
    ASSERT_EQ(pipe(fromQo), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(toQo[0], 0);
        dup2(fromQo[1], 1);
        close(toQo[1]);
        close(fromQo[0]);
        execl(qoPath.c_str(), qoPath.c_str(), "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toQo[0]);
    close(fromQo[1]);
    auto send = [&](const char *text) { ASSERT_EQ(write(toQo[1], text, strlen(text)), (ssize_t)strlen(text)); };
    using std::chrono::milliseconds;
    send("while true { noop }; log 'never'\n");
    std::this_thread::sleep_for(milliseconds(500));
    kill(pid, SIGINT);  // stops the endless loop
    std::this_thread::sleep_for(milliseconds(300));
    kill(pid, SIGINT);  // at the prompt, while the console reads
    std::this_thread::sleep_for(milliseconds(200));
    send("3\n");
    close(toQo[1]);
    std::string out = readToEnd(fromQo[0]);
    close(fromQo[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const char *interrupt = "\nUser interrupt. (Type \"exit\" to quit QO.)\n";
    // The loop stops after whichever of its operations was running.
    std::string head = std::string("Welcome to QO!\nqo> ") + interrupt + "Stopped at (<prompt>:1)\n    ";
    std::string tail = std::string("To debug, type: db = (debug)\nqo> ") + interrupt + "3\nqo> Goodbye!\n";
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    std::string op = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_TRUE(op.rfind("noop", 0) == 0 || op.rfind("while", 0) == 0) << op;
}

}  // namespace
