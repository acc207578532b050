// Definition, module and method-cache primitives: defining global functions
// and methods, entering hand-made classes in the class table, reading and
// setting the module variables, and reaching the method cache.
#include "prims.h"

Obj primDefineFunction(int, Obj[]) { return nilObj; }
Obj primAddMethod(int, Obj[]) { return nilObj; }
Obj primAddClass(int, Obj[]) { return nilObj; }
Obj primModule(int, Obj[]) { return nilObj; }
Obj primSessionModule(int, Obj[]) { return nilObj; }
Obj primConsoleModule(int, Obj[]) { return nilObj; }
Obj primThisModule(int, Obj[]) { return nilObj; }
Obj primTopLevelModule(int, Obj[]) { return nilObj; }
Obj primSetSessionModule(int, Obj[]) { return nilObj; }
Obj primSetConsoleModule(int, Obj[]) { return nilObj; }
Obj primClearMethodCache(int, Obj[]) { return nilObj; }
Obj primMethodCacheStats(int, Obj[]) { return nilObj; }
