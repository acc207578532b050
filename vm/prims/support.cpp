// The thin layer every primitive set stands on: the fixed failure texts with
// one helper each (all report through failure and stop and answer nil), the
// conversions between LargeInteger objects and machine numbers, the printing
// of a value on standard output, and the `log` primitive built on it. None of
// this keeps state.
#include <cmath>
#include <cstdio>

#include "classes.h"
#include "prims.h"

// ---- Failure helpers ----

Obj primFailed(const char *message) {
    failure(message);
    stop();
    return nilObj;
}

Obj notEnoughArgsFailure() { return primFailed("Not enough arguments"); }
Obj sizeFailure() { return primFailed("Size must be a non-negative integer"); }
Obj arrayClassFailure() { return primFailed("Must be an Array"); }
Obj indexClassFailure() { return primFailed("Index must be an integer"); }
Obj outOfRangeFailure() { return primFailed("Index out of range"); }
Obj notBinaryDataFailure() { return primFailed("First argument must be a BinaryData"); }
Obj notStringOrBinaryFailure() { return primFailed("First argument must be a String or BinaryData"); }
Obj outOfMemoryFailure() { return primFailed("Insufficient memory"); }
Obj classNameMustBeString() { return primFailed("Class name must be a string"); }
Obj badFieldIndexFailure() {
    return primFailed("Object has no field with that name or index or contains binary data");
}

// ---- LargeInteger conversions ----

// The magnitude of a LargeInteger, or null after reporting why there is none.
static Obj largeIntData(Obj obj) {
    if (!hasClass(obj, LargeIntegerClass) || objWords(obj) < LargeInt_data) {
        primFailed("Expect Large Integer");
        return nilObj;
    }
    Obj data = FIELD(obj, LargeInt_data);
    if (!isBinaryData(data)) {
        primFailed("malformed Large Integer object found");
        return nilObj;
    }
    return data;
}

static bool largeIntNegative(Obj obj) {
    return objWords(obj) >= LargeInt_negative && FIELD(obj, LargeInt_negative) == trueObj;
}

uint8_t *largeIntBody(Obj obj) {
    Obj data = largeIntData(obj);
    return data ? objBytes(data) : nullptr;
}

double largeIntToDouble(Obj obj) {
    Obj data = largeIntData(obj);
    if (!data) return 0.0;
    int n = binaryDataBytes(data);
    const uint8_t *bytes = objBytes(data);
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum = sum * 256.0 + bytes[i];
    return largeIntNegative(obj) ? -sum : sum;
}

uint32_t uint32Value(Obj obj) {
    if (isInt(obj)) {
        int n = obj2intRaw(obj);
        if (n >= 0) return static_cast<uint32_t>(n);
        primFailed("negative integer");
        return 0;
    }
    if (!hasClass(obj, LargeIntegerClass)) {
        primFailed("Expect Large Integer");
        return 0;
    }
    if (largeIntNegative(obj)) {
        primFailed("negative integer");
        return 0;
    }
    Obj data = largeIntData(obj);
    if (!data) return 0;
    int k = binaryDataBytes(data);
    if (k > 4) k = 4;
    const uint8_t *bytes = objBytes(data);
    uint32_t result = 0;
    for (int i = 0; i < k; i++) result = (result << 8) | bytes[i];
    return result;
}

Obj uint32Obj(uint32_t u) {
    if (u <= static_cast<uint32_t>(MaxSmallInt)) return int2obj(static_cast<int>(u));
    Obj result = newObj(LargeIntegerClass, 2, nilObj);
    Obj data = newBinaryData(4);
    if (!data) return outOfMemoryFailure();
    uint8_t *bytes = objBytes(data);
    bytes[0] = static_cast<uint8_t>(u >> 24);
    bytes[1] = static_cast<uint8_t>(u >> 16);
    bytes[2] = static_cast<uint8_t>(u >> 8);
    bytes[3] = static_cast<uint8_t>(u);
    FIELD(result, LargeInt_data) = data;
    return result;
}

// ---- Printing ----

// True when d equals its truncation to a signed 32-bit integer. The range test
// comes first, so the conversion is never asked of a value it cannot hold.
static bool isInt32Valued(double d) {
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return false;  // NaN fails too
    return static_cast<double>(static_cast<int32_t>(d)) == d;
}

static void printFloat(double d) {
    // The C library's spelling of NaN and the infinities differs between
    // hosts ("-nan" for a NaN with the sign bit set); one spelling everywhere.
    if (std::isnan(d)) {
        printf("nan");
    } else if (std::isinf(d)) {
        printf(d < 0 ? "-inf" : "inf");
    } else if (isInt32Valued(d)) {
        printf("%.1f", d);
    } else {
        printf("%g", d);
    }
}

void printObj(Obj value) {
    if (isInt(value)) {
        printf("%d", obj2intRaw(value));
    } else if (value == nilObj) {
        printf("nil");
    } else if (value == trueObj) {
        printf("true");
    } else if (value == falseObj) {
        printf("false");
    } else if (isFloat(value)) {
        printFloat(evalFloat(value));
    } else if (isString(value)) {
        // Up to the first NUL, and never past the object's own words.
        printf("%.*s", 4 * objWords(value), reinterpret_cast<const char *>(objBytes(value)));
    } else {
        printf("<%s>", getClassName(value));
    }
}

void printlnObj(Obj value) {
    printObj(value);
    printf("\n");
}

// ---- log ----

Obj primLog(int nargs, Obj args[]) {
    for (int i = 0; i < nargs; i++) {
        printObj(args[i]);
        printf(" ");
    }
    printf("\n");
    fflush(stdout);
    return nilObj;
}
