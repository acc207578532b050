// The garbage collector: a stop-the-world mark and slide over the one heap.
//
// Marking starts from vmRoots, the first object of the heap, into which the
// globals of QO_SAVED_ROOTS are saved first. It is iterative: the mark stack
// lives in the free space above freeStart, so the collector allocates nothing. A
// pointer child is given MarkBit when it is pushed, a binary child MarkBit and
// ScannedBit at once (it has nothing to trace); ScannedBit on a pointer object
// means its fields have been examined. When the stack runs into memEnd the
// object keeps MarkBit without ScannedBit, and a walk over the heap finds and
// traces such objects later, so a tiny free space still gives a full marking.
// Every traced object also marks its class (and a Function the class it is a
// method of), which is what keeps classes alive, since the class table is a
// WeakArray whose fields are not traced. After marking, the weak pass clears
// references to unmarked objects from the recorded WeakArrays, and compact()
// makes three linear passes: forwarding addresses in header word 2 (dead runs
// become FreeChunks, finalizing dead ExternalReferences on the way), updating
// every reference, then sliding the survivors down in their order. Objects
// below the first dead run never move: pass 1 finishes them, pass 2 never
// looks at their headers and pass 3 starts above them.
#include "gc.h"

#include <cstdio>
#include <ctime>

int gcCount = 0;
bool compactionNeeded = false;
bool markStackOverflowed = false;

static Obj *markStackBase = nullptr;
static Obj *markStackPtr = nullptr;
static Obj weakObjectsArray[WeakObjectsLimit];
static int weakObjectsPtr = 0;

// The class table as it stands during this marking (no object moves while
// marking); classCount is 0 when there is no table yet, which skips class
// marking altogether.
static Obj markClasses = nilObj;
static int markClassCount = 0;

constexpr uint32_t CollectorBits = 0xF0000000;  // bits 28-31 of header word 0

// The saved globals in the order of their slots, from Root_beforeSaved + 1.
static Obj *const savedGlobals[] = {
#define QO_ROOT_ADDRESS(name) &name,
    QO_SAVED_ROOTS(QO_ROOT_ADDRESS)
#undef QO_ROOT_ADDRESS
};
constexpr int FirstSavedRoot = Root_beforeSaved + 1;
constexpr int SavedRootCount = sizeof(savedGlobals) / sizeof(savedGlobals[0]);
static_assert(FirstSavedRoot + SavedRootCount == Root_afterSaved);

static bool haveRoots() {
    return isObj(vmRoots) && objWords(vmRoots) >= Root_afterSaved - 1;
}

void saveVMRoots() {
    if (!haveRoots()) return;
    for (int i = 0; i < SavedRootCount; i++) FIELD(vmRoots, FirstSavedRoot + i) = *savedGlobals[i];
}

void restoreVMRoots() {
    if (!haveRoots()) return;
    for (int i = 0; i < SavedRootCount; i++) *savedGlobals[i] = FIELD(vmRoots, FirstSavedRoot + i);
}

bool isMarked(Obj obj) { return (header0(obj) & MarkBit) != 0; }

static inline void push(Obj obj) {
    if (markStackPtr < memEnd) {
        *markStackPtr++ = obj;
    } else {
        markStackOverflowed = true;
    }
}

static inline void markClassOfIndex(int index) {
    if (index < 1 || index > markClassCount) {
        printf("bad class index %d; classes size %d\n", index, markClassCount);
        return;
    }
    Obj cls = FIELD(markClasses, index);
    if (isObj(cls) && !(header0(cls) & MarkBit)) {
        header0(cls) |= MarkBit;
        push(cls);
    }
}

void markAndTrace(Obj obj) {
    Obj *p = objPtr(obj);
    uint32_t h = p[0];
    int classIndex = static_cast<int>(h & ClassIndexMask);
    if (markClassCount > 0) {
        markClassOfIndex(classIndex);
        if (classIndex == FunctionClass && p[1] >= Func_classIndex) {
            Obj ci = FIELD(obj, Func_classIndex);
            if (isInt(ci) && obj2intRaw(ci) > 0) markClassOfIndex(obj2intRaw(ci));
        }
    }
    if (h & ScannedBit) return;
    if (h & PointerBit) {
        if (classIndex == WeakArrayClass && weakObjectsPtr < WeakObjectsLimit) {
            weakObjectsArray[weakObjectsPtr++] = obj;
        } else {
            // A WeakArray beyond the weak table's capacity is traced like an
            // Array: it then keeps its elements alive instead of dangling.
            Obj *field = p + HeaderWords;
            Obj *end = field + p[1];
            for (; field < end; field++) {
                Obj child = *field;
                if (!isObj(child)) continue;
                uint32_t &ch = header0(child);
                if (ch & MarkBit) continue;
                if (ch & PointerBit) {
                    ch |= MarkBit;
                    push(child);
                } else {
                    ch |= MarkBit | ScannedBit;
                }
            }
        }
    }
    p[0] |= MarkBit | ScannedBit;
}

static inline void drainMarkStack() {
    while (markStackPtr > markStackBase) markAndTrace(*--markStackPtr);
}

void initGarbageCollector() {
    weakObjectsPtr = 0;
    saveVMRoots();
    if (compactionNeeded) {
        // Marks left by findGarbage: clear them before marking afresh.
        for (Obj *p = memStart; p < freeStart; p += HeaderWords + p[1]) p[0] &= ~CollectorBits;
    }
    markClasses = classes;
    markClassCount = (isObj(classes) && isPointerObj(classes)) ? objWords(classes) : 0;
    markStackBase = markStackPtr = freeStart;
    markStackOverflowed = false;
    if (isObj(vmRoots)) {
        header0(vmRoots) |= MarkBit;
        push(vmRoots);
    }
    compactionNeeded = false;
}

void markLoop() {
    drainMarkStack();
    while (markStackOverflowed) {
        printf("mark stack overflow\n");
        markStackBase = markStackPtr = freeStart;
        markStackOverflowed = false;
        for (Obj *p = memStart; p < freeStart; p += HeaderWords + p[1]) {
            if ((p[0] & (MarkBit | ScannedBit)) == MarkBit) {
                markAndTrace(ptrObj(p));
                drainMarkStack();
            }
        }
    }
    compactionNeeded = true;
}

void processWeakObjects() {
    for (int i = 0; i < weakObjectsPtr; i++) {
        Obj weak = weakObjectsArray[i];
        Obj *field = objBody(weak);
        Obj *end = field + objWords(weak);
        for (; field < end; field++) {
            if (isObj(*field) && !(header0(*field) & MarkBit)) *field = nilObj;
        }
    }
    weakObjectsPtr = 0;
}

static inline void finalizeIfDead(Obj *p) {
    if ((p[0] & ClassIndexMask) != ExternalReferenceClass) return;
    Obj ref = ptrObj(p);
    if (objWords(ref) < ExternalReferenceWords) return;
    Finalizer fin = extRefFinalizer(ref);
    if (extRefHandle(ref) != 0 && fin != nullptr) fin(ref);
}

void compact() {
    Obj *const end = freeStart;

    // Pass 1: forwarding words and free chunks. D counts the dead words met so
    // far; a survivor's new word address is its word address minus D.
    uint32_t dead = 0;
    Obj *firstDead = end;
    Obj *p = memStart;
    // Survivors below the first dead run stay where they are: they are
    // finished here (bits cleared, word 2 zero) and pass 3 starts above them.
    while (p < end && (p[0] & MarkBit)) {
        p[0] &= ~CollectorBits;
        p[2] = 0;
        p += HeaderWords + p[1];
    }
    while (p < end) {
        if (p[0] & MarkBit) {
            p[2] = (ptrObj(p) >> 2) - dead;
            p += HeaderWords + p[1];
            continue;
        }
        Obj *run = p;
        if (run < firstDead) firstDead = run;
        while (p < end && !(p[0] & MarkBit)) {
            finalizeIfDead(p);
            p += HeaderWords + p[1];
        }
        uint32_t runWords = static_cast<uint32_t>(p - run);
        run[0] = 0;
        run[1] = runWords - HeaderWords;
        dead += runWords;
    }

    // Pass 2: references. Only objects at or above the first dead run move,
    // so a field below it needs no look at its target's forwarding word.
    if (dead) {
        const Obj moveFloor = ptrObj(firstDead);
        for (p = memStart; p < end; p += HeaderWords + p[1]) {
            if (!(p[0] & PointerBit)) continue;  // binary objects and free chunks
            Obj *field = p + HeaderWords;
            Obj *fieldEnd = field + p[1];
            for (; field < fieldEnd; field++) {
                Obj f = *field;
                if (f >= moveFloor && isObj(f)) {
                    uint32_t forward = objPtr(f)[2];
                    if (forward) *field = forward << 2;
                }
            }
        }
        if (isObj(vmRoots) && resolvedOpWord(vmRoots)) vmRoots = resolvedOpWord(vmRoots) << 2;
    }

    // Pass 3: clear the collector bits and word 2, drop free chunks, slide.
    Obj *dst = firstDead;
    p = firstDead;
    while (p < end) {
        uint32_t words = HeaderWords + p[1];
        if (p[0] == 0) {
            p += words;
            continue;
        }
        p[0] &= ~CollectorBits;
        p[2] = 0;
        if (dst != p) memmove(dst, p, words * sizeof(Obj));
        dst += words;
        p += words;
    }
    freeStart = dst;
    restoreVMRoots();
    compactionNeeded = false;
}

void findGarbage() {
    initGarbageCollector();
    markLoop();
}

static long microseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

int collectGarbage(int verbose) {
    if (!isObj(vmRoots)) return 0;  // no roots yet: everything would look dead
    long t0 = microseconds();
    Obj *oldFreeStart = freeStart;
    initGarbageCollector();
    markLoop();
    long t1 = microseconds();
    long t2 = microseconds();
    processWeakObjects();
    compact();
    long t3 = microseconds();
    int freed = static_cast<int>((oldFreeStart - freeStart) * static_cast<long>(sizeof(Obj)));
    if (verbose) {
        int marking = static_cast<int>(t1 - t0);
        int compacting = static_cast<int>(t3 - t2);
        printf("recovered %d words in %d usecs (marking %d, compacting %d)\n", freed / 4,
               marking + compacting, marking, compacting);
    }
    allocationsSinceLastGC = 0;
    bytesAllocatedSinceLastGC = 0;
    gcCount++;
    return freed;
}
