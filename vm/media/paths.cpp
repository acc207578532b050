// Vector paths: cairoFill and cairoStroke draw anti-aliased shapes straight
// into a Bitmap's pixels. The pixel words are wrapped, in place and without a
// copy, as a cairo ARGB32 image surface (cairo takes them as premultiplied and
// leaves premultiplied results); each call makes and destroys its own surface
// and context, so nothing survives between calls. A path is a flat Array of
// commands, each a String followed by its numbers ("M" x y, "L" x y,
// "C" x y cx cy for a quadratic curve, "B" x y c1x c1y c2x c2y for a cubic,
// "Z"), which interpretPath turns into cairo path calls. A bad command ends
// the path with a line on standard output; an operand that is not a number
// is reported and counts as 0, and the shape built so far is drawn either way.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media.h"

// cairo keeps device coordinates as 24.8 fixed-point numbers: values beyond
// about 8.3 million pixels wrap around, a segment whose ends lie that far
// apart draws nothing, and NaN has no meaning at all. A coordinate is held
// within 2^21 pixels of the origin: far outside any bitmap cairo can draw on
// (32767 pixels at most), so shapes up to there keep their directions, yet
// close enough that two points, a stroke's caps and its miters (at most ten
// half widths long) stay within cairo's range. Stroke widths are held likewise:
// cairo's stroker draws nothing at all once the half width passes about
// 2^17, while a width of 2^18 already covers any bitmap the line passes near.
constexpr double CoordinateLimit = 2097152;
constexpr double WidthLimit = 262144;

static double coordinate(double d) {
    if (std::isnan(d)) return 0.0;
    return d < -CoordinateLimit ? -CoordinateLimit : d > CoordinateLimit ? CoordinateLimit : d;
}

// Operand i (from 1) of the path, by the real rule. A command whose operands
// run past the end of the Array reads the missing ones as absent numbers: they
// are reported like any other non-number and count as 0; nothing beyond the
// Array is read.
static double operand(Obj path, int i) {
    Obj v = i <= objWords(path) ? FIELD(path, i) : nilObj;
    return coordinate(obj2double(v));
}

static void interpretPath(cairo_t *cr, Obj path) {
    double startX = 0, startY = 0, x = 0, y = 0;
    int count = objWords(path);
    int i = 1;
    while (i <= count) {
        Obj cmd = FIELD(path, i);
        if (!isString(cmd)) {
            printf("Non-string command in path\n");
            return;
        }
        const char *name = reinterpret_cast<const char *>(objBytes(cmd));
        if (strcmp(name, "L") == 0) {
            x = operand(path, i + 1);
            y = operand(path, i + 2);
            lib.cairo_line_to(cr, x, y);
            i += 3;
        } else if (strcmp(name, "C") == 0) {
            // A quadratic curve from the current point to (x, y) with control
            // point (cx, cy), drawn as the cubic with the same shape.
            double px = operand(path, i + 1), py = operand(path, i + 2);
            double cx = operand(path, i + 3), cy = operand(path, i + 4);
            double c1x = ((cx - x) + (cx - x)) / 3 + x, c1y = ((cy - y) + (cy - y)) / 3 + y;
            double c2x = ((cx - px) + (cx - px)) / 3 + px, c2y = ((cy - py) + (cy - py)) / 3 + py;
            lib.cairo_curve_to(cr, c1x, c1y, c2x, c2y, px, py);
            x = px;
            y = py;
            i += 5;
        } else if (strcmp(name, "B") == 0) {
            // The end point comes first, then the two control points.
            double px = operand(path, i + 1), py = operand(path, i + 2);
            double c1x = operand(path, i + 3), c1y = operand(path, i + 4);
            double c2x = operand(path, i + 5), c2y = operand(path, i + 6);
            lib.cairo_curve_to(cr, c1x, c1y, c2x, c2y, px, py);
            x = px;
            y = py;
            i += 7;
        } else if (strcmp(name, "M") == 0) {
            x = startX = operand(path, i + 1);
            y = startY = operand(path, i + 2);
            lib.cairo_move_to(cr, x, y);
            i += 3;
        } else if (strcmp(name, "Z") == 0) {
            lib.cairo_close_path(cr);
            i += 1;
        } else {
            printf("Unknown path command %s\n", name);
            return;
        }
    }
    // A path whose last point returns to its start is closed, so a stroke
    // joins its ends even without a "Z".
    if (std::fabs(x - startX) < 0.0001 && std::fabs(y - startY) < 0.0001) lib.cairo_close_path(cr);
}

// A cairo surface over a valid bitmap's pixels, or null when the argument is
// no valid bitmap or cairo cannot use its size.
static cairo_surface_t *surfaceOver(Obj bitmap) {
    if (!isValidBitmap(bitmap)) return nullptr;
    int w = bitmapWidth(bitmap), h = bitmapHeight(bitmap);
    // An empty bitmap may claim any width; its row stride is then too wide
    // for an int and for cairo alike.
    if (lib.cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w) != 4 * static_cast<int64_t>(w)) return nullptr;
    cairo_surface_t *surface = lib.cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char *>(bitmapPixels(bitmap)), CAIRO_FORMAT_ARGB32, w, h, 4 * w);
    if (lib.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        lib.cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// The source colour of a colour argument: opaque with three fields, with
// its alpha with four or more; anything else leaves cairo's opaque black.
static void setSourceColor(cairo_t *cr, Obj color) {
    int r, g, b, a;
    if (!colorComponents(color, &r, &g, &b, &a)) return;
    if (objWords(color) >= 4)
        lib.cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
    else
        lib.cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

// cairo's line-join and line-cap codes are 0 to 2; any other number would be
// an enumeration value cairo does not know, and takes the default instead.
static int styleCode(int code) { return code >= 0 && code <= 2 ? code : 0; }

// Lays the path args[1] onto the bitmap args[0] in the colour args[2] and
// has paint fill or stroke it; "Bad path" or "Bad bitmap" when either is not
// one.
template <typename Paint>
static Obj paintPath(Obj args[], Paint paint) {
    if (!isArray(args[1])) return primFailed("Bad path");
    cairo_surface_t *surface = surfaceOver(args[0]);
    if (!surface) return primFailed("Bad bitmap");
    cairo_t *cr = lib.cairo_create(surface);
    interpretPath(cr, args[1]);
    setSourceColor(cr, args[2]);
    paint(cr);
    lib.cairo_destroy(cr);
    lib.cairo_surface_destroy(surface);
    return nilObj;
}

Obj primCairoFill(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    return paintPath(args, [](cairo_t *cr) { lib.cairo_fill(cr); });
}

Obj primCairoStroke(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    double width = nargs < 4 ? 1.0 : realArg(nargs, args, 3);
    if (std::isnan(width) || width < 0) width = 0;
    if (width > WidthLimit) width = WidthLimit;
    int join = styleCode(optionArg(nargs, args, 4, 0));
    int cap = styleCode(optionArg(nargs, args, 5, 0));
    return paintPath(args, [&](cairo_t *cr) {
        lib.cairo_set_line_width(cr, width);
        lib.cairo_set_line_join(cr, static_cast<cairo_line_join_t>(join));
        lib.cairo_set_line_cap(cr, static_cast<cairo_line_cap_t>(cap));
        lib.cairo_stroke(cr);
    });
}
