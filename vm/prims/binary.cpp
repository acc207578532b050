// Binary data primitives (stubs until the real code lands).
#include "prims.h"

Obj primByteCount(int, Obj[]) { return nilObj; }
Obj primByteAt(int, Obj[]) { return nilObj; }
Obj primByteAtPut(int, Obj[]) { return nilObj; }
Obj primReplaceByteRange(int, Obj[]) { return nilObj; }
Obj primStringFromByteRange(int, Obj[]) { return nilObj; }
Obj primIntAt(int, Obj[]) { return nilObj; }
Obj primIntAtPut(int, Obj[]) { return nilObj; }
Obj primUInt32At(int, Obj[]) { return nilObj; }
Obj primUInt32AtPut(int, Obj[]) { return nilObj; }
Obj primFloat32At(int, Obj[]) { return nilObj; }
Obj primFloat32AtPut(int, Obj[]) { return nilObj; }
