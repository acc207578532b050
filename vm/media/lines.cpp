// Lines and pixel sampling on a Bitmap's pixel words in main memory, without
// the window: straight lines drawn with a square brush (through the graphics
// library's rectangle fill on a surface over the pixels) or as one-pixel
// antialiased lines (Wu's algorithm, written straight into the pixel words),
// premultiplied colour turned back into straight colour, a colour sampled
// between pixel centres, and the test whether two bitmaps of one size have an
// opaque pixel in common. Pixel words are 0xAARRGGBB with straight alpha.
// Nothing here allocates in the object memory except the four-element Array
// that interpolatedPixel answers when it is given no colour object to fill.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "media.h"

// The blend option of the latest drawLineOnBitmap call: 0 copies the line's
// colour with its coverage as alpha, any other value blends it over the
// pixel. Only the antialiased line reads it.
static int lineBlendMode = 0;

// ---- Square-brush lines ----

// Fills the lineWidth x lineWidth square centred (by half, truncated) on
// (x, y), clipped to the surface here so that no coordinate overflows on its
// way into the graphics library's rectangle.
static void stampBrush(SDL_Surface *surface, int64_t x, int64_t y, int64_t lineWidth, int64_t half,
                       uint32_t brush) {
    int64_t left = x - half, top = y - half;
    int64_t right = left + lineWidth, bottom = top + lineWidth;  // exclusive
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > surface->w) right = surface->w;
    if (bottom > surface->h) bottom = surface->h;
    if (left >= right || top >= bottom) return;
    SDL_Rect r = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};
    lib.SDL_FillRect(surface, &r, brush);
}

// The state of Bresenham's walk (below) after k of its steps, computed
// without taking them. Along the major axis every step moves one; the error
// term stays in a window one major length wide, which fixes how many minor
// steps have been taken: ceil((k * minor + ceil(major / 2)) / major) - 1.
struct Walk {
    int64_t x, y, err;
};
// Products of two distances reach 2^64, so they are formed in 128 bits.
using Wide = __int128;
static Walk walkAfter(int64_t x1, int64_t y1, int64_t dx, int64_t dy, int64_t sx, int64_t sy, int64_t k) {
    bool xMajor = dx >= dy;
    Wide major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    if (major == 0) return {x1, y1, 0};
    Wide steps = k;
    Wide n = (steps * minor + (major + 1) / 2 + major - 1) / major - 1;
    Wide err = dx - dy + (xMajor ? n * dx - steps * dy : steps * dx - n * dy);
    int64_t minorSteps = static_cast<int64_t>(n);
    if (xMajor) return {x1 + sx * k, y1 + sy * minorSteps, static_cast<int64_t>(err)};
    return {x1 + sx * minorSteps, y1 + sy * k, static_cast<int64_t>(err)};
}

// Bresenham's all-octant walk from (x1, y1) to (x2, y2), stamping the brush
// at every point, both ends included. The colour's alpha is ignored: the
// brush is opaque. The arithmetic is 64-bit so that far-apart end points
// cannot overflow. Only the stretch of the walk whose brush can reach the
// bitmap is taken: the walk starts where the major coordinate first comes
// within reach (its state there computed by walkAfter) and ends once it has
// passed the bitmap along either axis, so a line of any length costs at most
// the bitmap's size plus the brush's in steps.
//
// A brush wider than the bitmap would make that stretch (which grows with
// the brush) long and every stamp costly, so such a line is filled row by
// row instead, with the same pixels: the steps whose brush covers a row form
// one stretch of the walk (its coordinates only ever move one way), found by
// bisection, and their brushes together cover one span of that row.
static void wideBrushLine(SDL_Surface *surface, int x1, int y1, int64_t dx, int64_t dy, int64_t sx, int64_t sy,
                          int64_t lineWidth, int64_t half, uint32_t brush) {
    int64_t steps = dx >= dy ? dx : dy;
    // The walk's y after k steps, signed so that it never decreases.
    auto rising = [&](int64_t k) { return sy * walkAfter(x1, y1, dx, dy, sx, sy, k).y; };
    // The first step whose rising y is at least t (steps + 1 when none is).
    auto firstAtLeast = [&](int64_t t) {
        int64_t lo = 0, hi = steps + 1;
        while (lo < hi) {
            int64_t mid = lo + (hi - lo) / 2;
            if (rising(mid) >= t) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    for (int row = 0; row < surface->h; row++) {
        // The brush at y covers rows y - half .. y - half + lineWidth - 1.
        int64_t yLow = row + half - lineWidth + 1, yHigh = row + half;
        int64_t tLow = sy > 0 ? yLow : -yHigh, tHigh = sy > 0 ? yHigh : -yLow;
        int64_t first = firstAtLeast(tLow), last = firstAtLeast(tHigh + 1) - 1;
        if (first > last) continue;
        int64_t xa = walkAfter(x1, y1, dx, dy, sx, sy, first).x, xb = walkAfter(x1, y1, dx, dy, sx, sy, last).x;
        int64_t left = std::min(xa, xb) - half, right = std::max(xa, xb) - half + lineWidth;  // exclusive
        if (left < 0) left = 0;
        if (right > surface->w) right = surface->w;
        if (left >= right) continue;
        SDL_Rect r = {static_cast<int>(left), row, static_cast<int>(right - left), 1};
        lib.SDL_FillRect(surface, &r, brush);
    }
}

static void brushLine(SDL_Surface *surface, int x1, int y1, int x2, int y2, int lineWidth) {
    // A bitmap without pixels may still claim a billion rows or columns:
    // there is nothing to walk over.
    if (lineWidth <= 0 || surface->w <= 0 || surface->h <= 0) return;
    uint32_t brush = 0xFF000000u | rgb;
    int64_t half = lineWidth / 2;
    int64_t dx = std::llabs(static_cast<int64_t>(x2) - x1), dy = std::llabs(static_cast<int64_t>(y2) - y1);
    int64_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
    if (lineWidth > static_cast<int64_t>(surface->w) + surface->h) {
        wideBrushLine(surface, x1, y1, dx, dy, sx, sy, lineWidth, half, brush);
        return;
    }
    // The brush at (x, y) covers columns x - half .. x - half + lineWidth - 1.
    int64_t minX = half - lineWidth + 1, maxX = surface->w - 1 + half;
    int64_t minY = half - lineWidth + 1, maxY = surface->h - 1 + half;
    bool xMajor = dx >= dy;
    int64_t start = xMajor ? x1 : y1, sign = xMajor ? sx : sy;
    int64_t low = xMajor ? minX : minY, high = xMajor ? maxX : maxY;
    int64_t k = sign > 0 ? low - start : start - high;
    if (k < 0) k = 0;
    if (k > (xMajor ? dx : dy)) return;
    Walk w = walkAfter(x1, y1, dx, dy, sx, sy, k);
    int64_t x = w.x, y = w.y, err = w.err;
    while (true) {
        stampBrush(surface, x, y, lineWidth, half, brush);
        if (x == x2 && y == y2) break;
        if ((sx > 0 ? x > maxX : x < minX) || (sy > 0 ? y > maxY : y < minY)) break;
        int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

// ---- Antialiased lines ----

// Whole and fractional parts as Wu's algorithm defines them (floor and the
// non-negative rest), so that a line crossing a bitmap's top or left edge
// spreads intensities between 0 and 1 like anywhere else.
static double ipart(double v) { return std::floor(v); }
static double fpart(double v) { return v - std::floor(v); }

// Writes intensity i of the line's colour into the pixel at (column, row),
// when that pixel lies inside the bitmap.
static void plotPixel(uint32_t *pixels, int width, int height, double column, double row, double i) {
    if (!(column >= 0 && column < width && row >= 0 && row < height)) return;
    uint32_t *p = pixels + static_cast<int64_t>(row) * width + static_cast<int64_t>(column);
    double product = i * alpha;
    uint32_t f = product >= 255 ? 255 : product <= 0 ? 0 : static_cast<uint32_t>(product);
    if (lineBlendMode == 0) {
        *p = (f << 24) | rgb;
        return;
    }
    uint32_t old = *p, rest = 255 - f;
    uint32_t r = (((rgb >> 16) & 0xFF) * f + ((old >> 16) & 0xFF) * rest) / 255;
    uint32_t g = (((rgb >> 8) & 0xFF) * f + ((old >> 8) & 0xFF) * rest) / 255;
    uint32_t b = ((rgb & 0xFF) * f + (old & 0xFF) * rest) / 255;
    uint32_t a = f + ((old >> 24) * rest) / 255;
    if (a > 255) a = 255;
    *p = (a << 24) | (r << 16) | (g << 8) | b;
}

// Wu's line, one pixel wide, from (x1, y1) to (x2, y2). Along the major axis
// a, each step plots the two pixels of the minor axis b that straddle the
// line, weighted by their distance from it; the end points get half weight.
static void antialiasedLine(uint32_t *pixels, int width, int height, int x1, int y1, int x2, int y2) {
    if (x1 == x2 && y1 == y2) return;
    if (width <= 0 || height <= 0) return;  // no pixel to plot, however many rows
    bool steep = std::llabs(static_cast<int64_t>(y2) - y1) > std::llabs(static_cast<int64_t>(x2) - x1);
    double a0 = steep ? y1 : x1, b0 = steep ? x1 : y1;
    double a1 = steep ? y2 : x2, b1 = steep ? x2 : y2;
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // Plotting at (a, b): column b and row a of a steep line, else column a, row b.
    auto plot = [&](double a, double b, double i) {
        if (steep) plotPixel(pixels, width, height, b, a, i);
        else plotPixel(pixels, width, height, a, b, i);
    };
    double gradient = (b1 - b0) / (a1 - a0);

    double aend = std::round(a0);
    double bend = b0 + gradient * (aend - a0);
    double gap = fpart(a0 + 0.5);
    plot(aend, ipart(bend), (1 - fpart(bend)) * gap);
    plot(aend, ipart(bend) + 1, fpart(bend) * gap);
    double intery = bend;

    double aend2 = std::round(a1);
    double bend2 = b1 + gradient * (aend2 - a1);
    double gap2 = fpart(a1 + 0.5);
    plot(aend2, ipart(bend2), (1 - fpart(bend2)) * gap2);
    plot(aend2, ipart(bend2) + 1, fpart(bend2) * gap2);

    // Steps before the bitmap's first row (or column) write nothing: a long
    // run of them is passed over in one multiplication instead of a sum per
    // step, and the loop ends where the bitmap does.
    double a = aend + 1;
    double limit = steep ? height : width;
    if (a < -1024) {
        double skip = std::fmin(-1024 - a, aend2 - 1 - a);
        if (skip > 0) {
            intery += gradient * skip;
            a += skip;
        }
    }
    for (; a <= aend2 - 1 && a < limit; a++) {
        intery += gradient;
        plot(a, ipart(intery), 1 - fpart(intery));
        plot(a, ipart(intery) + 1, fpart(intery));
    }
}

Obj primDrawLineOnBitmap(int nargs, Obj args[]) {
    int x1 = intArg(nargs, args, 1, 0), y1 = intArg(nargs, args, 2, 0);
    int x2 = intArg(nargs, args, 3, 0), y2 = intArg(nargs, args, 4, 0);
    // Transparent black without a colour; opaque black for a value that is not one.
    rgb = 0;
    alpha = nargs <= 5 || args[5] == nilObj ? 0 : 255;
    if (nargs > 5) readColor(args[5]);
    int lineWidth = intArg(nargs, args, 6, 1);
    bool antialias = flagArg(nargs, args, 7);
    lineBlendMode = optionArg(nargs, args, 8, 0);

    if (nargs < 1 || !isValidBitmap(args[0])) return primFailed("Bad bitmap");
    Obj bitmap = args[0];
    SDL_Surface *surface = surfaceOnBitmap(bitmap);
    if (!surface) return primFailed("Bad bitmap");
    if (lineWidth > 1 || !antialias) {
        brushLine(surface, x1, y1, x2, y2, lineWidth);
    } else {
        antialiasedLine(bitmapPixels(bitmap), bitmapWidth(bitmap), bitmapHeight(bitmap), x1, y1, x2, y2);
    }
    lib.SDL_FreeSurface(surface);
    return nilObj;
}

// ---- Premultiplied alpha ----

Obj primUnmultiplyAlpha(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj bitmap = args[0];
    if (!isValidBitmap(bitmap)) return primFailed("Bad bitmap");
    uint32_t *p = bitmapPixels(bitmap);
    int64_t count = static_cast<int64_t>(bitmapWidth(bitmap)) * bitmapHeight(bitmap);
    for (int64_t i = 0; i < count; i++) {
        uint32_t word = p[i], a = word >> 24;
        if (a == 0 || a == 255) continue;
        // Colour under a nearly transparent pixel is mostly rounding noise.
        if (a < 10) {
            p[i] = 0;
            continue;
        }
        uint32_t out = a << 24;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t c = ((word >> shift) & 0xFF) * 255 / a;
            out |= (c > 255 ? 255 : c) << shift;
        }
        p[i] = out;
    }
    return nilObj;
}

// ---- Sampling between pixel centres ----

// The word whose alpha, red, green and blue are each p's and q's mixed with
// weight f of q (f in 0..1023 of 1024).
static uint32_t mix(uint32_t p, uint32_t q, uint32_t f) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t c = (((p >> shift) & 0xFF) * (1024 - f) + ((q >> shift) & 0xFF) * f) / 1024;
        out |= c << shift;
    }
    return out;
}

// The colour at 1-based position (x, y): the pixel at the whole part of each
// coordinate mixed with its right and lower neighbours by the fractional
// parts; on the last column or row there is no neighbour beyond, and any
// position outside the bitmap (or NaN) samples as transparent black.
static uint32_t sampleAt(Obj bitmap, double x, double y) {
    int width = bitmapWidth(bitmap), height = bitmapHeight(bitmap);
    double xt = std::trunc(x), yt = std::trunc(y);
    if (!(xt >= 1 && xt <= width && yt >= 1 && yt <= height)) return 0;
    int xi = static_cast<int>(xt), yi = static_cast<int>(yt);
    uint32_t fx = static_cast<uint32_t>((x - xt) * 1024), fy = static_cast<uint32_t>((y - yt) * 1024);
    const uint32_t *pixels = bitmapPixels(bitmap);
    auto pixel = [&](int i, int j) { return pixels[static_cast<int64_t>(j - 1) * width + (i - 1)]; };
    bool mixX = xi < width && fx != 0;
    uint32_t s = pixel(xi, yi);
    if (mixX) s = mix(s, pixel(xi + 1, yi), fx);
    if (yi < height && fy != 0) {
        uint32_t t = pixel(xi, yi + 1);
        if (mixX) t = mix(t, pixel(xi + 1, yi + 1), fx);
        s = mix(s, t, fy);
    }
    return s;
}

Obj primInterpolatedPixel(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    Obj bitmap = args[0];
    if (!isShapedBitmap(bitmap)) return primFailed("Bad bitmap");
    if (!isValidBitmap(bitmap)) return primFailed("Bad bitmap size");
    double x = realArg(nargs, args, 1), y = realArg(nargs, args, 2);
    Obj result;
    if (nargs > 3) {
        result = args[3];
        if (!hasValueFields(result, 4)) return primFailed("Bad color object");
    } else {
        result = newArray(4);
    }
    uint32_t s = sampleAt(bitmap, x, y);
    FIELD(result, 1) = int2obj((s >> 16) & 0xFF);
    FIELD(result, 2) = int2obj((s >> 8) & 0xFF);
    FIELD(result, 3) = int2obj(s & 0xFF);
    FIELD(result, 4) = int2obj(s >> 24);
    return result;
}

// ---- Touching ----

Obj primBitmapsTouch(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    int threshold = intArg(nargs, args, 2, 10);
    uint32_t t = threshold < 0 ? 0 : threshold > 255 ? 255 : threshold;
    Obj b1 = args[0], b2 = args[1];
    if (!isValidBitmap(b1) || !isValidBitmap(b2)) return primFailed("Bad bitmap");
    if (bitmapWidth(b1) != bitmapWidth(b2) || bitmapHeight(b1) != bitmapHeight(b2))
        return primFailed("Bitmaps must have the same dimensions");
    const uint32_t *p1 = bitmapPixels(b1), *p2 = bitmapPixels(b2);
    int64_t count = static_cast<int64_t>(bitmapWidth(b1)) * bitmapHeight(b1);
    for (int64_t i = 0; i < count; i++) {
        if ((p1[i] >> 24) > t && (p2[i] >> 24) > t) return trueObj;
    }
    return falseObj;
}
