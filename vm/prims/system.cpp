// The clock, calendar time, sleeping, version and platform, the recorded
// command line, beep, stopping with an error, yielding, the last failed task,
// the no-operations and exit: the core primitives of "System" and
// "Debugging" that the interpreter does not run itself.
#include "prims.h"
#include "startup.h"

int recordedArgc = 0;
char **recordedArgv = nullptr;

void recordCommandLine(int argc, char **argv) {
    recordedArgc = argc;
    recordedArgv = argv;
}
