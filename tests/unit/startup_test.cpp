// The command line of the real executable: which arguments run as files,
// where processing stops, the usage text, and when the console starts. Each
// case runs build/qo in a fresh folder with the given arguments and input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
