// Arithmetic primitives (category "Math") and the number argument
// conversions obj2double and obj2int that the comparison, bit and binary data
// primitives share.
#include "prims.h"

double obj2double(Obj) { return 0.0; }
int obj2int(Obj) { return 0; }

Obj primAdd(int, Obj[]) { return nilObj; }
Obj primSub(int, Obj[]) { return nilObj; }
Obj primMul(int, Obj[]) { return nilObj; }
Obj primDiv(int, Obj[]) { return nilObj; }
Obj primMod(int, Obj[]) { return nilObj; }
Obj primAbs(int, Obj[]) { return nilObj; }
Obj primRand(int, Obj[]) { return nilObj; }
Obj primToFloat(int, Obj[]) { return nilObj; }
Obj primTruncate(int, Obj[]) { return nilObj; }
Obj primSqrt(int, Obj[]) { return nilObj; }
Obj primSin(int, Obj[]) { return nilObj; }
Obj primCos(int, Obj[]) { return nilObj; }
Obj primTan(int, Obj[]) { return nilObj; }
Obj primAtan(int, Obj[]) { return nilObj; }
Obj primExp(int, Obj[]) { return nilObj; }
Obj primLn(int, Obj[]) { return nilObj; }
