// Arithmetic primitives (category "Math") and the number argument
// conversions obj2double and obj2int that the comparison, bit and binary data
// primitives share.
//
// The number model: small integers hold 31 bits and every integer result
// wraps, because it is computed in 32-bit unsigned arithmetic (never signed
// overflow) and stored by int2obj, which keeps the low 31 bits. Floats are
// IEEE doubles boxed in new Float objects; a LargeInteger is accepted only
// where a value is read as a double. Doubles are range-checked before any
// conversion to int, so no input is undefined behaviour.
#include <cmath>
#include <cstdlib>

#include "prims.h"

static const double Pi = 3.141592653589793;


// Two's-complement 32-bit operations, defined for every input.
static inline int wrapAdd(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
static inline int wrapSub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
static inline int wrapMul(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The value of a small integer or Float, for arguments already classified.
static inline double intOrFloatValue(Obj o) { return isInt(o) ? obj2intRaw(o) : evalFloat(o); }

double obj2double(Obj obj) {
    if (isInt(obj)) return obj2intRaw(obj);
    if (isFloat(obj)) return evalFloat(obj);
    if (isLargeInt(obj)) return largeIntToDouble(obj);
    failure("Expected integer or float");
    stop();
    return 0.0;
}

int obj2int(Obj obj) {
    if (isInt(obj)) return obj2intRaw(obj);
    failure("Expected integer");
    stop();
    return 0;
}

// ---- + - * ----

// Both + and * classify every argument before computing, so a bad argument
// anywhere fails the call once and nothing is allocated.
static bool allIntOrFloat(int nargs, Obj args[], bool *anyFloat) {
    *anyFloat = false;
    for (int i = 0; i < nargs; i++) {
        if (isInt(args[i])) continue;
        if (!isFloat(args[i])) return false;
        *anyFloat = true;
    }
    return true;
}

Obj primAdd(int nargs, Obj args[]) {
    if (nargs == 0) return int2obj(0);
    if (nargs == 2 && isInt(args[0]) && isInt(args[1])) {
        return int2obj(wrapAdd(obj2intRaw(args[0]), obj2intRaw(args[1])));
    }
    if (nargs == 2 && isIntOrFloat(args[0]) && isIntOrFloat(args[1])) {
        return newFloat(intOrFloatValue(args[0]) + intOrFloatValue(args[1]));
    }
    bool anyFloat;
    if (!allIntOrFloat(nargs, args, &anyFloat)) return primFailed("All arguments must be integers or floats");
    if (!anyFloat) {
        int sum = 0;
        for (int i = 0; i < nargs; i++) sum = wrapAdd(sum, obj2intRaw(args[i]));
        return int2obj(sum);
    }
    double sum = intOrFloatValue(args[0]);
    for (int i = 1; i < nargs; i++) sum += intOrFloatValue(args[i]);
    return newFloat(sum);
}

Obj primMul(int nargs, Obj args[]) {
    if (nargs == 0) return int2obj(1);
    if (nargs == 2 && isInt(args[0]) && isInt(args[1])) {
        return int2obj(wrapMul(obj2intRaw(args[0]), obj2intRaw(args[1])));
    }
    if (nargs == 2 && isIntOrFloat(args[0]) && isIntOrFloat(args[1])) {
        return newFloat(intOrFloatValue(args[0]) * intOrFloatValue(args[1]));
    }
    bool anyFloat;
    if (!allIntOrFloat(nargs, args, &anyFloat)) return primFailed("All arguments must be integers or floats");
    if (!anyFloat) {
        int product = 1;
        for (int i = 0; i < nargs; i++) product = wrapMul(product, obj2intRaw(args[i]));
        return int2obj(product);
    }
    double product = intOrFloatValue(args[0]);
    for (int i = 1; i < nargs; i++) product *= intOrFloatValue(args[i]);
    return newFloat(product);
}

Obj primSub(int nargs, Obj args[]) {
    if (nargs == 0) return notEnoughArgsFailure();
    if (nargs == 1) {
        Obj x = args[0];
        if (isInt(x)) return int2obj(wrapSub(0, obj2intRaw(x)));
        if (isFloat(x)) return newFloat(-evalFloat(x));  // flips the sign bit: 0.0 gives -0.0
        return primFailed("Argument must be an integer or float");
    }
    if (nargs > 2) return primFailed("Too many arguments");
    Obj x = args[0], y = args[1];
    if (isInt(x) && isInt(y)) return int2obj(wrapSub(obj2intRaw(x), obj2intRaw(y)));
    if (!isIntOrFloat(x) || !isIntOrFloat(y)) return primFailed("All arguments must be integers or floats");
    return newFloat(intOrFloatValue(x) - intOrFloatValue(y));
}

// ---- / % ----

Obj primDiv(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj x = args[0], y = args[1];
    if (isInt(x) && isInt(y)) {
        int a = obj2intRaw(x), b = obj2intRaw(y);
        if (b == 0) return primFailed("Cannot divide by zero");
        // Both are 31-bit values, so a / b and a % b cannot overflow 32 bits.
        if (a % b == 0) return int2obj(a / b);
        return newFloat(static_cast<double>(a) / static_cast<double>(b));
    }
    if (!isNumber(y)) return primFailed("Expected integer or float");
    double divisor = obj2double(y);
    if (divisor == 0.0) return primFailed("Cannot divide by zero");  // NaN is not zero
    double dividend = obj2double(x);
    return newFloat(dividend / divisor);
}

Obj primMod(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj x = args[0], y = args[1];
    if (isInt(x) && isInt(y)) {
        int a = obj2intRaw(x), b = obj2intRaw(y);
        if (b == 0) return primFailed("Cannot use zero as modulus");
        return int2obj(a % b);  // truncating: the sign of the dividend
    }
    if (!isNumber(y)) return primFailed("Expected integer or float");
    double modulus = obj2double(y);
    if (modulus == 0.0) return primFailed("Cannot use zero as modulus");
    double dividend = obj2double(x);
    return newFloat(fmod(dividend, modulus));
}

// ---- One-argument functions ----

Obj primAbs(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj x = args[0];
    if (isInt(x)) {
        int n = obj2intRaw(x);
        return int2obj(n < 0 ? wrapSub(0, n) : n);
    }
    return newFloat(fabs(obj2double(x)));
}

Obj primToFloat(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (isFloat(args[0])) return args[0];
    return newFloat(obj2int(args[0]));
}

Obj primTruncate(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (isInt(args[0])) return args[0];
    double d = trunc(obj2double(args[0]));
    // NaN fails both tests; only values that fit 32 bits are converted.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return int2obj(0);
    return int2obj(static_cast<int>(d));
}

Obj primSqrt(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(sqrt(obj2double(args[0])));
}

Obj primExp(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(exp(obj2double(args[0])));
}

Obj primLn(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(log(obj2double(args[0])));
}

// Degrees to radians after reducing modulo 360, multiplying before dividing:
// the reduction makes (sin 360) exactly 0 while (sin 180) stays 1.22e-16.
static double degreesArgToRadians(Obj arg) {
    double r = fmod(obj2double(arg), 360.0);
    return (r * Pi) / 180.0;
}

Obj primSin(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(sin(degreesArgToRadians(args[0])));
}

Obj primCos(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(cos(degreesArgToRadians(args[0])));
}

Obj primTan(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return newFloat(tan(degreesArgToRadians(args[0])));
}

Obj primAtan(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    double y = obj2double(args[0]);
    double x = obj2double(args[1]);
    double d = (atan2(y, x) * 180.0) / Pi;
    if (d < 0) d += 360.0;
    return newFloat(d);
}

// ---- rand ----

// The process's one generator is the platform's rand, seeded at start-up;
// glibc's RAND_MAX is 2147483647, the range this primitive is defined over.
Obj primRand(int nargs, Obj args[]) {
    bool floatForm = (nargs >= 1 && isFloat(args[0])) || (nargs >= 2 && isFloat(args[1]));
    if (floatForm) {
        double low = 0.0, high;
        if (nargs == 1) {
            high = obj2double(args[0]);
        } else {
            low = obj2double(args[0]);
            high = obj2double(args[1]);
        }
        double r = rand();
        return newFloat((r * (high - low)) / 2147483647.0 + low);
    }
    int low = 1, high = 100;
    if (nargs == 1) {
        high = isInt(args[0]) ? obj2intRaw(args[0]) : 1;
    } else if (nargs >= 2) {
        if (isInt(args[0])) low = obj2intRaw(args[0]);
        if (isInt(args[1])) high = obj2intRaw(args[1]);
    }
    if (low >= high) return int2obj(high);
    int64_t span = static_cast<int64_t>(high) - low + 1;  // up to 2^31: beyond int
    return int2obj(static_cast<int>(low + static_cast<int64_t>(rand()) % span));
}
