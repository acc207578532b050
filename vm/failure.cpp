// The one way the VM reports that it cannot go on: two process-wide flags and
// a message. Nothing raises exceptions or unwinds the machine stack; the
// interpreter tests stopFlag after every completed operation and stops the
// running task. The SIGINT handler sets the same flags and writes its message
// with one unbuffered write, so it is safe between any two instructions of
// the interpreter thread, inside an allocation included.
#include "qo.h"

#include <unistd.h>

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
    static const char text[] = "\nUser interrupt. (Type \"exit\" to quit QO.)\n";
    ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)ignored;
    stopFlag = 1;
    errorFlag = 1;
    interruptPending = 1;
}

// SA_RESTART: a console read interrupted by the signal restarts by itself.
void installInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = interruptHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
