// The clock, calendar time, sleeping, version and platform, the recorded
// command line, beep, stopping with an error, yielding, the last failed task,
// the no-operations and exit: the core primitives of "System" and
// "Debugging" that the interpreter does not run itself, with the two records
// they read: startTime, taken by initQO, from which the clock counts, and the
// command line that start-up records.
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "prims.h"

struct timeval startTime;

static int recordedArgc = 0;
static char **recordedArgv = nullptr;

static const char *const versionNumber = "v216";
static const char *const buildDate = __DATE__;
static const char *const buildTime = __TIME__;

void recordCommandLine(int argc, char **argv) {
    recordedArgc = argc;
    recordedArgv = argv;
}

// ---- System ----

Obj primMsecsSinceStart(int, Obj[]) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    long long msecs = static_cast<long long>(now.tv_sec - startTime.tv_sec) * 1000 +
                      (now.tv_usec - startTime.tv_usec) / 1000;
    return int2obj(static_cast<int>(msecs & 0x3FFFFFFF));
}

Obj primTime(int, Obj[]) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    struct tm local;
    tzset();
    localtime_r(&seconds, &local);
    // The standard-time offset of the zone, seconds west of GMT, as the
    // time-of-day call reports it on systems where it reports a zone.
    int secondsWest = static_cast<int>(timezone);
    Obj result = newArray(4);
    FIELD(result, 1) = int2obj(static_cast<int>(now.tv_sec - 946684800));
    FIELD(result, 2) = int2obj(static_cast<int>(now.tv_usec));
    FIELD(result, 3) = int2obj(secondsWest);
    FIELD(result, 4) = bool2obj(local.tm_isdst > 0);
    return result;
}

Obj primSleep(int nargs, Obj args[]) {
    int msecs = 0;
    if (nargs > 0 && isInt(args[0])) {
        msecs = obj2intRaw(args[0]);
    } else if (nargs > 0 && isFloat(args[0])) {
        double d = evalFloat(args[0]);
        // Truncated toward zero; a pause beyond the int range is the longest one.
        if (d >= 2147483647.0) {
            msecs = 2147483647;
        } else if (d > 0) {
            msecs = static_cast<int>(d);
        }
    }
    if (msecs <= 0) return nilObj;
    // A signal (a clock tick, the interrupt key) ends the sleep early; it
    // sleeps again until the deadline taken here, so however many signals
    // come, the pause is never longer than asked.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += msecs / 1000;
    deadline.tv_nsec += (msecs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return nilObj;
}

Obj primVersion(int, Obj[]) {
    char line[100];
    snprintf(line, sizeof line, "QO Virtual Machine %s (%s, %s)", versionNumber, buildDate, buildTime);
    Obj result = newArray(4);
    Obj s = newString(line);
    FIELD(result, 1) = s;
    s = newString(versionNumber);
    FIELD(result, 2) = s;
    s = newString(buildDate);
    FIELD(result, 3) = s;
    s = newString(buildTime);
    FIELD(result, 4) = s;
    return result;
}

Obj primCommandLine(int, Obj[]) {
    if (!canAllocate(recordedArgc)) return outOfMemoryFailure();
    Obj result = newArray(recordedArgc);
    for (int i = 0; i < recordedArgc; i++) {
        Obj arg = newString(recordedArgv[i]);
        FIELD(result, i + 1) = arg;
    }
    return result;
}

Obj primPlatform(int, Obj[]) { return newString("Mac"); }

// ---- Debugging ----

// `error` and `halt`.
Obj primHalt(int, Obj[]) {
    failure("Halted");
    return nilObj;
}

Obj primBeep(int, Obj[]) {
    putchar(7);
    return nilObj;
}

Obj primDebugeeTask(int, Obj[]) { return debugeeTask; }

Obj primYield(int, Obj[]) {
    yield();
    return nilObj;
}

// `noopPrim` and `comment`.
Obj primNoopPrim(int, Obj[]) { return nilObj; }

// ---- Basics ----

Obj primExit(int, Obj[]) {
    printf("Goodbye!\n\n");
    fflush(stdout);
    exit(0);
}
