// Signals and the threads around the interpreter, read where a script cannot
// look: the threads the VM starts (the profiling clock's, the audio
// libraries') block the interrupt key's SIGINT and the clock's SIGPROF, as
// /proc shows each thread's mask; the clock keeps one timer thread at most;
// sleep keeps its length under a storm of signals; the interrupt handler
// keeps errno; and a speech program starts with every signal at its default
// action and none blocked. Each runs in a child process of its own, which
// starts with the test's thread alone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "interp.h"
#include "media.h"
#include "isolated.h"
#include "media.h"
#include "prims.h"

namespace fs = std::filesystem;

namespace {

struct ThreadState {
    long id;
    std::string name;
    uint64_t blocked;  // SigBlk: bit n - 1 stands for signal n
};

// Every thread of this process but the calling one, with its signal mask.
std::vector<ThreadState> otherThreads() {
    std::vector<ThreadState> threads;
    long self = syscall(SYS_gettid);
    for (const fs::directory_entry &task : fs::directory_iterator("/proc/self/task")) {
        long id = std::stol(task.path().filename().string());
        if (id == self) continue;
        ThreadState state{id, "", 0};
        std::ifstream(task.path() / "comm") >> state.name;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) state.blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        threads.push_back(state);
    }
    return threads;
}

bool blocks(uint64_t mask, int signalNumber) { return (mask >> (signalNumber - 1)) & 1; }

sigset_t callersMask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// Every other thread blocks the two signals whose handlers only the
// interpreter thread may run; the caller's own mask is as it was.
void expectOnlyTheCallerTakesTheSignals(const std::string &when, const sigset_t &before) {
    for (const ThreadState &t : otherThreads()) {
        EXPECT_TRUE(blocks(t.blocked, SIGINT)) << when << ": thread " << t.name << " takes SIGINT";
        EXPECT_TRUE(blocks(t.blocked, SIGPROF)) << when << ": thread " << t.name << " takes SIGPROF";
    }
    sigset_t after = callersMask();
    for (int s = 1; s < NSIG; s++)
        EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << when << ": the caller's mask of signal " << s;
}

fs::path scratchDir(const std::string &name) {
    fs::path dir = fs::path(QO_BINARY_DIR) / "tests" / "fixtures" / ("signals-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Signals, OneProfilingClockThreadThatTakesNoSignal) {
    runIsolated([] {
        ASSERT_EQ(otherThreads().size(), 0u) << "the child starts with more than one thread";
        sigset_t before = callersMask();
        // Starts and stops in a storm, each stop within a tick of a start.
        for (int round = 0; round < 50; round++) {
            primStartProfileClock(0, nullptr);
            primStopProfileClock(0, nullptr);
            primStartProfileClock(0, nullptr);
        }
        primStartProfileClock(0, nullptr);  // while it runs: nothing more
        EXPECT_EQ(otherThreads().size(), 1u) << "timer threads after 50 rounds of start, stop, start";
        expectOnlyTheCallerTakesTheSignals("the clock running", before);
        profileTick = 0;
        for (int i = 0; i < 200 && profileTick == 0; i++) usleep(1000);
        EXPECT_GT(profileTick, 0) << "no tick arrived";
        primStopProfileClock(0, nullptr);
        EXPECT_EQ(otherThreads().size(), 0u) << "the timer thread outlived the stop";
        profileTick = 0;
        usleep(2000);
        EXPECT_EQ(profileTick, 0) << "a tick arrived after the stop had returned";
    });
}

// Four threads send SIGPROF every 20 microseconds for two seconds: a sleep
// that slept again for the time its interrupted sleep reported lost more than
// it slept at each signal and lasted until the storm was over.
TEST(Signals, SleepEndsOnTimeUnderAStormOfSignals) {
    runIsolated([] {
        primStartProfileClock(0, nullptr);  // installs the SIGPROF handler
        primStopProfileClock(0, nullptr);
        profileTick = 0;
        pthread_t sleeper = pthread_self();
        std::atomic<bool> done{false};
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; i++) {
            senders.emplace_back([&] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                auto start = std::chrono::steady_clock::now();
                while (!done.load() && secondsSince(start) < 2.0) {
                    pthread_kill(sleeper, SIGPROF);
                    usleep(20);
                }
            });
        }
        auto start = std::chrono::steady_clock::now();
        Obj pause = int2obj(200);
        primSleep(1, &pause);
        double slept = secondsSince(start);
        done.store(true);
        for (std::thread &t : senders) t.join();
        EXPECT_GT(profileTick, 100) << "the storm did not reach the sleeping thread";
        EXPECT_GE(slept, 0.2) << "the sleep ended early";
        EXPECT_LT(slept, 1.0) << "the signals stretched a sleep of 200 ms";
        profileTick = 0;
    });
}

// The interrupt key stops the script after the sleep, not in it: the sleep
// goes on to its end, and the flags are set when it returns.
TEST(Signals, SleepGoesOnThroughTheInterruptKey) {
    runIsolated([] {
        pthread_t sleeper = pthread_self();
        std::thread presser([&] {
            usleep(50000);
            pthread_kill(sleeper, SIGINT);
        });
        auto start = std::chrono::steady_clock::now();
        Obj pause = newFloat(200.7);
        primSleep(1, &pause);
        double slept = secondsSince(start);
        presser.join();
        EXPECT_GE(slept, 0.2) << "the interrupt key ended the sleep";
        EXPECT_LT(slept, 1.0);
        EXPECT_EQ(interruptPending, 1) << "the interrupt was not taken";
        stopFlag = 0;
        errorFlag = 0;
        interruptPending = 0;
    });
}

// The handler's own write fails (standard output is a full disk, or a pipe
// nobody reads): the interrupted call's errno is what it sees afterwards.
TEST(Signals, TheInterruptHandlerKeepsErrno) {
    runIsolated([] {
        signal(SIGPIPE, SIG_IGN);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        close(pipeEnds[0]);
        const char *outputs[] = {"/dev/full", "a pipe nobody reads"};
        for (const char *output : outputs) {
            int out = output[0] == '/' ? open(output, O_WRONLY) : pipeEnds[1];
            ASSERT_GE(out, 0) << output;
            int saved = dup(STDOUT_FILENO);
            dup2(out, STDOUT_FILENO);
            errno = EAGAIN;
            raise(SIGINT);
            int seen = errno;
            dup2(saved, STDOUT_FILENO);
            close(saved);
            close(out);
            EXPECT_EQ(seen, EAGAIN) << "errno after the interrupt, its message written to " << output;
            EXPECT_EQ(interruptPending, 1) << output;
            stopFlag = 0;
            errorFlag = 0;
            interruptPending = 0;
        }
    });
}

// A stand-in speech program writes the mask and the ignored signals of its
// own process. The VM ignores SIGPIPE (as the sockets do), and the calling
// thread blocks and ignores more besides: none of it reaches the program.
TEST(Signals, SpeechStartsWithDefaultSignals) {
    runIsolated([] {
        fs::path dir = scratchDir("speech");
        fs::path out = dir / "signals.txt";
        fs::path program = dir / "say";
        std::ofstream(program) << "#!/bin/sh\ngrep -E '^Sig(Blk|Ign)' /proc/$$/status > '" << out.string() << "'\n";
        chmod(program.c_str(), 0755);
        setenv("PATH", (dir.string() + ":/bin:/usr/bin").c_str(), 1);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGUSR2, SIG_IGN);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGUSR1);
        sigaddset(&held, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        sigset_t before = callersMask();

        Obj text = newString("hello");
        Obj pid = primStartSpeech(1, &text);
        ASSERT_TRUE(isInt(pid) && obj2intRaw(pid) > 0) << "no process id";
        waitpid(obj2intRaw(pid), nullptr, 0);
        // The C library keeps the signals from 32 up to SIGRTMIN for its own
        // threads and lets no program change their disposition: one that the
        // test's own parent ignores stays ignored, harmlessly.
        uint64_t reserved = 0;
        for (int s = 32; s < SIGRTMIN; s++) reserved |= uint64_t{1} << (s - 1);
        std::ifstream in(out);
        std::string blockedLine, ignoredLine;
        std::getline(in, blockedLine);
        std::getline(in, ignoredLine);
        ASSERT_EQ(blockedLine.rfind("SigBlk:", 0), 0u) << blockedLine;
        ASSERT_EQ(ignoredLine.rfind("SigIgn:", 0), 0u) << ignoredLine;
        EXPECT_EQ(std::stoull(blockedLine.substr(7), nullptr, 16), 0u) << blockedLine;
        EXPECT_EQ(std::stoull(ignoredLine.substr(7), nullptr, 16) & ~reserved, 0u) << ignoredLine;
        sigset_t after = callersMask();
        for (int s = 1; s < NSIG; s++)
            EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "the VM's mask of signal " << s;
        fs::remove_all(dir);
    });
}

// The sound output's threads and the microphone's capture thread, the latter
// through an ALSA configuration whose default device captures from a file.
TEST(Signals, WindowAndAudioThreadsTakeNoSignal) {
    runIsolated([] {
        fs::path dir = scratchDir("audio");
        fs::path heard = dir / "heard.raw";
        std::ofstream(heard, std::ios::binary) << std::string(22050 * 2, '\0');
        fs::path config = dir / "asound.conf";
        std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                              << "  infile \"" << heard.string() << "\"\n  format \"raw\"\n}\n";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        sigset_t before = callersMask();

        Obj side = int2obj(64);
        Obj sides[] = {side, side};
        primOpenWindow(2, sides);
        expectOnlyTheCallerTakesTheSignals("the window open", before);
        primCloseWindow(0, nullptr);

        Obj size = int2obj(512);
        primOpenAudio(1, &size);
        EXPECT_TRUE(isPlaying) << "the sound output did not open";
        expectOnlyTheCallerTakesTheSignals("the sound output open", before);
        primCloseAudio(0, nullptr);

        stopFlag = 0;
        errorFlag = 0;
        size_t threadsBefore = otherThreads().size();
        Obj args[] = {int2obj(1024), int2obj(22050)};
        EXPECT_EQ(primStartAudioInput(2, args), trueObj) << "the capture from a file did not start";
        EXPECT_GT(otherThreads().size(), threadsBefore) << "no capture thread";
        expectOnlyTheCallerTakesTheSignals("the microphone running", before);
        primStopAudioInput(0, nullptr);
        stopFlag = 0;
        errorFlag = 0;
        fs::remove_all(dir);
    });
}
