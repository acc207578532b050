// Byte-level access to BinaryData: byte counts, single bytes, block copies
// between byte ranges, and the four-byte accessors for signed and unsigned
// 32-bit integers and single-precision floats in either byte order. Strings
// may be read as sources but are never written: only a BinaryData changes.
// Every access is checked against the object's byte count before it is made,
// and nothing here allocates except the String of stringFromByteRange, the
// Float of float32At and the LargeInteger of a large uint32At.
#include "prims.h"


static int intOrMinusOne(Obj obj) { return isInt(obj) ? obj2intRaw(obj) : -1; }

Obj primByteCount(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    uint8_t *bytes;
    int count;
    if (!stringOrBinaryBytes(args[0], &bytes, &count)) return notStringOrBinaryFailure();
    return int2obj(count);
}

Obj primByteAt(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isInt(args[1])) return indexClassFailure();
    uint8_t *bytes;
    int count;
    if (!stringOrBinaryBytes(args[0], &bytes, &count)) return notStringOrBinaryFailure();
    int i = obj2intRaw(args[1]);
    if (i < 1 || i > count) return outOfRangeFailure();
    return int2obj(bytes[i - 1]);
}

Obj primByteAtPut(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    Obj data = args[0];
    if (!isBinaryData(data)) return primFailed("First argument of byteAtPut must be a BinaryData");
    if (!isInt(args[1])) return indexClassFailure();
    int value = isInt(args[2]) ? obj2intRaw(args[2]) : -1;
    if (value < 0 || value > 255)
        return primFailed("Value stored by byteAtPut must be an integer in the range 0-255");
    int i = obj2intRaw(args[1]);
    if (i < 1 || i > binaryDataBytes(data)) return outOfRangeFailure();
    objBytes(data)[i - 1] = static_cast<uint8_t>(value);
    return nilObj;
}

Obj primReplaceByteRange(int nargs, Obj args[]) {
    if (nargs < 4) return notEnoughArgsFailure();
    int srcStart = (nargs > 4 && isInt(args[4])) ? obj2intRaw(args[4]) : 1;
    Obj dst = args[0];
    if (!isBinaryData(dst)) return primFailed("First argument must be a BinaryData");
    uint8_t *src;
    int srcCount;
    if (!stringOrBinaryBytes(args[3], &src, &srcCount)) return primFailed("Source must be a String or BinaryData");
    int start = intOrMinusOne(args[1]);
    int end = intOrMinusOne(args[2]);
    if (end < start) return nilObj;
    int dstCount = binaryDataBytes(dst);
    // In 64 bits, so that huge indices cannot wrap into range.
    long long n = static_cast<long long>(end) - start + 1;
    if (start < 1 || end > dstCount || srcStart < 1 || srcStart - 1 + n > srcCount) return outOfRangeFailure();
    memmove(objBytes(dst) + start - 1, src + srcStart - 1, static_cast<size_t>(n));
    return nilObj;
}

Obj primStringFromByteRange(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    uint8_t *src;
    int count;
    if (!stringOrBinaryBytes(args[0], &src, &count)) return primFailed("Source must be a String or BinaryData");
    int start = intOrMinusOne(args[1]);
    int end = intOrMinusOne(args[2]);
    if (end < start) return newString("");
    if (start < 1 || end > count) return outOfRangeFailure();
    int n = end - start + 1;
    if (!canAllocate(n / 4 + 1)) return outOfMemoryFailure();
    Obj result = allocateString(n);
    memcpy(objBytes(result), src + start - 1, static_cast<size_t>(n));
    return result;
}

// ---- Four-byte accessors ----

// The checks shared by the four-byte accessors: answers the address of the
// four bytes, or null after reporting the failure. `required` is the number
// of arguments before the optional big-endian flag; intAtPut also asks for a
// small-integer value (intValue).
static uint8_t *wordAddress(int nargs, Obj args[], int required, bool *bigEndian, bool intValue = false) {
    if (nargs < required) {
        notEnoughArgsFailure();
        return nullptr;
    }
    int i = obj2int(args[1]);
    *bigEndian = nargs > required && args[required] == trueObj;
    Obj data = args[0];
    if (!isBinaryData(data)) {
        notBinaryDataFailure();
        return nullptr;
    }
    if (!isInt(args[1])) {
        indexClassFailure();
        return nullptr;
    }
    if (intValue && !isInt(args[2])) {
        primFailed("Value must be an integer");
        return nullptr;
    }
    if (i < 1 || i > binaryDataBytes(data) - 3) {
        outOfRangeFailure();
        return nullptr;
    }
    return objBytes(data) + i - 1;
}

static uint32_t loadWord(const uint8_t *p, bool bigEndian) {
    uint32_t w;
    memcpy(&w, p, 4);
    return bigEndian == cpuIsBigEndian ? w : __builtin_bswap32(w);
}

static void storeWord(uint8_t *p, uint32_t w, bool bigEndian) {
    if (bigEndian != cpuIsBigEndian) w = __builtin_bswap32(w);
    memcpy(p, &w, 4);
}

Obj primIntAt(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 2, &big);
    if (!p) return nilObj;
    return int2obj(static_cast<int32_t>(loadWord(p, big)));
}

Obj primIntAtPut(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 3, &big, true);
    if (!p) return nilObj;
    storeWord(p, static_cast<uint32_t>(obj2intRaw(args[2])), big);
    return args[2];
}

Obj primUInt32At(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 2, &big);
    if (!p) return nilObj;
    return uint32Obj(loadWord(p, big));
}

Obj primUInt32AtPut(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 3, &big);
    if (!p) return nilObj;
    // A value that does not convert reports and reads as 0, and the zero word
    // is written all the same.
    storeWord(p, uint32Value(args[2]), big);
    return args[2];
}

Obj primFloat32At(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 2, &big);
    if (!p) return nilObj;
    uint32_t w = loadWord(p, big);
    float f;
    memcpy(&f, &w, 4);
    return newFloat(static_cast<double>(f));
}

Obj primFloat32AtPut(int nargs, Obj args[]) {
    bool big;
    uint8_t *p = wordAddress(nargs, args, 3, &big);
    if (!p) return nilObj;
    float f = static_cast<float>(obj2double(args[2]));
    uint32_t w;
    memcpy(&w, &f, 4);
    storeWord(p, w, big);
    return args[2];
}
