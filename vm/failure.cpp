// The one way the VM reports that it cannot go on: two process-wide flags and
// a message. Nothing raises exceptions or unwinds the machine stack; the
// interpreter tests stopFlag after every completed operation and stops the
// running task. The SIGINT handler sets the same flags and writes its message
// with one unbuffered write, so it is safe between any two instructions of
// the interpreter thread, inside an allocation included. It keeps errno, so
// the call it interrupted sees its own error, not the handler's write's.
// Every thread the VM starts is started with the signals blocked, so the
// handler only ever runs on the interpreter thread, the one that reads the
// flags.
#include "qo.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t errorFlag = 0;
volatile sig_atomic_t interruptPending = 0;
const char *const interruptMessage = "User interrupt. (Type \"exit\" to quit QO.)";

void failure(const char *message) {
    stopFlag = 1;
    errorFlag = 1;
    printf("%s\n", message);
    if (isTaskObj(currentTask)) {
        Obj reason = newString(message);
        FIELD(currentTask, Task_errorReason) = reason;
    }
}

void stop() {
    stopFlag = 1;
    errorFlag = 1;
}

void yield() { stopFlag = 1; }

int succeeded() { return errorFlag ? 0 : 1; }

void interruptHandler(int signalNumber) {
    if (signalNumber != SIGINT) return;
    int savedErrno = errno;
    static const char text[] = "\nUser interrupt. (Type \"exit\" to quit QO.)\n";
    ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)ignored;
    stopFlag = 1;
    errorFlag = 1;
    interruptPending = 1;
    errno = savedErrno;
}

// SA_RESTART: a console read interrupted by the signal restarts by itself.
void installInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = interruptHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

// A thread inherits the signal mask of the thread that creates it. The
// interpreter thread blocks every signal around each place that starts a
// thread (the profiling clock's, and the audio libraries' opening calls), so
// none of those threads ever takes the interrupt key's SIGINT or a clock tick.
// The fault signals stay open: they are only ever sent to the thread that
// faulted, and a blocked one would bypass the sanitizers' reports.
sigset_t blockAllSignals() {
    sigset_t all, saved;
    sigfillset(&all);
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int signalNumber : faults) sigdelset(&all, signalNumber);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    return saved;
}

void restoreSignals(const sigset_t &saved) { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
