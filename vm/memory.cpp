// The object memory: one block of memory in the low 4 GiB, filled from the
// bottom by bump allocation. Nothing is freed by hand; the compacting
// collector (gc.cpp) slides survivors down. This file owns the heap bounds,
// the allocation counters, the constructors of every object kind, the String
// helpers and the UTF-8 check. Allocation is a bump, one comparison, two
// counter updates and a fill; running out of heap ends the process.
#include "qo.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

Obj *memStart = nullptr;
Obj *freeStart = nullptr;
Obj *memEnd = nullptr;
int allocationsSinceLastGC = 0;
int bytesAllocatedSinceLastGC = 0;
bool cpuIsBigEndian = false;

// The heap must lie below 4 GiB so that an object's address fits its 32-bit
// word. MAP_32BIT only offers the low 2 GiB, which is plenty; a few fixed
// hints are tried when it is refused. Pages are touched only as the heap fills.
static void *mapLowBlock(size_t bytes) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + bytes <= 0x100000000ull) return p;
    if (p != MAP_FAILED) munmap(p, bytes);
    static const uintptr_t hints[] = {0x10000000, 0x40000000, 0x80000000, 0xA0000000};
    for (uintptr_t hint : hints) {
        if (hint + bytes > 0x100000000ull) continue;
        p = mmap(reinterpret_cast<void *>(hint), bytes, PROT_READ | PROT_WRITE,
                 flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != MAP_FAILED) {
            if (p == reinterpret_cast<void *>(hint)) return p;
            munmap(p, bytes);
        }
    }
    return nullptr;
}

void memInit(int megabytes) {
    size_t bytes = static_cast<size_t>(megabytes) * 1000000u;
    bytes &= ~static_cast<size_t>(3);
    void *block = mapLowBlock(bytes);
    if (!block) {
        printf("Could not allocate %d megabytes of memory below 4 GiB\n", megabytes);
        fflush(stdout);
        exit(1);
    }
    // Large pages where the system offers them: a heap that fills fast then
    // takes one fault per 2 MB instead of one per 4 KB.
    madvise(block, bytes, MADV_HUGEPAGE);
    memStart = freeStart = static_cast<Obj *>(block);
    memEnd = memStart + bytes / sizeof(Obj);
    allocationsSinceLastGC = 0;
    bytesAllocatedSinceLastGC = 0;
    cpuIsBigEndian = false;
}

// True when more than 5004 words stay free after a request of `words`.
bool canAllocate(int words) {
    return (memEnd - freeStart) > static_cast<ptrdiff_t>(words) + 5004;
}

[[noreturn]] static void outOfMemory(int classIndex, int wordCount) {
    printf("Out of memory!\n");
    printf("Attempting to create class ID: %d, wordCount: %d\n", classIndex, wordCount);
    long used = (freeStart - memStart) + HeaderWords + static_cast<long>(wordCount);
    printf("%d words used out of %d\n", static_cast<int>(used), static_cast<int>(memEnd - memStart));
    fflush(stdout);
    exit(1);
}

Obj newObj(int classIndex, int wordCount, Obj fill) {
    Obj *obj = freeStart;
    if (wordCount < 0 || (memEnd - obj) <= static_cast<ptrdiff_t>(wordCount) + HeaderWords)
        outOfMemory(classIndex, wordCount);
    freeStart = obj + HeaderWords + wordCount;
    allocationsSinceLastGC++;
    bytesAllocatedSinceLastGC += 16 + 4 * wordCount;
    obj[0] = static_cast<uint32_t>(classIndex) | PointerBit;
    obj[1] = static_cast<uint32_t>(wordCount);
    obj[2] = 0;
    obj[3] = 0;
    Obj *field = obj + HeaderWords;
    Obj *end = field + wordCount;
    if (fill == 0) {
        memset(field, 0, static_cast<size_t>(wordCount) * sizeof(Obj));
    } else {
        while (field < end) *field++ = fill;
    }
    return ptrObj(obj);
}

Obj newArray(int n) { return n == 0 ? emptyArray : newObj(ArrayClass, n, nilObj); }

Obj newBinaryData(int byteCount) {
    int words = (byteCount + 3) / 4;
    if ((memEnd - freeStart) <= static_cast<ptrdiff_t>(words) + 5004) return nilObj;
    Obj result = newObj(BinaryDataClass, words, 0);
    uint32_t pad = static_cast<uint32_t>(3 - ((byteCount + 3) % 4));
    header0(result) = BinaryDataClass | (pad << PadBytesShift);
    return result;
}

Obj newBinaryObj(int classIndex, int wordCount) {
    Obj result = newObj(classIndex, wordCount, 0);
    header0(result) = static_cast<uint32_t>(classIndex);
    return result;
}

// A Float: the allocation of newFloatInline, out of line for the primitives;
// a full heap ends the process here.
Obj newFloat(double d) {
    if ((memEnd - freeStart) <= static_cast<ptrdiff_t>(2 + HeaderWords)) outOfMemory(FloatClass, 2);
    return newFloatInline(d);
}

Obj newExternalReference(uintptr_t handle, Finalizer finalizer) {
    Obj ref = newBinaryObj(ExternalReferenceClass, ExternalReferenceWords);
    setExtRefHandle(ref, handle);
    setExtRefFinalizer(ref, finalizer);
    return ref;
}

Obj copyObj(Obj src, int wordCount, int firstIndex) {
    if (wordCount < 0) wordCount = 0;
    if (firstIndex < 1) firstIndex = 1;
    Obj result = newObj(objClass(src), wordCount, nilObj);
    // Fields firstIndex.. of src that exist, the rest stay nil.
    long available = static_cast<long>(objWords(src)) - firstIndex + 1;
    long copied = available < wordCount ? available : wordCount;
    if (copied > 0)
        memcpy(objBody(result), objBody(src) + (firstIndex - 1), static_cast<size_t>(copied) * sizeof(Obj));
    return result;
}

// A clone keeps the class and kind bits (0-27) of word 0, never a collector
// mark. The clone of an ExternalReference keeps its kind (the finalizer word)
// but not the handle, so one outside resource is never released twice.
Obj cloneObj(Obj value) {
    if (!isObj(value)) return value;
    int words = objWords(value);
    Obj result = newObj(objClass(value), words, 0);
    header0(result) = header0(value) & 0x0FFFFFFF;
    memcpy(objBody(result), objBody(value), static_cast<size_t>(words) * sizeof(Obj));
    if (objClass(value) == ExternalReferenceClass && words >= ExternalReferenceWords)
        setExtRefHandle(result, 0);
    return result;
}

Obj allocateString(int byteCount) {
    if (byteCount < 0) byteCount = 0;
    Obj result = newObj(StringClass, byteCount / 4 + 1, 0);
    header0(result) = StringClass;
    return result;
}

Obj newString(const char *cstr) {
    size_t len = strlen(cstr);
    Obj result = allocateString(static_cast<int>(len));
    memcpy(objBytes(result), cstr, len);
    return result;
}

int stringBytes(Obj str) {
    int words = objWords(str);
    if (words == 0) return 0;
    const uint8_t *last = objBytes(str) + 4 * (words - 1);
    for (int i = 0; i < 4; i++) {
        if (last[i] == 0) return 4 * (words - 1) + i;
    }
    return 4 * words;
}

int binaryDataBytes(Obj data) { return 4 * objWords(data) - padBytes(data); }

// The byte-string view. A String always ends in a NUL byte; anything else is
// reported and read as the empty string.
char *obj2str(Obj value) {
    if (isString(value) && objWords(value) > 0) return reinterpret_cast<char *>(objBytes(value));
    static char empty[1] = {0};
    empty[0] = 0;
    printf("Non-string passed to obj2str()\n");
    stop();
    return empty;
}

bool strEQ(const char *cstr, Obj value) {
    if (isString(value) && objWords(value) > 0) return textIs(value, cstr);
    return strcmp(cstr, obj2str(value)) == 0;
}

bool isBadUTF8(const char *cstr) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(cstr);
    while (*s) {
        uint8_t c = *s++;
        if (c < 0x80) continue;
        int followers;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0xC2) return true;
        if (c <= 0xDF) {
            followers = 1;
        } else if (c <= 0xEF) {
            followers = 2;
            if (c == 0xE0) lo = 0xA0;
        } else if (c <= 0xF4) {
            followers = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return true;
        }
        for (int i = 0; i < followers; i++) {
            uint8_t b = *s;
            if (b < lo || b > hi) return true;  // the terminating NUL fails here too
            s++;
            lo = 0x80;
            hi = 0xBF;
        }
    }
    return false;
}
