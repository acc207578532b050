// How the graphics, vector-path, JPEG, text and pixel primitives read their
// arguments: bitmaps, colours and clip rectangles by field position, and numbers by the number, real and option rules. Reading
// never allocates; a number that breaks its rule is reported through
// `failure` and counts as 0 while the primitive goes on.
#include <climits>
#include <cmath>

#include "media.h"

// ---- Bitmaps ----

bool isValidBitmap(Obj bitmap) {
    if (!isShapedBitmap(bitmap)) return false;
    int64_t w = bitmapWidth(bitmap), h = bitmapHeight(bitmap);
    if (w < 0 || h < 0) return false;
    return w * h == objWords(FIELD(bitmap, Bitmap_pixelData));
}

SDL_Surface *surfaceOnBitmap(Obj bitmap) {
    int w = bitmapWidth(bitmap);
    // A row too long for the library's byte pitch (a bitmap of no rows can
    // be that wide) gets no surface.
    if (w > INT_MAX / 4) return nullptr;
    return lib.SDL_CreateRGBSurfaceFrom(bitmapPixels(bitmap), w, bitmapHeight(bitmap), 32, 4 * w, 0x00FF0000,
                                    0x0000FF00, 0x000000FF, 0xFF000000);
}

// ---- Colours ----

uint32_t rgb = 0;
int alpha = 255;

static int component(Obj c, int i) {
    Obj v = FIELD(c, i);
    if (!isInt(v)) return 0;
    int n = obj2intRaw(v);
    return n < 0 ? 0 : n > 255 ? 255 : n;
}

bool colorComponents(Obj c, int *r, int *g, int *b, int *a) {
    if (!hasValueFields(c, 3)) return false;
    *r = component(c, 1);
    *g = component(c, 2);
    *b = component(c, 3);
    *a = objWords(c) >= 4 ? component(c, 4) : 255;
    return true;
}

void setCurrentColor(uint32_t newRGB, int newAlpha) {
    rgb = newRGB & 0xFFFFFF;
    alpha = newAlpha;
    if (renderer) lib.SDL_SetRenderDrawColor(renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

bool readColor(Obj c) {
    int r, g, b, a;
    if (!colorComponents(c, &r, &g, &b, &a)) return false;
    setCurrentColor((r << 16) | (g << 8) | b, a);
    return true;
}

// ---- Rectangles ----

static int rectField(Obj r, int i) {
    Obj v = FIELD(r, i);
    if (isInt(v)) return obj2intRaw(v);
    if (isFloat(v)) return roundedInt(evalFloat(v));
    return 0;
}

bool readRect(Obj r, SDL_Rect *out) {
    if (!hasValueFields(r, 4)) return false;
    *out = {rectField(r, 1), rectField(r, 2), rectField(r, 3), rectField(r, 4)};
    return true;
}

// ---- Argument rules ----

int roundedInt(double d) {
    double r = std::round(d);  // halves away from zero
    if (!(r >= INT_MIN && r <= INT_MAX)) return INT_MIN;
    return static_cast<int>(r);
}

int intArg(int nargs, Obj args[], int i, int defaultValue) {
    if (i >= nargs) return defaultValue;
    Obj v = args[i];
    if (isInt(v)) return obj2intRaw(v);
    if (v == nilObj) return defaultValue;
    if (isFloat(v)) return roundedInt(evalFloat(v));
    if (isLargeInt(v)) return roundedInt(largeIntToDouble(v));
    failure("Expected integer or float");
    return 0;
}

double realArg(int nargs, Obj args[], int i) { return obj2double(i < nargs ? args[i] : nilObj); }

int optionArg(int nargs, Obj args[], int i, int defaultValue) {
    return i < nargs && isInt(args[i]) ? obj2intRaw(args[i]) : defaultValue;
}
