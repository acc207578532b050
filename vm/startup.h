// Start-up of the process: the VM's initialisation in its fixed order, the
// command line, and the interactive console.
#pragma once

void initQO();
int qoMain(int argc, char **argv);
