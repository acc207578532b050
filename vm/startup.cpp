// Start-up of the process: makes the object memory, initialises the VM in its
// fixed order (initQO), takes the command line in order, and runs the
// interactive console.
#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "classes.h"
#include "dict.h"
#include "methodcache.h"
#include "prims.h"

struct timeval startTime;

void initQO() {
    gettimeofday(&startTime, nullptr);
    srand(static_cast<unsigned>(startTime.tv_usec));
    vmRoots = newObj(ArrayClass, 30, nilObj);
    emptyArray = newObj(ArrayClass, 0, nilObj);
    sharedStrings = newDict(10000);
    initVMClasses();
    eventKeys = newArray(0);
    initPrimitiveTable();
    loadPrimitivePlugins();
    initPrimitiveDictionary();
    methodCacheClear();
    installInterruptHandler();
}

int qoMain(int argc, char **argv) {
    memInit(500);
    initQO();
    readingLibrary = 1;
    recordCommandLine(argc, argv);
    readingLibrary = 0;
    return 0;
}
