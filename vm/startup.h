// Start-up of the process: the VM's initialisation in its fixed order, the
// command line, and the interactive console.
#pragma once

#include <sys/time.h>

#include "qo.h"

// Seconds and microseconds of the start; the clock primitives count from it.
extern struct timeval startTime;

void initQO();
int qoMain(int argc, char **argv);
void recordCommandLine(int argc, char **argv);
