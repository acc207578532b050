// Walks over the whole object memory. The heap is one gapless run of objects
// from memStart to freeStart, each followed by the next at its address plus
// 4 + its field count words, so every walk here is a linear pass in heap
// (that is, allocation) order. This file owns stepping from object to object,
// finding the objects that refer to a value, the one-way become that replaces
// references heap-wide, and the debugging dumps of objects and words. Only
// pointer objects' fields are read as values; free chunks (class 0, which
// exist only inside a collection) are passed over.
#include "heap.h"

#include "methodcache.h"

#include <cstdio>
#include <cstdlib>

static inline Obj *nextObject(Obj *p) { return p + HeaderWords + p[1]; }

static inline bool isPointerChunk(const Obj *p) {
    return (p[0] & PointerBit) != 0 && (p[0] & ClassIndexMask) != 0;
}

static inline bool inHeap(Obj obj) {
    Obj *p = objPtr(obj);
    return p >= memStart && p < freeStart;
}

Obj objectAfter(Obj obj, int classIndex) {
    Obj *p;
    if (obj == nilObj) {
        p = memStart;
    } else {
        if (!isObj(obj) || !inHeap(obj)) return nilObj;
        p = nextObject(objPtr(obj));
    }
    for (; p < freeStart; p = nextObject(p)) {
        int cls = static_cast<int>(p[0] & ClassIndexMask);
        if (classIndex == 0 ? cls != 0 : cls == classIndex) return ptrObj(p);
    }
    return nilObj;
}

// The buffer is made at the end of the heap, above the objects walked, so it
// is never examined itself, nor are the copies that replace it as it fills.
Obj referencesToObject(Obj value) {
    Obj *end = freeStart;
    Obj buffer = newObj(ArrayClass, 100, nilObj);
    int count = 0;
    for (Obj *p = memStart; p < end; p = nextObject(p)) {
        if (!isPointerChunk(p)) continue;
        Obj *field = p + HeaderWords;
        Obj *fieldEnd = field + p[1];
        for (; field < fieldEnd; field++) {
            if (*field != value) continue;
            if (count == objWords(buffer)) buffer = copyObj(buffer, 2 * count, 1);
            FIELD(buffer, ++count) = ptrObj(p);
            break;
        }
    }
    return copyObj(buffer, count, 1);
}

// One replacement of become: an old object and what takes its place.
struct Replacement {
    Obj from, to;
    int position;
};

static int compareReplacements(const void *a, const void *b) {
    const Replacement *x = static_cast<const Replacement *>(a);
    const Replacement *y = static_cast<const Replacement *>(b);
    if (x->from != y->from) return x->from < y->from ? -1 : 1;
    return x->position - y->position;
}

// Only heap objects are replaced: an immediate word (nil, a small integer,
// true, false) in the first array is passed over, since rewriting it would
// change every count, flag and empty slot of the heap. The pairs are taken
// before the walk, because the walk rewrites the argument arrays too, and
// sorted by address so that each field costs a range test and, inside the
// range, a binary search (the first position of a repeated object counts).
void replaceObjects(Obj oldArray, Obj newArray) {
    if (!isArray(oldArray) || !isArray(newArray)) return;
    int n = objWords(oldArray);
    if (n != objWords(newArray) || n == 0) return;
    methodCacheEpoch++;
    Replacement *pairs = static_cast<Replacement *>(malloc(sizeof(Replacement) * n));
    if (!pairs) return;
    int count = 0;
    for (int i = 1; i <= n; i++) {
        Obj from = FIELD(oldArray, i);
        if (isObj(from)) pairs[count++] = {from, FIELD(newArray, i), i};
    }
    qsort(pairs, count, sizeof(Replacement), compareReplacements);
    int unique = 0;
    for (int i = 0; i < count; i++) {
        if (unique == 0 || pairs[unique - 1].from != pairs[i].from) pairs[unique++] = pairs[i];
    }
    if (unique > 0) {
        Obj lowest = pairs[0].from, highest = pairs[unique - 1].from;
        for (Obj *p = memStart; p < freeStart; p = nextObject(p)) {
            if (!isPointerChunk(p)) continue;
            Obj *field = p + HeaderWords;
            Obj *fieldEnd = field + p[1];
            for (; field < fieldEnd; field++) {
                Obj f = *field;
                if (f < lowest || f > highest) continue;
                int lo = 0, hi = unique - 1;
                while (lo <= hi) {
                    int mid = (lo + hi) >> 1;
                    if (pairs[mid].from == f) {
                        *field = pairs[mid].to;
                        break;
                    }
                    if (pairs[mid].from < f) lo = mid + 1;
                    else hi = mid - 1;
                }
            }
        }
    }
    free(pairs);
}

static inline int heapOffset(Obj obj) {
    return static_cast<int>((objPtr(obj) - memStart) * static_cast<long>(sizeof(Obj)));
}

void dumpObj(Obj obj) {
    if (!inHeap(obj)) {
        printf("bad object %d\n", static_cast<int>(obj));
        return;
    }
    int classIndex = objClass(obj);
    int fmt = static_cast<int>(header0(obj) >> 24);
    printf("%d\t(%d words) ", heapOffset(obj), objWords(obj));
    if (classIndex == ArrayClass) {
        printf("fmt %d Array", fmt);
    } else if (classIndex == StringClass) {
        printf("fmt %d '%s'", fmt, reinterpret_cast<const char *>(objBytes(obj)));
    } else if (classIndex == 0) {
        printf("FREE\n");
        printf("Bad class?");
    } else {
        printf("fmt %d classID: %d", fmt, classIndex);
        if (classIndex > 50) printf("Bad class?");
    }
    printf("\n");
    if (classIndex == 0 || !isPointerObj(obj)) return;
    for (int i = 1; i <= objWords(obj); i++) {
        Obj f = FIELD(obj, i);
        if (isInt(f)) {
            printf("\tint: %d\n", obj2intRaw(f));
            continue;
        }
        if (f == falseObj) {
            printf("\tfalse");
        } else if (f == trueObj) {
            printf("\ttrue");
        } else if (f == nilObj) {
            printf("\tnil");
        } else {
            printf("\t%d", heapOffset(f));
            if (!inHeap(f) || objClass(f) < 1 || objClass(f) > 50) printf(" - BAD OOP?");
        }
        printf("\n");
    }
}

void memDumpObjects() {
    printf("----- Object Memory (%d) -----\n", static_cast<int>(ptrObj(memStart)));
    for (Obj *p = memStart; p < freeStart; p = nextObject(p)) dumpObj(ptrObj(p));
    printf("-----\n");
}

void memDumpWords() {
    printf("----- Memory (%u) -----\n", static_cast<unsigned>(ptrObj(memStart)));
    for (Obj *p = memStart; p < freeStart; p++) {
        uintptr_t offset = static_cast<uintptr_t>(p - memStart) * sizeof(Obj);
        printf("%p: %d\n", reinterpret_cast<void *>(offset), static_cast<int>(*p));
    }
    printf("-----\n");
}
