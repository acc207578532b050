// Filling rectangles and copying bitmaps: fillRect and drawBitmap. Their
// destination is named by the first argument: a Bitmap is drawn into in
// place through software surfaces made over its pixels for the length of
// the call (nothing allocates meanwhile, so the pixels cannot move); a
// texture, or anything else (nil included) for the window's back buffer, is
// drawn into through the window's renderer, bitmaps going through the
// staging texture in tiles of its size. Every call ends with the back buffer
// as the render target, the draw blend mode at copy and no clip rectangle.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "media.h"

namespace {

constexpr int TileSize = 4096;  // the staging texture's side

// The blend mode of fillRect and drawBitmap: clamped to 0..4, and 3, which
// names no mode of the graphics library, copies like 0 so that it never
// depends on a mode left over from an earlier call.
SDL_BlendMode drawingBlendMode(int mode) {
    SDL_BlendMode m = clampedBlendMode(mode);
    return m == static_cast<SDL_BlendMode>(3) ? SDL_BLENDMODE_NONE : m;
}

int saturated(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The part of (x, y, w, h) inside a width x height area, computed without
// overflow; false when nothing of it is inside.
bool clipToArea(int64_t x, int64_t y, int64_t w, int64_t h, int width, int height, SDL_Rect *out) {
    int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(x + w, width), bottom = std::min<int64_t>(y + h, height);
    if (left >= right || top >= bottom) return false;
    *out = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
    return true;
}

// The texture of a texture argument, or null for the window's back buffer
// (nil, any other value, or a destroyed texture).
SDL_Texture *targetOf(Obj dst) { return textureOf(dst); }

// The size in pixels of a render target (null: the window's back buffer).
void targetSize(SDL_Texture *target, int *w, int *h) {
    *w = 0;
    *h = 0;
    if (target) lib.SDL_QueryTexture(target, nullptr, nullptr, w, h);
    else lib.SDL_GetRendererOutputSize(renderer, w, h);
}

// An Integer itself, a Float rounded, anything else 0.
int numberField(Obj o, int i) {
    Obj v = FIELD(o, i);
    if (isInt(v)) return obj2intRaw(v);
    if (isFloat(v)) return roundedInt(evalFloat(v));
    return 0;
}

void fillBitmapRect(Obj bitmap, int x, int y, int w, int h, SDL_BlendMode mode) {
    if (!isValidBitmap(bitmap)) return;  // a wrong pixel count draws nothing
    SDL_Rect r;
    if (!clipToArea(x, y, w, h, bitmapWidth(bitmap), bitmapHeight(bitmap), &r)) return;
    SDL_Surface *surface = surfaceOnBitmap(bitmap);
    if (!surface) return;
    if (mode == SDL_BLENDMODE_NONE) {
        lib.SDL_FillRect(surface, &r, (static_cast<uint32_t>(alpha) << 24) | rgb);
    } else {
        SDL_Renderer *soft = lib.SDL_CreateSoftwareRenderer(surface);
        if (soft) {
            lib.SDL_SetRenderDrawColor(soft, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
            lib.SDL_SetRenderDrawBlendMode(soft, mode);
            lib.SDL_RenderFillRect(soft, &r);
            lib.SDL_RenderFlush(soft);  // runs a queued fill before the renderer goes
            lib.SDL_DestroyRenderer(soft);
        }
    }
    lib.SDL_FreeSurface(surface);
}

void drawOnBitmap(Obj dst, Obj src, int x, int y, int a, SDL_BlendMode mode, Obj clipArg) {
    if (!isValidBitmap(dst)) return;  // a wrong pixel count draws nothing
    int sw = bitmapWidth(src), sh = bitmapHeight(src);
    int dw = bitmapWidth(dst), dh = bitmapHeight(dst);
    // Nothing of the source lands on the destination: skip the blit, which
    // also keeps the library's clipping arithmetic far from overflow.
    SDL_Rect visible;
    if (!clipToArea(x, y, sw, sh, dw, dh, &visible)) return;
    SDL_Surface *from = surfaceOnBitmap(src);
    SDL_Surface *to = surfaceOnBitmap(dst);
    if (from && to) {
        lib.SDL_SetSurfaceBlendMode(from, mode);
        if (a < 255) lib.SDL_SetSurfaceAlphaMod(from, static_cast<Uint8>(a));
        SDL_Rect clip;
        if (readRect(clipArg, &clip)) lib.SDL_SetClipRect(to, &clip);
        SDL_Rect where = {x, y, sw, sh};
        lib.SDL_UpperBlit(from, nullptr, to, &where);
    }
    if (from) lib.SDL_FreeSurface(from);
    if (to) lib.SDL_FreeSurface(to);
}

}  // namespace

Obj primFillRect(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    initGraphics();
    setCurrentColor(0, 255);
    readColor(args[1]);
    int x = intArg(nargs, args, 2, 0);
    int y = intArg(nargs, args, 3, 0);
    int w = intArg(nargs, args, 4, 100);
    int h = intArg(nargs, args, 5, 100);
    SDL_BlendMode mode = drawingBlendMode(optionArg(nargs, args, 6, 0));

    Obj dst = args[0];
    if (isShapedBitmap(dst)) {
        fillBitmapRect(dst, x, y, w, h, mode);
        return nilObj;
    }
    if (!renderer) return primFailed("No graphics window");
    // The rectangle is clipped to the target here: the renderer's own
    // clipping overflows on coordinates near the ends of the int range.
    SDL_Texture *target = targetOf(dst);
    int tw, th;
    targetSize(target, &tw, &th);
    SDL_Rect r;
    if (!clipToArea(x, y, w, h, tw, th, &r)) return nilObj;
    lib.SDL_SetRenderTarget(renderer, target);
    lib.SDL_SetRenderDrawColor(renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
    if (mode != SDL_BLENDMODE_NONE) lib.SDL_SetRenderDrawBlendMode(renderer, mode);
    lib.SDL_RenderFillRect(renderer, &r);
    if (mode != SDL_BLENDMODE_NONE) lib.SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    return nilObj;
}

Obj primDrawBitmap(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    initGraphics();
    Obj src = args[1];
    if (!isShapedBitmap(src)) return primFailed("Bad bitmap");
    int x = intArg(nargs, args, 2, 0);
    int y = intArg(nargs, args, 3, 0);
    int a = std::clamp(intArg(nargs, args, 4, 255), 0, 255);
    SDL_BlendMode mode = drawingBlendMode(optionArg(nargs, args, 5, 1));
    Obj clipArg = nargs > 6 ? args[6] : nilObj;
    if (!isValidBitmap(src)) return primFailed("Bad bitmap");

    Obj dst = args[0];
    if (isShapedBitmap(dst)) {
        drawOnBitmap(dst, src, x, y, a, mode, clipArg);
        return nilObj;
    }
    if (!renderer || !tmpTexture) return primFailed("No graphics window");
    lib.SDL_SetTextureBlendMode(tmpTexture, mode);
    lib.SDL_SetTextureAlphaMod(tmpTexture, static_cast<Uint8>(a));
    SDL_Texture *target = targetOf(dst);
    int targetW, targetH;
    targetSize(target, &targetW, &targetH);
    lib.SDL_SetRenderTarget(renderer, target);
    SDL_Rect clip;
    if (readRect(clipArg, &clip)) {
        // Target textures kept bottom row first are clipped from the bottom.
        if (flipWhenReadingTextures && hasValueFields(dst, Texture_ref))
            clip.y = saturated(static_cast<int64_t>(numberField(dst, Texture_height)) - clip.y - clip.h);
        lib.SDL_RenderSetClipRect(renderer, &clip);
    }
    int sw = bitmapWidth(src), sh = bitmapHeight(src);
    uint32_t *pixels = bitmapPixels(src);
    for (int r = 0; r < sh; r += TileSize) {
        int th = std::min(sh - r, TileSize);
        for (int c = 0; c < sw; c += TileSize) {
            int tw = std::min(sw - c, TileSize);
            // A tile wholly off the target draws nothing; it is not handed
            // to the renderer, whose arithmetic overflows far out.
            SDL_Rect seen;
            if (!clipToArea(static_cast<int64_t>(x) + c, static_cast<int64_t>(y) + r, tw, th, targetW, targetH, &seen))
                continue;
            SDL_Rect tile = {0, 0, tw, th};
            lib.SDL_UpdateTexture(tmpTexture, &tile, pixels + static_cast<ptrdiff_t>(r) * sw + c, 4 * sw);
            SDL_Rect where = {saturated(static_cast<int64_t>(x) + c), saturated(static_cast<int64_t>(y) + r), tw, th};
            lib.SDL_RenderCopy(renderer, tmpTexture, &tile, &where);
        }
    }
    if (clipArg != nilObj) lib.SDL_RenderSetClipRect(renderer, nullptr);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    return nilObj;
}
