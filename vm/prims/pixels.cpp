// Pixel primitives (stubs until the real code lands).
#include "prims.h"

Obj primGetPixelAlpha(int, Obj[]) { return nilObj; }
Obj primGetPixelRGB(int, Obj[]) { return nilObj; }
Obj primSetPixelRGBA(int, Obj[]) { return nilObj; }
Obj primFillPixels(int, Obj[]) { return nilObj; }
Obj primApplyMask(int, Obj[]) { return nilObj; }
