// Global and shared variable primitives: module variables reached by name,
// globals in the session module and shared variables in the current module
// or a module given explicitly.
#include "prims.h"

Obj primGetGlobal(int, Obj[]) { return nilObj; }
Obj primSetGlobal(int, Obj[]) { return nilObj; }
Obj primGetShared(int, Obj[]) { return nilObj; }
Obj primSetShared(int, Obj[]) { return nilObj; }
Obj primIncreaseShared(int, Obj[]) { return nilObj; }
