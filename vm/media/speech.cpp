// The speech primitives: startSpeech speaks a text in a child process of the
// system's speech program and answers the child's process id at once;
// stopSpeech kills such a child. The speech program is looked up on the
// executable search path when speech starts: "say" (text first, "-v" voice,
// "-r" words per minute) when present, else espeak-ng or espeak (the same
// options mapped to theirs); with none present the child ends at once, so the
// caller still gets an id. The program gets its arguments as a vector through
// exec, never through a shell, so nothing in the text or the voice is read as
// a command, and a text that begins with "-" cannot pass for an option.
//
// The ids of the speech children still running are kept here, and stopSpeech
// kills only those: an id that this process did not answer for a speech
// (another process, or a speech already reaped and its id free for reuse) is
// never signalled. Finished children are reaped whenever speech starts or
// stops, so they do not linger as defunct processes. The children do not
// inherit the VM's open files and sockets, read nothing from its standard
// input and write nothing to its output, which stays the VM's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "media.h"

static std::vector<pid_t> speechProcesses;

// Forgets the speech children that have ended, reaping each.
static void reapFinishedSpeech() {
    for (size_t i = 0; i < speechProcesses.size();) {
        pid_t done = waitpid(speechProcesses[i], nullptr, WNOHANG);
        if (done == speechProcesses[i] || (done < 0 && errno == ECHILD)) {
            speechProcesses.erase(speechProcesses.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

// ---- The speech program ----

// The full path of an executable named name on the search path, or "".
static std::string findProgram(const char *name) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// A voice name given to espeak: a name of the platform's style ("Alex",
// capitalised, without a language) becomes that variant of English, since
// espeak knows such names only as variants; espeak's own names ("en-us",
// "de", "fr+f3") pass unchanged. A name with characters outside those of
// voice names (a path, for instance) is not passed: the default voice speaks.
static std::string espeakVoice(const std::string &voice) {
    if (voice.empty()) return "";
    for (char c : voice) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '+' || c == ' ';
        if (!plain) return "";
    }
    if (voice[0] == '-' || voice[0] == '+') return "";
    if (voice[0] >= 'A' && voice[0] <= 'Z' && voice.find('+') == std::string::npos) return "en+" + voice;
    return voice;
}

// The program path ("" when none is installed) and argument vector for
// speaking text with an optional voice (hasVoice) and rate (rate > 0).
static void speechCommand(const std::string &text, bool hasVoice, const std::string &voice, int rate,
                          std::string *program, std::vector<std::string> *argv) {
    std::string rateText = std::to_string(rate);
    *program = findProgram("say");
    if (program->empty()) {
        const char *espeaks[] = {"espeak-ng", "espeak"};
        for (const char *name : espeaks) {
            std::string found = findProgram(name);
            if (found.empty()) continue;
            *program = found;
            argv->push_back(name);
            std::string v = hasVoice ? espeakVoice(voice) : "";
            if (!v.empty()) {
                argv->push_back("-v");
                argv->push_back(v);
            }
            if (rate > 0) {
                argv->push_back("-s");
                argv->push_back(rateText);
            }
            argv->push_back("--");  // the end of the options: the text is never one
            argv->push_back(text);
            return;
        }
    }
    // "say" takes the text first; a leading space keeps a text that begins
    // with "-" from being read as an option, and is not spoken.
    argv->push_back("say");
    argv->push_back(!text.empty() && text[0] == '-' ? " " + text : text);
    if (hasVoice) {
        argv->push_back("-v");
        argv->push_back(voice);
    }
    if (rate > 0) {
        argv->push_back("-r");
        argv->push_back(rateText);
    }
}

// Starts the program in a child process; its id, or -1. The child only
// rearranges its descriptors, signal dispositions and signal mask and execs
// (all safe after a fork of a threaded process); when the exec fails it ends
// at once with status 0, running no exit handlers and flushing none of the
// parent's buffered output. The program starts as any program does: every
// signal at its default action (not the VM's handlers, nor the SIGPIPE that
// the sockets ignore) and none blocked. The fork happens with the signals
// blocked, so none of the VM's handlers runs in the child before they are
// reset.
static pid_t spawnSpeech(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const char *file = program.empty() ? "say" : program.c_str();
    sigset_t signals = blockAllSignals();
    pid_t pid = fork();
    if (pid != 0) {
        restoreSignals(signals);
        return pid < 0 ? -1 : pid;
    }
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; signalNumber++) sigaction(signalNumber, &byDefault, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (program.empty()) execvp(file, argv.data());
    else execv(file, argv.data());
    _exit(0);
}

// ---- Primitives ----

Obj primStartSpeech(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    if (nargs > 1 && !isString(args[1])) return primFailed("Second argument must be a string");
    if (nargs > 2 && !isInt(args[2])) return primFailed("Third argument must be an integer");
    std::string text = obj2str(args[0]);
    bool hasVoice = nargs > 1;
    std::string voice = hasVoice ? obj2str(args[1]) : "";
    int rate = -1;
    if (nargs > 2) {
        rate = obj2intRaw(args[2]);
        rate = rate < 10 ? 10 : rate > 2000 ? 2000 : rate;
    }
    std::string program;
    std::vector<std::string> argv;
    speechCommand(text, hasVoice, voice, rate, &program, &argv);
    reapFinishedSpeech();
    pid_t pid = spawnSpeech(program, argv);
    if (pid > 0) speechProcesses.push_back(pid);
    return int2obj(static_cast<int>(pid));
}

Obj primStopSpeech(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isInt(args[0]) || obj2intRaw(args[0]) <= 0) return nilObj;
    pid_t pid = obj2intRaw(args[0]);
    reapFinishedSpeech();
    for (pid_t speech : speechProcesses) {
        // Not yet reaped, so still this process's child: the id is its own.
        if (speech == pid) {
            kill(pid, SIGKILL);
            reapFinishedSpeech();
            break;
        }
    }
    return nilObj;
}
