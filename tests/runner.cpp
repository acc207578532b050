// The script-test runner: runs every test of one folder against the real qo.
//
// A file NAME.qo is run as `qo NAME.qo` from its own folder. Its expected
// output is written in the file: each "// expect: TEXT" is one line of
// standard output, in order; "// expect-stderr: TEXT" one line of standard
// error; "// expect-exit: N" the exit status (0 when absent). A file
// NAME.stdin with NAME.out beside it is a console test: `qo -` is run with
// NAME.stdin as input and its whole output must equal NAME.out.
// For each failing test the runner names the file and line of the first
// expectation that differs, with both texts quoted so that trailing blanks
// show, then prints the expected and actual lines side by side.
// Usage: qotest <path of qo> <folder>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

static std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

struct Outcome {
    std::string out, err;
    int status;
};

static Outcome runQo(const std::string &qo, const fs::path &dir, const std::string &args,
                     const std::string &stdinFile) {
    fs::path outFile = fs::temp_directory_path() / ("qotest-" + std::to_string(getpid()) + ".out");
    fs::path errFile = fs::temp_directory_path() / ("qotest-" + std::to_string(getpid()) + ".err");
    std::string cmd = "cd " + quote(dir.string()) + " && timeout 120 " + quote(qo) + " " + args +
                      " <" + (stdinFile.empty() ? std::string("/dev/null") : quote(stdinFile)) +
                      " >" + quote(outFile.string()) + " 2>" + quote(errFile.string());
    int raw = system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.out = readFile(outFile);
    o.err = readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return o;
}

// An expected line with the line of the file that states it.
struct Expected {
    std::string text;
    int line;
};

static std::vector<std::string> textsOf(const std::vector<Expected> &expected) {
    std::vector<std::string> texts;
    for (const Expected &e : expected) texts.push_back(e.text);
    return texts;
}

// The text in double quotes, with control bytes, quotes and backslashes
// escaped, so that a blank at the end or a stray byte can be seen.
static std::string visible(const std::string &s) {
    std::string v = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            v += '\\';
            v += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            v += hex;
        } else {
            v += static_cast<char>(c);
        }
    }
    return v + "\"";
}

// Names the first expectation that the actual lines do not meet: its file
// and line, the expected and the actual text. Output beyond the last
// expectation is named at the last one (or at line 1 when there is none).
static void showFirstDifference(const fs::path &file, const char *stream,
                                const std::vector<Expected> &expected,
                                const std::vector<std::string> &actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i].text == actual[i]) i++;
    if (i < expected.size()) {
        printf("  %s:%d: %s line %zu differs\n", file.string().c_str(), expected[i].line, stream, i + 1);
        printf("    expected: %s\n", visible(expected[i].text).c_str());
        if (i < actual.size()) printf("    actual:   %s\n", visible(actual[i]).c_str());
        else printf("    actual:   <end of output>\n");
    } else if (i < actual.size()) {
        int line = expected.empty() ? 1 : expected.back().line;
        printf("  %s:%d: %s line %zu is not expected\n", file.string().c_str(), line, stream, i + 1);
        printf("    actual:   %s\n", visible(actual[i]).c_str());
    }
}

static void showSideBySide(const std::vector<std::string> &expected,
                           const std::vector<std::string> &actual) {
    size_t n = std::max(expected.size(), actual.size());
    printf("    %-40s | %s\n", "expected", "actual");
    for (size_t i = 0; i < n; i++) {
        std::string e = i < expected.size() ? expected[i] : "<none>";
        std::string a = i < actual.size() ? actual[i] : "<none>";
        printf("  %s %-40s | %s\n", e == a ? " " : "!", e.c_str(), a.c_str());
    }
}

static bool scriptTest(const std::string &qo, const fs::path &file) {
    std::vector<Expected> expectOut, expectErr;
    int expectExit = 0;
    const std::string outTag = "// expect: ", errTag = "// expect-stderr: ",
                      exitTag = "// expect-exit: ";
    int lineNumber = 0;
    for (const std::string &line : splitLines(readFile(file))) {
        lineNumber++;
        size_t p;
        if ((p = line.find(outTag)) != std::string::npos) {
            expectOut.push_back({line.substr(p + outTag.size()), lineNumber});
        } else if (line.size() >= 10 && line.compare(line.size() - 10, 10, "// expect:") == 0) {
            expectOut.push_back({"", lineNumber});
        } else if ((p = line.find(errTag)) != std::string::npos) {
            expectErr.push_back({line.substr(p + errTag.size()), lineNumber});
        } else if ((p = line.find(exitTag)) != std::string::npos) {
            expectExit = atoi(line.c_str() + p + exitTag.size());
        }
    }
    Outcome o = runQo(qo, file.parent_path(), quote(file.filename().string()), "");
    std::vector<std::string> actualOut = splitLines(o.out), actualErr = splitLines(o.err);
    bool outOk = actualOut == textsOf(expectOut), errOk = actualErr == textsOf(expectErr);
    bool ok = outOk && errOk && o.status == expectExit;
    if (!ok) {
        printf("FAIL %s\n", file.string().c_str());
        if (o.status != expectExit) printf("  exit status %d, expected %d\n", o.status, expectExit);
        if (!outOk) {
            showFirstDifference(file, "output", expectOut, actualOut);
            showSideBySide(textsOf(expectOut), actualOut);
        }
        if (!errOk) {
            showFirstDifference(file, "standard error", expectErr, actualErr);
            showSideBySide(textsOf(expectErr), actualErr);
        }
    }
    return ok;
}

static bool consoleTest(const std::string &qo, const fs::path &input) {
    fs::path expectedFile = input;
    expectedFile.replace_extension(".out");
    std::string expectedText = readFile(expectedFile);
    std::vector<Expected> expected;
    int lineNumber = 0;
    for (const std::string &line : splitLines(expectedText)) expected.push_back({line, ++lineNumber});
    Outcome o = runQo(qo, input.parent_path(), "-", fs::absolute(input).string());
    bool ok = o.out == expectedText && o.status == 0;
    if (!ok) {
        printf("FAIL %s (exit status %d)\n", input.string().c_str(), o.status);
        showFirstDifference(expectedFile, "output", expected, splitLines(o.out));
        showSideBySide(textsOf(expected), splitLines(o.out));
    }
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qotest <qo> <folder>\n");
        return 2;
    }
    std::string qo = fs::absolute(argv[1]).string();
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(argv[2])) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int passed = 0, failed = 0;
    for (const fs::path &f : files) {
        bool ok;
        if (f.extension() == ".qo") ok = scriptTest(qo, f);
        else if (f.extension() == ".stdin") ok = consoleTest(qo, f);
        else continue;
        (ok ? passed : failed)++;
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
