// The profiling clock: a timer thread that sends SIGPROF to the interpreter
// thread every 425 microseconds while `timerActive` is set, and the handler
// that only counts the ticks in `profileTick`. The interpreter turns the
// count into a sample of the running task's profileArray after its next
// operation; nothing here touches the object memory. There is one timer
// thread at most: a start while it runs changes nothing, and a stop waits
// for the thread to end, so no tick comes after it. The thread is started
// with every signal blocked, so neither its ticks nor the interrupt key's
// SIGINT are ever taken on it.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "interp.h"

volatile sig_atomic_t profileTick = 0;
std::atomic<bool> timerActive{false};

static pthread_t mainThread;
static pthread_t timerThread;
static bool timerStarted = false;  // timerThread runs, or has ended and awaits its join

void handleProfileTick(int) { profileTick = profileTick + 1; }

static void handleProfileSignal(int signalNumber, siginfo_t *, void *) { handleProfileTick(signalNumber); }

void timerLoop() {
    while (timerActive.load(std::memory_order_acquire)) {
        timespec wait = {0, 425000};
        timespec remaining;
        while (nanosleep(&wait, &remaining) != 0 && errno == EINTR) wait = remaining;
        pthread_kill(mainThread, SIGPROF);
    }
}

static void *timerThreadBody(void *) {
    timerLoop();
    return nullptr;
}

Obj primStartProfileClock(int, Obj[]) {
    if (timerStarted) return nilObj;
    mainThread = pthread_self();
    int policy;
    sched_param param;
    if (pthread_getschedparam(mainThread, &policy, &param) != 0) return nilObj;
    int priority = param.sched_priority + 2;
    int timerPolicy = priority > sched_get_priority_max(policy) ? SCHED_FIFO : policy;

    // SA_RESTART: a read or write that the tick interrupts resumes by itself,
    // so profiled code doing I/O sees no spurious EINTR.
    struct sigaction action = {};
    action.sa_sigaction = handleProfileSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);

    timerActive.store(true, std::memory_order_release);
    sigset_t saved = blockAllSignals();
    timerStarted = pthread_create(&timerThread, nullptr, timerThreadBody, nullptr) == 0;
    restoreSignals(saved);
    if (timerStarted) {
        sched_param timerParam = {};
        timerParam.sched_priority = priority;
        pthread_setschedparam(timerThread, timerPolicy, &timerParam);
    }
    return nilObj;
}

// The thread ends after its current sleep and tick, within one period.
Obj primStopProfileClock(int, Obj[]) {
    timerActive.store(false, std::memory_order_release);
    if (timerStarted) {
        pthread_join(timerThread, nullptr);
        timerStarted = false;
    }
    return nilObj;
}
