// Comparison, logic and bitwise primitives.
//
// The six ordering and equality operators share one three-way comparison,
// compareObjects, which orders numbers of every kind by value and Strings by
// their bytes, and finds every other pair not comparable; the operators only
// differ in how they map its four results. The logical operators scan their
// arguments left to right and stop at the deciding one, because the
// interpreter dispatches and/or before evaluating the later arguments and
// their slots then hold nothing meaningful. Bitwise results keep the low 31
// bits of the 32-bit result, like every integer result.
#include <cmath>

#include "prims.h"

enum Comparison { Less, Equal, Greater, NotComparable };


static inline double numberValue(Obj o) {
    if (isInt(o)) return obj2intRaw(o);
    return isFloat(o) ? evalFloat(o) : largeIntToDouble(o);
}

static Comparison compareObjects(Obj a, Obj b) {
    if (a == b) return Equal;
    if (isInt(a) && isInt(b)) return obj2intRaw(a) < obj2intRaw(b) ? Less : Greater;
    if (isNumber(a) && isNumber(b)) {
        double x = numberValue(a), y = numberValue(b);
        if (std::isnan(x) || std::isnan(y)) return Greater;
        if (x < y) return Less;
        return x == y ? Equal : Greater;
    }
    if (isString(a) && isString(b)) {
        int c = strcmp(obj2str(a), obj2str(b));  // bytes compared as unsigned
        if (c < 0) return Less;
        return c == 0 ? Equal : Greater;
    }
    return NotComparable;
}

// A missing argument reads as nil, so short calls never read past the
// arguments they were given.
static inline Comparison compareArgs(int nargs, Obj args[]) {
    return compareObjects(nargs > 0 ? args[0] : nilObj, nargs > 1 ? args[1] : nilObj);
}

Obj primLess(int nargs, Obj args[]) { return bool2obj(compareArgs(nargs, args) == Less); }

Obj primLessEqual(int nargs, Obj args[]) {
    Comparison c = compareArgs(nargs, args);
    return bool2obj(c == Less || c == Equal);
}

Obj primEqual(int nargs, Obj args[]) { return bool2obj(compareArgs(nargs, args) == Equal); }

Obj primNotEqual(int nargs, Obj args[]) { return bool2obj(compareArgs(nargs, args) != Equal); }

// True whenever the result is not less, so not-comparable pairs answer true.
Obj primGreaterEqual(int nargs, Obj args[]) { return bool2obj(compareArgs(nargs, args) != Less); }

Obj primGreater(int nargs, Obj args[]) { return bool2obj(compareArgs(nargs, args) == Greater); }

Obj primIdentical(int nargs, Obj args[]) {
    Obj a = nargs > 0 ? args[0] : nilObj;
    Obj b = nargs > 1 ? args[1] : nilObj;
    return bool2obj(a == b);
}

// ---- Logical operations ----

static const char *const NotBoolean = "Expected a boolean (true or false)";

Obj primLogicalAnd(int nargs, Obj args[]) {
    for (int i = 0; i < nargs; i++) {
        if (args[i] == falseObj) return falseObj;
        if (args[i] != trueObj) return primFailed(NotBoolean);
    }
    return trueObj;
}

Obj primLogicalOr(int nargs, Obj args[]) {
    for (int i = 0; i < nargs; i++) {
        if (args[i] == trueObj) return trueObj;
        if (args[i] != falseObj) return primFailed(NotBoolean);
    }
    return falseObj;
}

Obj primLogicalNot(int nargs, Obj args[]) {
    Obj x = nargs > 0 ? args[0] : nilObj;
    if (x == trueObj) return falseObj;
    if (x == falseObj) return trueObj;
    return primFailed(NotBoolean);
}

// ---- Bitwise operations ----

// Both arguments are read in order, each bad one reporting on its own, and
// the call completes with 0 in place of a bad argument.
static inline void intArgs(int nargs, Obj args[], int *x, int *y) {
    *x = obj2int(nargs > 0 ? args[0] : nilObj);
    *y = obj2int(nargs > 1 ? args[1] : nilObj);
}

Obj primBitAnd(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(x & y);
}

Obj primBitOr(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(x | y);
}

Obj primBitXor(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(x ^ y);
}

// Shift counts are taken modulo 32, as the 32-bit machine shift does.
Obj primBitShiftL(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(static_cast<int>(static_cast<uint32_t>(x) << (y & 31)));
}

Obj primBitShiftR(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(x >> (y & 31));  // arithmetic shift, defined in C++20
}

Obj primBitUShiftR(int nargs, Obj args[]) {
    int x, y;
    intArgs(nargs, args, &x, &y);
    return int2obj(static_cast<int>(static_cast<uint32_t>(x) >> (y & 31)));
}
