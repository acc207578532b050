// Patch grid primitives for agent-based simulations: a grid of numbers kept
// row by row in an Array is drawn as the alpha channel of one colour into
// pixel data, or diffused in one pass, either as the average of each cell's
// 3 x 3 neighbourhood or by exchange with its four orthogonal neighbours.
// Diffusion reads every neighbour from a shallow copy taken at the start, so
// each cell sees the old values, and stores each new value as a new Float. A
// value that is not a number is reported and counts as 0; the pass goes on.
#include "prims.h"

#include <cmath>

static inline double cellValue(Obj v) {
    if (isInt(v)) return obj2intRaw(v);
    if (isFloat(v)) return evalFloat(v);
    return obj2double(v);
}

static int clampAlpha(double a) {
    if (!(a > 0)) return 0;  // negative, zero and NaN
    if (a >= 255) return 255;
    return static_cast<int>(a);
}

Obj primDrawPatches(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    int scale = (nargs > 3 && isInt(args[3])) ? obj2intRaw(args[3]) : 0;
    Obj patches = args[0], pixels = args[1];
    if (!isArray(patches)) return primFailed("First argument must be an Array");
    if (!isBinaryData(pixels)) return primFailed("Second argument must be a BinaryData");
    int n = objWords(patches) < objWords(pixels) ? objWords(patches) : objWords(pixels);
    if (n < 1) return nilObj;
    uint32_t rgb = isInt(args[2]) ? static_cast<uint32_t>(obj2intRaw(args[2])) & 0xFFFFFF : 0;
    uint32_t *words = objBody(pixels);
    for (int i = 1; i <= n; i++) {
        double v = cellValue(FIELD(patches, i));
        // Truncation toward zero, done in double so no value can overflow an int.
        double alpha = scale != 0 ? std::trunc(v * scale) : (v > 0 ? std::trunc((std::log2(v) + 22) * 8) : 0);
        words[i - 1] = (static_cast<uint32_t>(clampAlpha(alpha)) << 24) | rgb;
    }
    return nilObj;
}

// The row count of a grid of `width` columns, or -1 after reporting that the
// Array's size is no multiple of it. A width that is not a positive Integer
// gives 0 rows.
static int gridRows(Obj grid, Obj widthArg, int *width) {
    *width = isInt(widthArg) ? obj2intRaw(widthArg) : 0;
    int count = objWords(grid);
    int rows = *width > 0 ? count / *width : 0;
    if (static_cast<long long>(rows) * *width != count) {
        primFailed("Bad array size");
        return -1;
    }
    return rows;
}

// Room for the copy and a Float for every cell, asked for before the pass so
// that a huge grid fails softly instead of exhausting the heap midway.
static bool roomForPass(Obj grid) {
    long long words = static_cast<long long>(objWords(grid)) * 7 + 4;
    return words < 0x7FFFFFFF && canAllocate(static_cast<int>(words));
}

Obj primDiffuse1(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj grid = args[0];
    if (!isArray(grid)) return primFailed("First argument must be an Array");
    int width;
    int rows = gridRows(grid, args[1], &width);
    if (rows < 0) return nilObj;
    if (!roomForPass(grid)) return outOfMemoryFailure();
    Obj old = cloneObj(grid);
    if (rows < 1) return nilObj;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < width; x++) {
            double sum = 0;
            for (int dy = -1; dy <= 1; dy++) {
                int yy = y + dy;
                if (yy < 0 || yy >= rows) continue;
                for (int dx = -1; dx <= 1; dx++) {
                    int xx = x + dx;
                    if (xx < 0 || xx >= width) continue;
                    sum += cellValue(FIELD(old, yy * width + xx + 1));
                }
            }
            Obj value = newFloat(sum / 9.0);
            FIELD(grid, y * width + x + 1) = value;
        }
    }
    return nilObj;
}

Obj primDiffuse2(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    double factor = obj2double(args[2]);
    Obj grid = args[0];
    if (!isArray(grid)) return primFailed("First argument must be an Array");
    int width;
    int rows = gridRows(grid, args[1], &width);
    if (rows < 0) return nilObj;
    if (!roomForPass(grid)) return outOfMemoryFailure();
    Obj old = cloneObj(grid);
    if (rows < 3 || width < 3) return nilObj;
    for (int y = 1; y <= rows - 2; y++) {
        for (int x = 1; x <= width - 2; x++) {
            int i = y * width + x + 1;
            double v = cellValue(FIELD(old, i));
            double up = cellValue(FIELD(old, i - width));
            double left = cellValue(FIELD(old, i - 1));
            double right = cellValue(FIELD(old, i + 1));
            double down = cellValue(FIELD(old, i + width));
            Obj value = newFloat(((up - v) + (left - v) + (right - v) + (down - v)) * factor + v);
            FIELD(grid, i) = value;
        }
    }
    return nilObj;
}

