// Array primitives.
#include "prims.h"

Obj primNewArray(int, Obj[]) { return nilObj; }
Obj primArray(int, Obj[]) { return nilObj; }
Obj primCount(int, Obj[]) { return nilObj; }
Obj primArrayAt(int, Obj[]) { return nilObj; }
Obj primArrayAtPut(int, Obj[]) { return nilObj; }
Obj primCopyArray(int, Obj[]) { return nilObj; }
Obj primFillArray(int, Obj[]) { return nilObj; }
Obj primReplaceArrayRange(int, Obj[]) { return nilObj; }
