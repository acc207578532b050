// Patch grid primitives (stubs until the real code lands).
#include "prims.h"

Obj primDrawPatches(int, Obj[]) { return nilObj; }
Obj primDiffuse1(int, Obj[]) { return nilObj; }
Obj primDiffuse2(int, Obj[]) { return nilObj; }
