// Comparison, logic and bitwise primitives.
#include "prims.h"

Obj primLess(int, Obj[]) { return nilObj; }
Obj primLessEqual(int, Obj[]) { return nilObj; }
Obj primEqual(int, Obj[]) { return nilObj; }
Obj primNotEqual(int, Obj[]) { return nilObj; }
Obj primGreaterEqual(int, Obj[]) { return nilObj; }
Obj primGreater(int, Obj[]) { return nilObj; }
Obj primIdentical(int, Obj[]) { return nilObj; }
Obj primLogicalAnd(int, Obj[]) { return nilObj; }
Obj primLogicalOr(int, Obj[]) { return nilObj; }
Obj primLogicalNot(int, Obj[]) { return nilObj; }
Obj primBitAnd(int, Obj[]) { return nilObj; }
Obj primBitOr(int, Obj[]) { return nilObj; }
Obj primBitXor(int, Obj[]) { return nilObj; }
Obj primBitShiftL(int, Obj[]) { return nilObj; }
Obj primBitShiftR(int, Obj[]) { return nilObj; }
Obj primBitUShiftR(int, Obj[]) { return nilObj; }
