// Pixel primitives: single pixel words of a bitmap's pixel data read and
// written by 1-based offset, the whole pixel data filled with one colour, and
// pixels of one bitmap erased under the alpha of another. A pixel word is
// 0xAARRGGBB in host byte order. These are the inner steps of library loops
// that run once per pixel, so each is a constant-time check and one word
// access; no allocation. Colour components keep only their low 8 bits; a
// component that is not an Integer takes its default (0, or 255 for alpha).
#include "prims.h"

static Obj pixelDataFailure() { return primFailed("PixelData must be BinaryData"); }

// The 8-bit component in args[i] when present and an Integer, else `absent`.
static uint32_t component(int nargs, Obj args[], int i, uint32_t absent) {
    if (i >= nargs || !isInt(args[i])) return absent;
    return static_cast<uint32_t>(obj2intRaw(args[i])) & 0xFF;
}

// The pixel word addressed by args[1] in the pixel data args[0], or null
// after reporting the failure.
static uint32_t *pixelAt(int nargs, Obj args[]) {
    if (nargs < 2) {
        notEnoughArgsFailure();
        return nullptr;
    }
    Obj data = args[0];
    if (!isBinaryData(data)) {
        pixelDataFailure();
        return nullptr;
    }
    int offset = isInt(args[1]) ? obj2intRaw(args[1]) : 0;
    if (offset < 1 || offset > objWords(data)) {
        primFailed("Bad pixel offset");
        return nullptr;
    }
    return objBody(data) + offset - 1;
}

Obj primGetPixelAlpha(int nargs, Obj args[]) {
    uint32_t *p = pixelAt(nargs, args);
    return p ? int2obj(static_cast<int>(*p >> 24)) : nilObj;
}

Obj primGetPixelRGB(int nargs, Obj args[]) {
    uint32_t *p = pixelAt(nargs, args);
    return p ? int2obj(static_cast<int>(*p & 0xFFFFFF)) : nilObj;
}

Obj primSetPixelRGBA(int nargs, Obj args[]) {
    uint32_t *p = pixelAt(nargs, args);
    if (!p) return nilObj;
    uint32_t r = component(nargs, args, 2, 0), g = component(nargs, args, 3, 0);
    uint32_t b = component(nargs, args, 4, 0), a = component(nargs, args, 5, 255);
    *p = (a << 24) | (r << 16) | (g << 8) | b;
    return nilObj;
}

Obj primFillPixels(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj data = args[0];
    if (!isBinaryData(data)) return pixelDataFailure();
    uint32_t r = component(nargs, args, 1, 0), g = component(nargs, args, 2, 0);
    uint32_t b = component(nargs, args, 3, 0), a = component(nargs, args, 4, 255);
    uint32_t word = (a << 24) | (r << 16) | (g << 8) | b;
    uint32_t *p = objBody(data);
    uint32_t *end = p + objWords(data);
    while (p < end) *p++ = word;
    return nilObj;
}

// The walk covers the target's pixel words, limited to the mask's when the
// mask's pixel data is shorter than its size says, so nothing outside either
// BinaryData is touched.
Obj primApplyMask(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj dst = args[0], mask = args[1];
    if (!isShapedBitmap(dst)) return primFailed("First argument must be a Bitmap");
    if (!isShapedBitmap(mask)) return primFailed("Second argument must be a Bitmap");
    if (FIELD(dst, Bitmap_width) != FIELD(mask, Bitmap_width) || FIELD(dst, Bitmap_height) != FIELD(mask, Bitmap_height))
        return primFailed("Target and mask bitmaps must have the same dimensions");
    bool reverse = nargs > 2 && args[2] == trueObj;
    Obj dstData = FIELD(dst, Bitmap_pixelData), maskData = FIELD(mask, Bitmap_pixelData);
    int n = objWords(dstData) < objWords(maskData) ? objWords(dstData) : objWords(maskData);
    uint32_t *d = objBody(dstData);
    const uint32_t *m = objBody(maskData);
    if (reverse) {
        for (int i = 0; i < n; i++)
            if (m[i] >= 0x01000000u) d[i] = 0;
    } else {
        for (int i = 0; i < n; i++)
            if (m[i] <= 0xF9FFFFFFu) d[i] = 0;
    }
    return nilObj;
}
