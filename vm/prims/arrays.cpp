// Array primitives: making, reading, writing, filling and copying Arrays, and
// the count of any value.
//
// Indices seen by scripts count from 1. Only small integers are indices or
// sizes; a Float never is. Every new Array is sized by canAllocate first, so
// an impossible size fails with "Insufficient memory" instead of ending the
// process. A failed call changes nothing.
#include "prims.h"

static inline bool isSmallInt(int nargs, Obj args[], int i) { return nargs > i && isInt(args[i]); }

Obj primNewArray(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isInt(args[0]) || obj2intRaw(args[0]) < 0) return sizeFailure();
    int size = obj2intRaw(args[0]);
    if (size == 0) return emptyArray;
    if (!canAllocate(size)) return outOfMemoryFailure();
    return newObj(ArrayClass, size, nargs > 1 ? args[1] : nilObj);
}

Obj primArray(int nargs, Obj args[]) {
    if (!canAllocate(nargs)) return outOfMemoryFailure();
    Obj result = newArray(nargs);
    for (int i = 0; i < nargs; i++) FIELD(result, i + 1) = args[i];
    return result;
}

Obj primCount(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj x = args[0];
    if (!isObj(x)) return int2obj(0);
    if (objClass(x) == StringClass) return int2obj(objWords(x) > 0 ? countLetters(obj2str(x)) : 0);
    return int2obj(objWords(x));  // a BinaryData counts its 32-bit words
}

Obj primArrayAt(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj array = args[0];
    if (!(hasClass(array, ArrayClass) || hasClass(array, TaskClass))) return arrayClassFailure();
    if (!isInt(args[1])) return indexClassFailure();
    int i = obj2intRaw(args[1]);
    if (i < 1 || i > objWords(array)) return outOfRangeFailure();
    return FIELD(array, i);
}

Obj primArrayAtPut(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    Obj array = args[0];
    if (!(hasClass(array, ArrayClass) || hasClass(array, TaskClass) || hasClass(array, WeakArrayClass))) {
        return arrayClassFailure();
    }
    if (!isInt(args[1])) return indexClassFailure();
    int i = obj2intRaw(args[1]);
    if (i < 1 || i > objWords(array)) return outOfRangeFailure();
    FIELD(array, i) = args[2];
    return nilObj;
}

// A copy is always a new object (even of size 0): truncated, padded with nil,
// or a window starting anywhere in the source.
Obj primCopyArray(int nargs, Obj args[]) {
    Obj src = nargs > 0 ? args[0] : nilObj;
    if (!isArray(src)) return arrayClassFailure();
    int newSize = isSmallInt(nargs, args, 1) ? obj2intRaw(args[1]) : objWords(src);
    int start = isSmallInt(nargs, args, 2) ? obj2intRaw(args[2]) : 1;
    if (newSize < 0) return sizeFailure();
    if (!canAllocate(newSize)) return outOfMemoryFailure();
    return copyObj(src, newSize, start < 1 ? 1 : start);
}

Obj primFillArray(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj array = args[0];
    if (!isArray(array)) return arrayClassFailure();
    int count = objWords(array);
    int start = isSmallInt(nargs, args, 2) ? obj2intRaw(args[2]) : 1;
    int end = isSmallInt(nargs, args, 3) ? obj2intRaw(args[3]) : count;
    // Each end is clamped into 1..count on its own.
    int s = start <= 0 ? 1 : (start < count ? start : count);
    int e = end <= 0 ? 1 : (end < count ? end : count);
    if (count == 0 || s > e) return nilObj;
    Obj value = args[1];
    for (int i = s; i <= e; i++) FIELD(array, i) = value;
    return nilObj;
}

Obj primReplaceArrayRange(int nargs, Obj args[]) {
    if (nargs < 4) return notEnoughArgsFailure();
    Obj dst = args[0], src = args[3];
    int start = isInt(args[1]) ? obj2intRaw(args[1]) : -1;
    int end = isInt(args[2]) ? obj2intRaw(args[2]) : -1;
    int srcStart = isSmallInt(nargs, args, 4) ? obj2intRaw(args[4]) : 1;
    if (!isArray(dst) || !isArray(src)) return arrayClassFailure();
    if (end < start) return nilObj;
    int dstCount = objWords(dst), srcCount = objWords(src);
    int64_t srcEnd = static_cast<int64_t>(srcStart) + (static_cast<int64_t>(end) - start);
    if (start < 1 || start > dstCount || end < 1 || end > dstCount || srcStart < 1 || srcEnd > srcCount) {
        return outOfRangeFailure();
    }
    int n = end - start + 1;
    // Copying within one array moves from the far end when the source lies
    // before the target, so overlapping ranges read as through a temporary.
    if (src == dst && srcStart < start) {
        for (int k = n - 1; k >= 0; k--) FIELD(dst, start + k) = FIELD(src, srcStart + k);
    } else {
        for (int k = 0; k < n; k++) FIELD(dst, start + k) = FIELD(src, srcStart + k);
    }
    return nilObj;
}
