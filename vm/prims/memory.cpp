// The primitives of the core table's "Memory" category: memory statistics,
// walking and searching the heap, become, finding garbage without reclaiming
// it, and the raw views and dumps of objects. The gc row of the category is
// an interpreter operation and lives with the interpreter. Every failure is
// reported through primFailed (failure and stop), answering nil.
#include "../gc.h"
#include "../heap.h"
#include "prims.h"

Obj primMemStats(int, Obj[]) {
    Obj result = newObj(ArrayClass, 5, nilObj);
    FIELD(result, 1) = int2obj(static_cast<int>((freeStart - memStart) * sizeof(Obj)));
    FIELD(result, 2) = int2obj(static_cast<int>((memEnd - memStart) * sizeof(Obj)));
    FIELD(result, 3) = int2obj(allocationsSinceLastGC);
    FIELD(result, 4) = int2obj(bytesAllocatedSinceLastGC);
    FIELD(result, 5) = int2obj(gcCount);
    return result;
}

Obj primObjectAfter(int nargs, Obj args[]) {
    Obj previous = nargs > 0 ? args[0] : nilObj;
    int classIndex = 0;
    if (nargs > 1) {
        if (!isInt(args[1])) return primFailed("Second argument (class index) must be an integer");
        classIndex = obj2intRaw(args[1]);
    }
    return objectAfter(previous, classIndex);
}

Obj primObjectReferences(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return referencesToObject(args[0]);
}

Obj primReplaceObjects(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isArray(args[0]) || !isArray(args[1])) return primFailed("Both arguments must be arrays");
    if (objWords(args[0]) != objWords(args[1]))
        return primFailed("Argument arrays must be the same size");
    replaceObjects(args[0], args[1]);
    return nilObj;
}

Obj primFindGarbage(int, Obj[]) {
    findGarbage();
    return nilObj;
}

Obj primIsGarbage(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return bool2obj(isObj(args[0]) && !isMarked(args[0]));
}

Obj primObjAddr(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isObj(args[0])) return int2obj(0);
    return int2obj(static_cast<int>((objPtr(args[0]) - memStart) * sizeof(Obj)));
}

Obj primObjWords(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return int2obj(isObj(args[0]) ? objWords(args[0]) : 0);
}

Obj primMemDumpWords(int, Obj[]) {
    memDumpWords();
    return nilObj;
}

Obj primMemDumpObjects(int, Obj[]) {
    memDumpObjects();
    return nilObj;
}

// The object's body bytes in memory order, pointer fields included; the
// result is made first, so the object's body is read after the allocation
// (nothing moves between collections).
Obj primObjData(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj obj = args[0];
    if (!isObj(obj)) return nilObj;
    int byteCount = 4 * objWords(obj);
    Obj result = newArray(byteCount);
    const uint8_t *bytes = objBytes(obj);
    for (int i = 0; i < byteCount; i++) FIELD(result, i + 1) = int2obj(bytes[i]);
    return result;
}
