// Compression, checksum and digest primitives (stubs until the real code lands).
#include "prims.h"

Obj primZlibDeflate(int, Obj[]) { return nilObj; }
Obj primZlibInflate(int, Obj[]) { return nilObj; }
Obj primZlibCRC(int, Obj[]) { return nilObj; }
Obj primSHA256(int, Obj[]) { return nilObj; }
